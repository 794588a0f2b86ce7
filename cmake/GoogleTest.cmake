# SPDX-License-Identifier: MIT
# GoogleTest is built from the sources Debian's googletest package ships, with
# this build's compiler and sanitizer flags, so that instrumented tests link
# instrumented test code. An installed GTest package is the fallback.
# Where: SIMPLE_GTEST_SOURCE_DIR, with the other options (top-level CMakeLists.txt).

if(EXISTS "${SIMPLE_GTEST_SOURCE_DIR}/CMakeLists.txt")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  # Static whatever flavour the project's libraries are: the tests carry it.
  block(SCOPE_FOR VARIABLES)
    set(BUILD_SHARED_LIBS OFF)
    add_subdirectory("${SIMPLE_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_googletest" EXCLUDE_FROM_ALL SYSTEM)
  endblock()
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
