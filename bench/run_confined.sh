#!/usr/bin/env bash
# Whole-run benchmark of a job confined to few cores, as on a cluster cpuset, in a container or
# on a small machine: the catalogue of short tandem repeats with the default method and worker
# count, confined with taskset to one core and to two cores, beside the same build at one worker
# with every core free (the work itself, without the cost of waiting). A waiting policy that
# holds a core while the thread it waits for needs it shows here as a confined run many times
# slower than the free one; the confined runs should stay within about 2x (one core) and 1.25x
# (two cores) of it.
#
# Usage: bench/run_confined.sh SIMULATOR [ARRAYS]
#   ARRAYS  catalogue size (default 120000)
# Environment: as bench/run_benchmarks.sh (BINARIES to compare builds; REPEAT, default 3).
set -euo pipefail
simulator=${1:?usage: bench/run_confined.sh SIMULATOR [ARRAYS]}
arrays=${2:-120000}
bench=$(dirname "$0")
export REPEAT=${REPEAT:-3} METHODS=default
THREADS=1 CORES=all "$bench/run_benchmarks.sh" "$simulator" "catalogue:$arrays"
# The first invocation built the release binary when BINARIES is not given.
THREADS=default CORES="0 0,1" BINARIES=${BINARIES:-release=$(cd "$bench/.." && pwd)/build/release/quorvane} \
  "$bench/run_benchmarks.sh" "$simulator" "catalogue:$arrays" | tail -n +3
