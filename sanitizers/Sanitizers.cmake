# SPDX-License-Identifier: MIT
# The asan preset's sanitizer settings, kept with its suppression files.
#
# simple_sanitizer_defaults(<target>): in a build whose compiler flags turn on
# AddressSanitizer, compiles the options below and the suppressions of
# asan.supp and lsan.supp into <target>; elsewhere does nothing. The options
# are those of the asan test preset (CMakePresets.json): keep the two alike.
set(SIMPLE_ASAN_DEFAULT_OPTIONS
    "detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1")
set(SIMPLE_LSAN_DEFAULT_OPTIONS "print_suppressions=0")
set(SIMPLE_UBSAN_DEFAULT_OPTIONS "print_stacktrace=1:halt_on_error=1")
set(SIMPLE_SANITIZERS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(simple_sanitizer_defaults target)
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    return()
  endif()
  file(READ ${SIMPLE_SANITIZERS_DIR}/asan.supp SIMPLE_ASAN_SUPPRESSIONS)
  file(READ ${SIMPLE_SANITIZERS_DIR}/lsan.supp SIMPLE_LSAN_SUPPRESSIONS)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${SIMPLE_SANITIZERS_DIR}/asan.supp ${SIMPLE_SANITIZERS_DIR}/lsan.supp)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_SanitizerDefaults.cpp)
  configure_file(${SIMPLE_SANITIZERS_DIR}/SanitizerDefaults.cpp.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
