#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks and runs a very short pass of every one of them, to
# show that they build and run to the end. It checks no speed: the figures of
# so short a pass mean nothing.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."

cmake --preset bench >/dev/null
cmake --build --preset bench
timeout 110 build/bench/bench/simple_bench --smoke --benchmark_min_time=0.01
timeout 60 build/bench/bench/simple_bench_loops --smoke
