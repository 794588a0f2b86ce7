# SPDX-License-Identifier: MIT
# simplethreads_library(<target> <component>)
#
# Makes <target>, a library of this project made with add_library(<target>
# ${SIMPLE_LIBRARY_TYPE} ...), one of the installable libraries, built the
# same way whichever flavour SIMPLE_SHARED_LIBS chooses:
#   - position-independent code, so that the static libraries link into a
#     user's shared library (a plugin) as well as into a program;
#   - hidden symbols by default (inline functions too): only what carries the
#     component's export macro is part of the shared library's interface;
#   - VERSION ${PROJECT_VERSION} and SOVERSION ${PROJECT_VERSION_MAJOR}: the
#     shared library is lib<target>.so.<major> by its SONAME (a DLL with its
#     import library on Windows);
#   - the export header simplethreads/<component>/Export.h (<component> in
#     lower case), generated into the build tree, on the target's public
#     include path and installed with the other headers. It defines
#     SIMPLETHREADS_<COMPONENT>_API (upper case) for the flavour built: the
#     consumer defines nothing, whether through the CMake package or
#     pkg-config.
# One call per library, after its add_library, e.g.
#   simplethreads_library(simplethreads_framework framework)
include_guard(GLOBAL)
include(GNUInstallDirs)

function(simplethreads_library target component)
  string(TOLOWER "${component}" _lower)
  string(TOUPPER "${component}" _upper)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "SHARED_LIBRARY")
    set(SIMPLE_EXPORT_SHARED 1)
  else()
    set(SIMPLE_EXPORT_SHARED 0)
  endif()
  set(SIMPLE_EXPORT_COMPONENT "${_upper}")
  set(_dir "${PROJECT_BINARY_DIR}/exports/${_lower}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/Export.h.in"
    "${_dir}/simplethreads/${_lower}/Export.h" @ONLY)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_definitions(${target} PRIVATE SIMPLETHREADS_${_upper}_BUILDING)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${_dir}>)
  if(SIMPLE_INSTALL)
    install(FILES "${_dir}/simplethreads/${_lower}/Export.h"
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/simplethreads/${_lower}
      COMPONENT SimpleThreads_Development)
  endif()
endfunction()
