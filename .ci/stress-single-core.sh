#!/bin/sh
# Runs the stress campaigns once with every thread pinned to one processor,
# which forces interleavings that two or more cores rarely produce (a poster
# preempted between its append and its kick, a worker preempted between its
# wake and its reset).
#
# Usage: .ci/stress-single-core.sh <build-dir>    e.g. build/tsan
set -eu

if [ $# -ne 1 ] || [ ! -f "$1/CTestTestfile.cmake" ]; then
  echo "usage: $0 <configured and built build directory>" >&2
  exit 2
fi
cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')
echo "stress campaigns pinned to processor $cpu"
exec taskset -c "$cpu" ctest --test-dir "$1" -L stress --output-on-failure
