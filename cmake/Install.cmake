# SPDX-License-Identifier: MIT
# Installs the framework as a package for other programs (cmake --install):
#   include/simplethreads/{platform,framework,testing,<bridge>}/   the public headers
#                                                          (with Export.h)
#   lib/libsimplethreads_{platform,framework,testing,<bridge>}.a   the static libraries,
#   or .so.<version> with .so.<major> (the SONAME) and .so  or the shared ones
#   (bin/*.dll and lib/*.dll.a on Windows)
#   lib/cmake/SimpleThreads/                               the CMake package
#   lib/pkgconfig/simplethreads.pc                         pkg-config, the framework
#   lib/pkgconfig/simplethreads-glib.pc                    the GLib bridge, when built
#   lib/pkgconfig/simplethreads-testing.pc                 the test loop
#   share/doc/SimpleThreads/LICENSE                        the licence (MIT)
# The CMake package exports SimpleThreads::platform and SimpleThreads::framework,
# SimpleThreads::testing as its component testing (the test loop, always
# installed), and each bridge that was built as a component of its own name:
# qtbridge, winbridge (Windows), glibbridge, pollbridge. Each flavour writes
# its own targets files (SimpleThreadsTargets-shared.cmake or -static.cmake,
# and so on for each component), so that a shared and a static build may be
# installed into one prefix (on ELF systems, the shared one last: its Export.h
# headers serve both flavours, cmake/Export.h.in); the package then picks one
# (SimpleThreadsConfig.cmake).
# The program, summation/, the tests and the benchmarks are the project's own
# and not part of it. The run-time files (the shared libraries themselves) are
# in the install component SimpleThreads_Runtime; everything else is in
# SimpleThreads_Development, which the program's packages leave out.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# simple_export_stem(<variable> <component>): the name of the component's
# export file: SimpleThreads<Component>Targets, the component's name with a
# capital first letter and each "bridge" as "Bridge" (qtbridge: QtBridge).
function(simple_export_stem variable component)
  string(SUBSTRING "${component}" 0 1 _first)
  string(SUBSTRING "${component}" 1 -1 _rest)
  string(TOUPPER "${_first}" _first)
  string(REGEX REPLACE "bridge$" "Bridge" _rest "${_rest}")
  set(${variable} "SimpleThreads${_first}${_rest}Targets" PARENT_SCOPE)
endfunction()

# SIMPLE_INSTALL_CMAKEDIR, where the CMake package goes, is set with the other
# options (the top-level CMakeLists.txt).
set(_simple_dev COMPONENT SimpleThreads_Development)
if(SIMPLE_SHARED_LIBS)
  set(_simple_flavour shared)
else()
  set(_simple_flavour static)
endif()
# Where each kind of file of a library goes, and in which component.
set(_simple_library_destinations
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} ${_simple_dev}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT SimpleThreads_Runtime
          NAMELINK_COMPONENT SimpleThreads_Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT SimpleThreads_Runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The libraries as declared (simplethreads_add_library, cmake/Library.cmake):
# the package's own (CORE: platform, framework) in SimpleThreadsTargets, and
# each other one that this build has in an export file of its own,
# SimpleThreads<Component>Targets, which the package's component of that name
# includes (SimpleThreadsConfig.cmake.in). Each with its headers; names match
# the aliases: SimpleThreads::platform, ...
get_property(_simple_built GLOBAL PROPERTY SIMPLETHREADS_BUILT_LIBRARIES)
set(_simple_core)
foreach(_simple_component IN LISTS _simple_built)
  set(_simple_target simplethreads_${_simple_component})
  set_target_properties(${_simple_target} PROPERTIES EXPORT_NAME ${_simple_component})
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/${_simple_component}/include/"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${_simple_dev})
  get_property(_simple_is_core GLOBAL PROPERTY SIMPLETHREADS_${_simple_component}_CORE)
  if(_simple_is_core)
    list(APPEND _simple_core ${_simple_target})
    continue()
  endif()
  simple_export_stem(_simple_stem ${_simple_component})
  install(TARGETS ${_simple_target} EXPORT ${_simple_stem} ${_simple_library_destinations})
  install(EXPORT ${_simple_stem}
    NAMESPACE SimpleThreads::
    FILE ${_simple_stem}-${_simple_flavour}.cmake
    DESTINATION ${SIMPLE_INSTALL_CMAKEDIR} ${_simple_dev})
endforeach()
install(TARGETS ${_simple_core} EXPORT SimpleThreadsTargets ${_simple_library_destinations})
install(EXPORT SimpleThreadsTargets
  NAMESPACE SimpleThreads::
  FILE SimpleThreadsTargets-${_simple_flavour}.cmake
  DESTINATION ${SIMPLE_INSTALL_CMAKEDIR} ${_simple_dev})

