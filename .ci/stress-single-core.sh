#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the stress campaigns once with every thread pinned to one processor,
# which forces interleavings that two or more cores rarely produce (a poster
# preempted between its append and its kick, a worker preempted between its
# wake and its reset).
#
# Usage: .ci/stress-single-core.sh <build-dir> [ctest options...]    e.g. build/tsan
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -lt 1 ] || [ ! -f "$1/CTestTestfile.cmake" ]; then
  echo "usage: $0 <configured and built build directory> [ctest options...]" >&2
  exit 2
fi
dir=$1
shift
cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')
echo "stress campaigns pinned to processor $cpu"
# Verbose, so that the log shows what each campaign ran (its "[stress]" lines).
exec taskset -c "$cpu" ctest --test-dir "$dir" -L stress -V "$@"
