#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the bench preset, runs every benchmark, writes the results as JSON,
# prints the goals (Qt's, then GLib's and Asio's: each ratio with its spread)
# and draws the plots, installing the Debian packages it lacks first.
#
#   bench/run.sh [--update-plots] [output.json] [extra benchmark options...]
#   bench/run.sh --help
#
# The JSON goes to build/bench/bench-results.json unless a path is given. The
# plots go beside it (build/bench/plots/); --update-plots draws them over the
# tracked ones under docs/ instead, which the README shows.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,11s/^# \{0,1\}//p' "$0"; }

plots="build/bench/plots"
case "${1:-}" in
  -h | --help)
    usage
    exit 0
    ;;
  --update-plots)
    plots="docs"
    shift
    ;;
esac
out="build/bench/bench-results.json"
if [[ $# -gt 0 && "$1" != -* ]]; then
  out="$1"
  shift
fi

scripts/deps.sh bench

cmake --preset bench >/dev/null
cmake --build --preset bench

echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
data=$(dirname "$out")/bench-data
mkdir -p "$data"
# Five repetitions of every benchmark, in random order, so that a passing
# disturbance of the machine hits different benchmarks rather than one; each
# ratio is taken per repetition and shown with its spread. Options given on
# the command line come last and win.
SIMPLE_BENCH_DATA="$data" build/bench/bench/simple_bench \
  --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
echo "JSON written to $out"
python3 bench/ratios.py "$out"
# The other loops (GLib, Asio) against their own cross-thread calls, the same
# measurements, repeated five times in a random order; their table follows
# and goes to loops.txt beside the JSON.
# The Win32 loop's is bench/wine-loops.sh's.
echo "load before the loops: $(cut -d' ' -f1-3 /proc/loadavg)"
SIMPLE_BENCH_DATA="$data" build/bench/bench/simple_bench_loops --repetitions=5 |
  tee "$(dirname "$out")/loops.txt"
echo "load after the loops: $(cut -d' ' -f1-3 /proc/loadavg)"
# The Linux program's start-up and memory against a bare Qt 6 window, on a
# private X server.
if command -v Xvfb >/dev/null && [[ -x build/bench/bench/startup/startup_mapwait ]]; then
  bench/startup/startup.sh
else
  echo "start-up against a bare Qt 6 window: not measured (needs xvfb, and libxcb1-dev for the build)"
fi
bench/plot.sh "$data" "$plots"
