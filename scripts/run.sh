#!/usr/bin/env bash
# Builds the program (optimised, no tests) and launches it, installing the
# build dependencies it lacks first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${QT_PACKAGES[@]}"
cmake --preset release -DSIMPLE_BUILD_TESTS=OFF
cmake --build --preset release --target simplethreads
exec build/release/app/simplethreads "$@"
