# SPDX-License-Identifier: MIT
# Cross-build for 64-bit ARM Linux with Debian's aarch64-linux-gnu compilers.
# The tests run under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR), which is what
# ctest and gtest_discover_tests use to start them; the emulator finds the
# target's dynamic loader and libraries in the cross toolchain's sysroot.
#
# The emulator runs the target's code on the host's memory order: what passes
# here shows that the code builds and runs on the target (its system calls,
# the lowering of its atomics, its busy-wait hint), not that it holds on a
# weakly ordered processor.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(SIMPLE_AARCH64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${SIMPLE_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SIMPLE_AARCH64_TRIPLE}-g++)
set(CMAKE_AR ${SIMPLE_AARCH64_TRIPLE}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${SIMPLE_AARCH64_TRIPLE}-ranlib CACHE FILEPATH "Archive indexer")

# Headers and libraries come from the target's sysroot only, so that no
# host library (Qt, GLib) is found for the target; programs from the build
# machine.
set(SIMPLE_AARCH64_SYSROOT /usr/${SIMPLE_AARCH64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${SIMPLE_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise answer with the host's glib-2.0.
set(ENV{PKG_CONFIG_LIBDIR} "${SIMPLE_AARCH64_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${SIMPLE_AARCH64_SYSROOT}")

find_program(SIMPLE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${SIMPLE_QEMU_AARCH64};-L;${SIMPLE_AARCH64_SYSROOT}")
