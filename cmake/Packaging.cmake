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
