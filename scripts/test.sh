#!/usr/bin/env bash
# Builds and runs the whole test suite (debug build, `dev` preset), installing
# the build dependencies it lacks first. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${QT_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j "$(nproc)" "$@"
