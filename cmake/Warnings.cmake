# SPDX-License-Identifier: MIT
# simple_warnings(target): the project's warning set on one target.
# Warnings become errors with SIMPLE_WARNINGS_AS_ERRORS (CI turns it on).
function(simple_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(SIMPLE_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # Checks the GUARDED_BY / REQUIRES annotations on the lock types.
      target_compile_options(${target} PRIVATE -Wthread-safety)
    endif()
    if(SIMPLE_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
