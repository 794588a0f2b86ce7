# SPDX-License-Identifier: MIT
# The Debian packages of the libraries, for builds of the libraries alone
# configured with SIMPLE_LIBRARY_PACKAGES=ON and CMAKE_INSTALL_PREFIX=/usr
# (.ci/libpackages.sh makes them):
#   libsimplethreads2      the shared libraries (component SimpleThreads_Runtime),
#                          with the shlibs file that dpkg-shlibdeps reads for
#                          the programs linked against them;
#   libsimplethreads-dev   headers, static libraries, the .so links, the CMake
#                          package, the pkg-config file and the documentation
#                          installed under share/doc/libsimplethreads-dev
#                          (component SimpleThreads_Development), depending
#                          on libsimplethreads2 of the same version.
# `cpack` runs in the shared build. The static libraries come from a second,
# static build of the same sources, named by SIMPLE_DEB_STATIC_BUILD_DIR: its
# development files go into libsimplethreads-dev beside the shared build's,
# which are installed after them: the export headers (Export.h) are the
# shared build's, which serve both flavours; the other headers and the CMake
# package's common files are the same in both builds.
# Either build installs each package's copyright file and changelog.
include(GNUInstallDirs)

# SIMPLE_DEB_STATIC_BUILD_DIR, the static build, is set with the other options
# (the top-level CMakeLists.txt).
set(_simple_deb_runtime libsimplethreads${PROJECT_VERSION_MAJOR})
set(_simple_deb_dev libsimplethreads-dev)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
include(${CMAKE_CURRENT_LIST_DIR}/debian/Maintainer.cmake)

# Debian policy: each package's copyright file and compressed changelog
# (gzip -n: no name or time stamp inside).
string(TIMESTAMP SIMPLE_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog RESULT_VARIABLE _simple_gzip)
if(NOT _simple_gzip EQUAL 0)
  message(FATAL_ERROR "gzip of the Debian changelog failed")
endif()
if(SIMPLE_SHARED_LIBS)
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_simple_deb_runtime} COMPONENT SimpleThreads_Runtime)
  # One package holds all the libraries of a release, each with its own
  # SONAME of the same major version; lintian expects one library per package.
  file(WRITE ${PROJECT_BINARY_DIR}/debian/lintian-overrides
    "${_simple_deb_runtime}: package-name-doesnt-match-sonames *\n")
  install(FILES ${PROJECT_BINARY_DIR}/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${_simple_deb_runtime}
    COMPONENT SimpleThreads_Runtime)
endif()
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_simple_deb_dev} COMPONENT SimpleThreads_Development)

if(NOT SIMPLE_SHARED_LIBS)
  return()
endif()

set(CPACK_PACKAGE_NAME "simplethreads")
set(CPACK_PACKAGE_VENDOR "SimpleThreads developers")
set(CPACK_PACKAGE_CONTACT "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL SimpleThreads_Runtime SimpleThreads_Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file: a program linked against libsimplethreads_<name>.so.2
# depends on libsimplethreads2 of at least the version it was built with.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)
# ldconfig through dpkg's trigger, not maintainer scripts.
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian/LdconfigTrigger.cmake")
set(CPACK_SIMPLE_LDCONFIG_PACKAGE ${_simple_deb_runtime})

# The packages' long description, shared by both; each adds what it holds.
set(_simple_deb_about [=[A small framework of worker threads for C++20 programs: a thread with one
job slot whose posts coalesce, a dispatcher that hands work to the main
thread in posting order, bridges that run its calls from Qt 6's event
loop, a GLib main context or any loop that waits on a descriptor, and a
test loop for unit tests of programs built on it.
.
]=])

set(CPACK_DEBIAN_SIMPLETHREADS_RUNTIME_PACKAGE_NAME ${_simple_deb_runtime})
set(CPACK_DEBIAN_SIMPLETHREADS_RUNTIME_PACKAGE_SECTION "libs")
set(CPACK_COMPONENT_SIMPLETHREADS_RUNTIME_DESCRIPTION "worker-thread framework for C++20 programs (shared libraries)
${_simple_deb_about}This package holds the shared libraries.")

set(CPACK_DEBIAN_SIMPLETHREADS_DEVELOPMENT_PACKAGE_NAME ${_simple_deb_dev})
set(CPACK_DEBIAN_SIMPLETHREADS_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_SIMPLETHREADS_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_SIMPLETHREADS_DEVELOPMENT_PACKAGE_DEPENDS
    "${_simple_deb_runtime} (= ${PROJECT_VERSION})")
# The bridges' own headers name their toolkit's: a program that uses one has
# that toolkit's development files anyway.
set(CPACK_DEBIAN_SIMPLETHREADS_DEVELOPMENT_PACKAGE_SUGGESTS "qt6-base-dev, libglib2.0-dev")
set(CPACK_COMPONENT_SIMPLETHREADS_DEVELOPMENT_DESCRIPTION "worker-thread framework for C++20 programs (development files)
${_simple_deb_about}This package holds the headers, the static libraries, the CMake package
(find_package(SimpleThreads)) and the pkg-config file (simplethreads).")

# Each build's entry names a set of its install components
# (CPACK_COMPONENTS_<set>): here each set is the one component of its name.
set(CPACK_COMPONENTS_SIMPLETHREADS_RUNTIME SimpleThreads_Runtime)
set(CPACK_COMPONENTS_SIMPLETHREADS_DEVELOPMENT SimpleThreads_Development)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
if(SIMPLE_DEB_STATIC_BUILD_DIR)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS
       "${SIMPLE_DEB_STATIC_BUILD_DIR}" "${PROJECT_NAME}" SimpleThreads_Development "/")
endif()
list(APPEND CPACK_INSTALL_CMAKE_PROJECTS
     "${PROJECT_BINARY_DIR}" "${PROJECT_NAME}" SimpleThreads_Runtime "/"
     "${PROJECT_BINARY_DIR}" "${PROJECT_NAME}" SimpleThreads_Development "/")

include(CPack)
unset(_simple_deb_runtime)
unset(_simple_deb_dev)
