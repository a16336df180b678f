#!/usr/bin/env bash
# The table of README.md's "Performance" section, measured on this machine: the three data sets
# (`genome` and the alpha set from bench/make_satellites.py, the catalogue from
# bench/make_catalogue.py, all seed 1) with the default method, each at 1 worker and at 8 workers
# on all cores, and at the default worker count confined with taskset to core 0 and to cores
# 0,1. Every configuration runs RUNS times, the rounds interleaved (each round runs every
# configuration once).
#
# The figure is seconds of work: from the start of the process to the moment its "Total
# monomers" line arrives on standard error, read as it is written. The resource report that
# follows waits for the monitor's next check (up to half a second), which says nothing about the
# work, so the time of the whole process is shown only in the log of each run.
#
# Prints one line per run on standard error and, at the end, the table in README.md's Markdown
# format on standard output: the lowest and highest figure of the runs, or one figure when they
# agree to 0.1 s.
#
# Usage: bench/run_table.sh
# Environment:
#   BINARY  the binary to measure (default build/release/quorvane, configured and built first
#           when it is missing)
#   RUNS    runs of each configuration (default 2, as in README.md)
# Inputs are generated once into build/bench-data/ (again when their generator is newer); the
# logs of the last round go there too (table-*.log). Before every run the previous output files
# are removed and the disk is synced, as in bench/run_benchmarks.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/build/bench-data
binary=${BINARY:-$root/build/release/quorvane}
runs=${RUNS:-2}

. "$root/bench/common.sh"
[ -n "${BINARY:-}" ] || build_release_if_missing
mkdir -p "$data"
generate "$data/satellites-genome-seed1.fasta" "$root/bench/make_satellites.py" --preset genome --seed 1
generate "$data/satellites-alpha-seed1.fasta" "$root/bench/make_satellites.py" --preset alpha --seed 1
generate "$data/catalogue-seed1.fasta" "$root/bench/make_catalogue.py" --n-arrays 1000000 --seed 1

build=$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)
echo "binary $binary (tree $build), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2

PYTHONPATH=$root/bench python3 - "$binary" "$data" "$runs" <<'PY'
import os
import sys

import work_time

binary, data, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
ROWS = [
    ("`genome`", "satellites-genome-seed1.fasta"),
    ("alpha 50 Mb", "satellites-alpha-seed1.fasta"),
    ("catalogue", "catalogue-seed1.fasta"),
]
# (heading, worker option, CPU list for taskset or None)
COLUMNS = [
    ("1 worker, all cores", ["--threads", "1"], None),
    ("8 workers, all cores", ["--threads", "8"], None),
    ("default workers, 1 core (`taskset -c 0`)", [], "0"),
    ("default workers, 2 cores (`taskset -c 0,1`)", [], "0,1"),
]

figures = {}
for round_number in range(1, runs + 1):
    for row, fasta in ROWS:
        for column, workers, cpus in COLUMNS:
            threads = workers[-1] if workers else "default"
            tag = f"{fasta.split('-seed')[0]}-threads{threads}-cpu{cpus or 'all'}"
            log_path = os.path.join(data, f"table-{tag}.log")
            out = os.path.join(data, "table-out")
            command = [binary, "-i", os.path.join(data, fasta), "-o", out] + workers
            confine = work_time.confined_to(cpus) if cpus is not None else None
            work, whole, _ = work_time.run_work(command, out, log_path, confine)
            figures.setdefault((row, column), []).append(work)
            print(f"round {round_number}: {row} | {column}: {work:.2f} s of work, "
                  f"{whole:.2f} s in all", file=sys.stderr, flush=True)

print("| data | " + " | ".join(c[0] for c in COLUMNS) + " |")
print("|---" * (len(COLUMNS) + 1) + "|")
for row, _ in ROWS:
    print(f"| {row} | " + " | ".join(work_time.cell(figures[(row, c[0])]) for c in COLUMNS) + " |")
PY
