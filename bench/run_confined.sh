#!/usr/bin/env bash
# Whole-run benchmark of a job held to few CPUs, as on a cluster, in a container or on a small
# machine: the catalogue of short tandem repeats with the default method, beside the same build
# at one worker with every core free (the work itself, without the cost of waiting), under
# - a mask (taskset) of one core and of two cores, at the default worker count;
# - a CPU quota over every core (a control group's cpu.max or cpu.cfs_quota_us, as a container's
#   --cpus or a cluster's CPU limit sets it) of one CPU, at the default worker count and at 8
#   workers, and of two CPUs, at the default count, 8 and 32 workers.
# A waiting policy that holds a core while the thread it waits for needs it, or spends the quota
# on watching, shows here as a run many times slower than the free one; the runs held to one CPU
# should stay within about 2x of it, those held to two within 1.25x (1.5x at 32 workers).
#
# The figure is seconds of work (start to the "Total monomers" line); each configuration runs
# REPEAT times, the rounds interleaved. The quota runs need root and a writable control-group
# tree; without them they are left out with the reason.
#
# Usage: bench/run_confined.sh [ARRAYS]
#   ARRAYS  catalogue size (default 120000)
# Environment: BINARIES  LABEL=PATH pairs to compare (default: release=build/release/quorvane,
#                        built first when missing)
#              REPEAT    runs of each configuration (default 3)
set -euo pipefail
arrays=${1:-120000}
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/build/bench-data
binaries=${BINARIES:-release=$root/build/release/quorvane}
repeat=${REPEAT:-3}

. "$root/bench/common.sh"
[ -n "${BINARIES:-}" ] || build_release_if_missing
mkdir -p "$data"
fasta=$data/catalogue-$arrays-seed1.fasta
generate "$fasta" "$root/bench/make_catalogue.py" --n-arrays "$arrays" --seed 1
echo "$(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg); $arrays arrays, $repeat runs each"

PYTHONPATH=$root/bench python3 - "$fasta" "$data" "$repeat" $binaries <<'PY'
import os
import statistics
import sys

import work_time

fasta, data, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
binaries = [pair.split("=", 1) for pair in sys.argv[4:]]

# (label, worker option, how the run is held: None, ("mask", cores) or ("quota", CPUs))
CONFIGURATIONS = [
    ("free, 1 worker", ["--threads", "1"], None),
    ("mask 1 core", [], ("mask", "0")),
    ("mask 2 cores", [], ("mask", "0,1")),
    ("quota 1 CPU", [], ("quota", 1)),
    ("quota 1 CPU, -t 8", ["--threads", "8"], ("quota", 1)),
    ("quota 2 CPUs", [], ("quota", 2)),
    ("quota 2 CPUs, -t 8", ["--threads", "8"], ("quota", 2)),
    ("quota 2 CPUs, -t 32", ["--threads", "32"], ("quota", 2)),
]

holders = {}
for _, _, hold in CONFIGURATIONS:
    if hold is None or hold in holders:
        continue
    kind, value = hold
    if kind == "mask":
        holders[hold] = (work_time.confined_to(value), None)
    else:
        holders[hold] = work_time.quota_group(value, f"quorvane-bench-{value}cpu")

figures = {}
for _ in range(repeat):
    for label, workers, hold in CONFIGURATIONS:
        preexec, why = holders.get(hold, (None, None))
        if hold is not None and preexec is None:
            continue
        for name, binary in binaries:
            out = os.path.join(data, "confined-out")
            log = os.path.join(data, f"confined-{name}.log")
            command = [binary, "-i", fasta, "-o", out] + workers
            work, _, cpu = work_time.run_work(command, out, log, preexec)
            figures.setdefault((label, name), []).append((work, cpu))

print(f"{'configuration':<22} {'build':<12} {'seconds of work':>16} {'x free':>7} {'CPU s':>7}")
for label, _, hold in CONFIGURATIONS:
    preexec, why = holders.get(hold, (None, None))
    if hold is not None and preexec is None:
        print(f"{label:<22} left out: {why}")
        continue
    for name, _ in binaries:
        runs = figures[(label, name)]
        free = statistics.median(w for w, _ in figures[(CONFIGURATIONS[0][0], name)])
        work = statistics.median(w for w, _ in runs)
        cpu = statistics.median(c for _, c in runs)
        print(f"{label:<22} {name:<12} {work_time.cell([w for w, _ in runs]):>16} {work / free:>6.2f}x {cpu:>7.2f}")
PY
