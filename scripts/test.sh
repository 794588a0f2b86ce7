#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the whole test suite (debug build, `dev` preset), installing
# the build dependencies it lacks first. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh dev
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j "$(nproc)" "$@"
