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
endif()

include(CPack)
