#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the whole test suite (debug build, `dev` preset), installing
# the build dependencies it lacks first. Extra arguments go to ctest. A build
# folder that cannot be written is said in one line, before anything else.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=build-folder.sh
source scripts/build-folder.sh
build_folder_writable dev || exit 1
scripts/deps.sh dev
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j "$(nproc)" "$@"
