# SPDX-License-Identifier: MIT
# Cross-build for 64-bit Windows with Debian's MinGW-w64 compilers, the
# posix-threads flavour (std::thread and std::mutex need it). Executables are
# linked statically, so they need no DLL from the build machine (beyond the
# project's own in the shared build), and they run
# under Wine through cmake/wine-run.sh (CMAKE_CROSSCOMPILING_EMULATOR), which
# is what ctest and gtest_discover_tests use to start them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SIMPLE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SIMPLE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SIMPLE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SIMPLE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SIMPLE_MINGW_TRIPLE}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${SIMPLE_MINGW_TRIPLE}-ranlib CACHE FILEPATH "Archive indexer")

# Headers and libraries come from the MinGW-w64 sysroot only; programs
# (windres, the emulator) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SIMPLE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or libwinpthread DLL at run time, for programs and
# for this project's own DLLs (the shared build) alike: a program needs no DLL
# but the project's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The Wine prefix lives in the build tree: made on the first run (a few
# seconds), shared by every later run of the same build.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;--prefix=${CMAKE_BINARY_DIR}/wine-prefix")
