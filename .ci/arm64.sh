#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the libraries and their tests for 64-bit ARM Linux (the arm64
# preset: no program, no Qt, no GLib) and runs every test, the stress
# campaigns among them, under qemu-user.
#
#   .ci/arm64.sh
#
# The emulator runs the target's code on the host's memory order, so this leg
# shows that the code builds and runs there (its futex calls, the lowering of
# its atomics, its busy-wait hint), not that it holds on a weakly ordered
# processor: the model of the wake protocol (.ci/model.sh) covers that.
#
# Exits non-zero if the configure, the build or any test fails. Prints how
# long the build and the test run took.
#
# Needs the Debian packages cmake, ninja-build, g++-aarch64-linux-gnu,
# qemu-user and googletest (its sources, built for the target). With CI=true,
# warnings are errors.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."

now() { date +%s; }

t0=$(now)
cmake --preset arm64
cmake --build --preset arm64
t1=$(now)
status=0
ctest --preset arm64 -j "$(nproc)" || status=$?
t2=$(now)
log "build (with test discovery under qemu) $((t1 - t0)) s, tests under qemu $((t2 - t1)) s"
exit "$status"
