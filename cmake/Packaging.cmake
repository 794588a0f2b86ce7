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

include(CPack)
