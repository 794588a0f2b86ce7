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
# simplethreads_add_library (below) calls it for every library it declares.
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

# simplethreads_add_library(<component>
#     [BUILD <condition>]       built when true (default: always); when false the
#                               library is still recorded, so that the API
#                               reference and the package's list of components
#                               know it, but no target is made
#     SOURCES <file>...         its sources
#     [LINKS <item>...]         what it links publicly (targets or libraries)
#     [PRIVATE_LINKS <item>...] what it links privately
#     [PRIVATE_INCLUDES <dir>...]
#     [DEFINITIONS <def>...]    private compile definitions
#     [PACKAGE <Qt6Core|glib>]  the package it needs besides the project's
#                               own, found here and by the installed package
#     [CORE]                    one of the package's own targets (platform,
#                               framework), not a component to ask for
#     [PKG_CONFIG <stem>]       the pkg-config file that carries it
#                               (cmake/<stem>.pc.in; none: CMake only)
#     [MISSING <text>])         why an install lacks it, for the package's
#                               message when a consumer requires it
#
# The one declaration of a library of the installed set, in <component>/
# (headers in <component>/include): it makes simplethreads_<component> of
# ${SIMPLE_LIBRARY_TYPE} with the alias SimpleThreads::<component>, C++20, the
# project's warnings and simplethreads_library's settings, and records the
# library, in declaration order, in the lists that installation
# (cmake/Install.cmake), the CMake package (SimpleThreadsConfig.cmake.in), the
# pkg-config files, the API reference (cmake/Docs.cmake) and the Debian
# packages' check (SimpleThreadsLibraries.txt in the build folder, read by
# .ci/libpackages.sh) all read:
#   global property SIMPLETHREADS_LIBRARIES        every declared component
#   global property SIMPLETHREADS_BUILT_LIBRARIES  those built here
#   global properties SIMPLETHREADS_<component>_{CORE,PACKAGE,PKG_CONFIG,MISSING}
# Declare a library after those it links.
function(simplethreads_add_library component)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "CORE" "PACKAGE;PKG_CONFIG;MISSING"
    "BUILD;SOURCES;LINKS;PRIVATE_LINKS;PRIVATE_INCLUDES;DEFINITIONS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "simplethreads_add_library(${component}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED ARG_BUILD)
    set(ARG_BUILD ON)
  endif()
  if(NOT ARG_MISSING)
    set(ARG_MISSING "this SimpleThreads was installed without ${component}")
  endif()
  set_property(GLOBAL APPEND PROPERTY SIMPLETHREADS_LIBRARIES ${component})
  set_property(GLOBAL PROPERTY SIMPLETHREADS_${component}_CORE ${ARG_CORE})
  set_property(GLOBAL PROPERTY SIMPLETHREADS_${component}_PACKAGE "${ARG_PACKAGE}")
  set_property(GLOBAL PROPERTY SIMPLETHREADS_${component}_PKG_CONFIG "${ARG_PKG_CONFIG}")
  set_property(GLOBAL PROPERTY SIMPLETHREADS_${component}_MISSING "${ARG_MISSING}")
  if(NOT (${ARG_BUILD}))
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY SIMPLETHREADS_BUILT_LIBRARIES ${component})

  set(_links ${ARG_LINKS})
  if(ARG_PACKAGE STREQUAL "Qt6Core")
    find_package(Qt6 REQUIRED COMPONENTS Core)
    list(APPEND _links Qt6::Core)
  elseif(ARG_PACKAGE STREQUAL "glib")
    # The imported target's name is the one the installed package makes.
    if(NOT TARGET PkgConfig::SimpleThreadsGlib)
      find_package(PkgConfig REQUIRED)
      pkg_check_modules(SimpleThreadsGlib REQUIRED IMPORTED_TARGET GLOBAL glib-2.0)
    endif()
    list(APPEND _links PkgConfig::SimpleThreadsGlib)
  elseif(ARG_PACKAGE)
    message(FATAL_ERROR "simplethreads_add_library(${component}): unknown PACKAGE ${ARG_PACKAGE}")
  endif()

  set(_target simplethreads_${component})
  add_library(${_target} ${SIMPLE_LIBRARY_TYPE} ${ARG_SOURCES})
  add_library(SimpleThreads::${component} ALIAS ${_target})
  target_compile_features(${_target} PUBLIC cxx_std_20)
  target_include_directories(${_target} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
  if(ARG_PRIVATE_INCLUDES)
    target_include_directories(${_target} PRIVATE ${ARG_PRIVATE_INCLUDES})
  endif()
  target_link_libraries(${_target} PUBLIC ${_links})
  if(ARG_PRIVATE_LINKS)
    target_link_libraries(${_target} PRIVATE ${ARG_PRIVATE_LINKS})
  endif()
  if(ARG_DEFINITIONS)
    target_compile_definitions(${_target} PRIVATE ${ARG_DEFINITIONS})
  endif()
  simplethreads_library(${_target} ${component})
  simple_warnings(${_target})
endfunction()
