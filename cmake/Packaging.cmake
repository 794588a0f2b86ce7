# SPDX-License-Identifier: MIT
# Packaging of the program, for every platform in one place: what all packages
# share first, then one section per generator. Included by the top-level
# CMakeLists.txt when this project is the top-level project; `cpack` in a
# configured build folder then builds the packages of that platform.

set(CPACK_PACKAGE_NAME "simplethreads")
set(CPACK_PACKAGE_VENDOR "SimpleThreads developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Worker-thread framework demo: sums 1..N on a worker thread and reports to a window")
set(CPACK_PACKAGE_CONTACT "SimpleThreads developers <simplethreads@localhost>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "SimpleThreads")
set(CPACK_STRIP_FILES ON)

# --- Debian package (Linux) ---------------------------------------------------
# `cpack -G DEB` in a configured build folder (release-type: the program is
# stripped) writes simplethreads_<version>_amd64.deb: the program, its desktop
# entry, icon and manual page (install rules in app/qt), and the copyright
# file and changelog that Debian policy asks for. The dependencies are read
# from the binary by dpkg-shlibdeps (Debian package dpkg-dev).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR "DEB")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Debian asks for a maintainer ("Name <address>", which a packager sets:
  # debian/Maintainer.cmake) and a synopsis under 80 characters; the summary
  # shared with the other packages is longer.
  include(${CMAKE_CURRENT_LIST_DIR}/debian/Maintainer.cmake)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "worker-thread framework demo: sums 1..100 on a worker thread")
  set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
A small Qt 6 program over a reusable worker-thread framework: one window
with a memo and two buttons. SumThread 100 adds 1..100 on a worker thread,
5 ms per term, and shows Sum:5050; SumThread -1 shows Err. Closing the
window, or SIGTERM, SIGINT or SIGHUP, stops a run in progress and ends the
program in order.]=])

  # Documentation files, under /usr/share/doc/simplethreads: the changelog is
  # compressed as policy asks (gzip -n: no name or time stamp inside).
  include(GNUInstallDirs)
  set(_simple_deb_doc ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
  string(TIMESTAMP SIMPLE_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
    ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
  execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/debian/changelog
    RESULT_VARIABLE _simple_gzip)
  if(NOT _simple_gzip EQUAL 0)
    message(FATAL_ERROR "gzip of the Debian changelog failed")
  endif()
  install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
    DESTINATION ${_simple_deb_doc})
endif()

# --- Windows installer (NSIS) and zip -----------------------------------------

# One cpack run builds SimpleThreads-<version>-win64.exe, an installer that
# puts the program under Program Files\SimpleThreads with a Start-menu
# shortcut and an uninstaller (listed under the product name in the system's
# programs list), and SimpleThreads-<version>-win64.zip, the same files to
# unpack anywhere. The executables are linked statically: nothing else ships.
if(WIN32)
  set(CPACK_GENERATOR "NSIS;ZIP")
  set(CPACK_PACKAGE_FILE_NAME "SimpleThreads-${PROJECT_VERSION}-win64")
  # Registry keys, Start-menu folder and the programs list use the product
  # name, not the version: a newer installer finds and replaces an older one.
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "SimpleThreads")
  set(CPACK_NSIS_PACKAGE_NAME "SimpleThreads")
  set(CPACK_NSIS_DISPLAY_NAME "SimpleThreads")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # Start menu: "SimpleThreads" starts bin\simplethreads.exe (next to the
  # uninstaller's own shortcut, which the generator adds).
  set(CPACK_PACKAGE_EXECUTABLES "simplethreads" "SimpleThreads")
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY "bin")
  set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\simplethreads.exe")
  set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/app/resources/Project1.ico")
  set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/app/resources/Project1.ico")
  set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
  # A 64-bit installer for a 64-bit program: it needs no 32-bit subsystem
  # (Wine's here) and installs under the 64-bit Program Files and registry.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  # The licence: the installer's licence page, and LICENSE beside bin\ in
  # the installed folder and the zip.
  set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION .)
endif()

# The program's packages carry the program alone: every install component but
# the framework's development files (SimpleThreads_Development, for
# `cmake --install`).
get_cmake_property(_simple_components COMPONENTS)
list(REMOVE_ITEM _simple_components SimpleThreads_Development)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
foreach(_simple_component IN LISTS _simple_components)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR}" "${PROJECT_NAME}" "${_simple_component}" "/")
endforeach()

include(CPack)
