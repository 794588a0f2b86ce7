#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the program (optimised, no tests: the `run` preset, in build/run) and
# launches it, installing the build dependencies it lacks first. Arguments go
# to the program. The other presets' build folders are left alone. A build
# folder that cannot be written is said in one line, before anything else.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=build-folder.sh
source scripts/build-folder.sh
build_folder_writable run || exit 1
scripts/deps.sh run
cmake --preset run
cmake --build --preset run --target simplethreads
exec build/run/app/simplethreads "$@"
