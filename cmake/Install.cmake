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

set(SIMPLE_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/SimpleThreads"
    CACHE STRING "Where the CMake package of the framework is installed, under the prefix")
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

# Installed names match the aliases: SimpleThreads::platform, ...
set_target_properties(simplethreads_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(simplethreads_framework PROPERTIES EXPORT_NAME framework)
install(TARGETS simplethreads_platform simplethreads_framework
  EXPORT SimpleThreadsTargets ${_simple_library_destinations})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/platform/include/" "${PROJECT_SOURCE_DIR}/framework/include/"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${_simple_dev})
install(EXPORT SimpleThreadsTargets
  NAMESPACE SimpleThreads::
  FILE SimpleThreadsTargets-${_simple_flavour}.cmake
  DESTINATION ${SIMPLE_INSTALL_CMAKEDIR} ${_simple_dev})

# The test loop and each way into an event loop that this build has: its
# library, its headers and an export file of its own, which the package's component of that name
# includes (SimpleThreadsConfig.cmake.in).
#   simple_install_component(<component> <folder> <export file stem>)
function(simple_install_component component folder stem)
  if(NOT TARGET simplethreads_${component})
    return()
  endif()
  set_target_properties(simplethreads_${component} PROPERTIES EXPORT_NAME ${component})
  install(TARGETS simplethreads_${component}
    EXPORT ${stem} ${_simple_library_destinations})
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/${folder}/include/"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${_simple_dev})
  install(EXPORT ${stem}
    NAMESPACE SimpleThreads::
    FILE ${stem}-${_simple_flavour}.cmake
    DESTINATION ${SIMPLE_INSTALL_CMAKEDIR} ${_simple_dev})
endfunction()
simple_install_component(testing testing SimpleThreadsTestingTargets)
simple_install_component(tasks tasks SimpleThreadsTasksTargets)
simple_install_component(qtbridge qtbridge SimpleThreadsQtBridgeTargets)
simple_install_component(winbridge winbridge SimpleThreadsWinBridgeTargets)
simple_install_component(glibbridge glibbridge SimpleThreadsGlibBridgeTargets)
simple_install_component(pollbridge pollbridge SimpleThreadsPollBridgeTargets)

configure_package_config_file(cmake/SimpleThreadsConfig.cmake.in
  "${PROJECT_BINARY_DIR}/SimpleThreadsConfig.cmake"
  INSTALL_DESTINATION ${SIMPLE_INSTALL_CMAKEDIR})
# 2.x finds any 2.y of at least the version asked for.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/SimpleThreadsConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/SimpleThreadsConfig.cmake"
              "${PROJECT_BINARY_DIR}/SimpleThreadsConfigVersion.cmake"
  DESTINATION ${SIMPLE_INSTALL_CMAKEDIR} ${_simple_dev})

# pkg-config: the framework and the platform, with the system libraries they
# need; relocatable (the prefix is found from the file's own place) unless a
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
configure_file(cmake/simplethreads.pc.in "${PROJECT_BINARY_DIR}/simplethreads.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/simplethreads.pc"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${_simple_dev})
# A file of its own for each component beyond the framework's, which
# requires the framework's: the GLib bridge's (and glib-2.0) and the test
# loop's. The Qt bridge has none: its programs build with CMake (component
# qtbridge).
#   simple_install_pc(<target> <file stem>)
function(simple_install_pc target stem)
  if(TARGET ${target})
    configure_file(cmake/${stem}.pc.in "${PROJECT_BINARY_DIR}/${stem}.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/${stem}.pc"
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${_simple_dev})
  endif()
endfunction()
simple_install_pc(simplethreads_glibbridge simplethreads-glib)
simple_install_pc(simplethreads_testing simplethreads-testing)
simple_install_pc(simplethreads_tasks simplethreads-tasks)
# The Debian packages carry the licence in their copyright files instead.
if(NOT SIMPLE_LIBRARY_PACKAGES)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION ${CMAKE_INSTALL_DOCDIR} ${_simple_dev})
endif()
unset(_simple_dev)
unset(_simple_flavour)
unset(_simple_library_destinations)