# The package's components, for SimpleThreadsConfig.cmake.in: every declared
# library that is not one of the package's own, whether or not this build has
# it (a consumer asking for one that was not built is told why).
get_property(_simple_declared GLOBAL PROPERTY SIMPLETHREADS_LIBRARIES)
set(SIMPLE_CONFIG_COMPONENTS)
set(SIMPLE_CONFIG_COMPONENT_TABLE)
foreach(_simple_component IN LISTS _simple_declared)
  get_property(_simple_is_core GLOBAL PROPERTY SIMPLETHREADS_${_simple_component}_CORE)
  if(_simple_is_core)
    continue()
  endif()
  list(APPEND SIMPLE_CONFIG_COMPONENTS ${_simple_component})
  simple_export_stem(_simple_stem ${_simple_component})
  get_property(_simple_package GLOBAL PROPERTY SIMPLETHREADS_${_simple_component}_PACKAGE)
  get_property(_simple_missing GLOBAL PROPERTY SIMPLETHREADS_${_simple_component}_MISSING)
  string(APPEND SIMPLE_CONFIG_COMPONENT_TABLE
    "set(_simplethreads_stem_${_simple_component} \"${_simple_stem}\")\n"
    "set(_simplethreads_package_${_simple_component} \"${_simple_package}\")\n"
    "set(_simplethreads_missing_${_simple_component} \"${_simple_missing}\")\n")
endforeach()
list(JOIN SIMPLE_CONFIG_COMPONENTS " " SIMPLE_CONFIG_COMPONENTS)

configure_package_config_file(cmake/SimpleThreadsConfig.cmake.in
  "${PROJECT_BINARY_DIR}/SimpleThreadsConfig.cmake"
  INSTALL_DESTINATION ${SIMPLE_INSTALL_CMAKEDIR})
# 2.x finds any 2.y of at least the version asked for.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/SimpleThreadsConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/SimpleThreadsConfig.cmake"
              "${PROJECT_BINARY_DIR}/SimpleThreadsConfigVersion.cmake"
  DESTINATION ${SIMPLE_INSTALL_CMAKEDIR} ${_simple_dev})

# pkg-config: each file carries the libraries declared with its stem
# (PKG_CONFIG), dependents first: simplethreads.pc the platform, the framework
# and the descriptor bridge with the system libraries they need; the others
# require it (simplethreads-glib.pc, simplethreads-testing.pc). Each is relocatable (the prefix is found from the file's own place) unless a
# folder was given as an absolute path, which is then written as it is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(SIMPLE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(SIMPLE_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
  set(SIMPLE_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
else()
  file(RELATIVE_PATH _simple_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" _simple_pc_up "${_simple_pc_up}")
  set(SIMPLE_PC_PREFIX "\${pcfiledir}/${_simple_pc_up}")
  set(SIMPLE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  set(SIMPLE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(WIN32)
  set(SIMPLE_PC_SYSTEM_LIBS "-pthread -lole32")
else()
  set(SIMPLE_PC_SYSTEM_LIBS "-pthread")
endif()
set(_simple_pc_stems)
foreach(_simple_component IN LISTS _simple_built)
  get_property(_simple_pc GLOBAL PROPERTY SIMPLETHREADS_${_simple_component}_PKG_CONFIG)
  if(_simple_pc)
    list(APPEND _simple_pc_stems ${_simple_pc})
    list(PREPEND _simple_pc_libs_${_simple_pc} "-lsimplethreads_${_simple_component}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _simple_pc_stems)
foreach(_simple_pc IN LISTS _simple_pc_stems)
  list(JOIN _simple_pc_libs_${_simple_pc} " " SIMPLE_PC_LIBS)
  configure_file(cmake/${_simple_pc}.pc.in "${PROJECT_BINARY_DIR}/${_simple_pc}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/${_simple_pc}.pc"
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${_simple_dev})
  unset(_simple_pc_libs_${_simple_pc})
endforeach()
unset(SIMPLE_PC_LIBS)

# The libraries this build installs, one a line: the component's name, its
# pkg-config file (- for none), and "core" for one of the package's own
# targets or "component" for one that find_package asks for by name. The
# Debian packages' check reads it (.ci/libpackages.sh).
set(_simple_list "")
foreach(_simple_component IN LISTS _simple_built)
  get_property(_simple_pc GLOBAL PROPERTY SIMPLETHREADS_${_simple_component}_PKG_CONFIG)
  get_property(_simple_is_core GLOBAL PROPERTY SIMPLETHREADS_${_simple_component}_CORE)
  if(NOT _simple_pc)
    set(_simple_pc "-")
  endif()
  if(_simple_is_core)
    set(_simple_is_core core)
  else()
    set(_simple_is_core component)
  endif()
  string(APPEND _simple_list "${_simple_component} ${_simple_pc} ${_simple_is_core}\n")
endforeach()
file(WRITE "${PROJECT_BINARY_DIR}/SimpleThreadsLibraries.txt" "${_simple_list}")
# The Debian packages carry the licence in their copyright files instead.
if(NOT SIMPLE_LIBRARY_PACKAGES)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION ${CMAKE_INSTALL_DOCDIR} ${_simple_dev})
endif()
unset(_simple_dev)
unset(_simple_flavour)
unset(_simple_library_destinations)
foreach(_simple_var IN ITEMS built core declared component target is_core stem package missing pc pc_stems list)
  unset(_simple_${_simple_var})
endforeach()
unset(_simple_var)
