#!/usr/bin/env bash
# Whole-run benchmark of jobs on a shared machine: several runs under CPU quotas at once, beside
# other tenants' work, where a run that pins its threads to the cores it started near can land on
# a core another pinned run or a busy neighbour already holds while other cores idle.
#
# Cases (CASES picks some; default all):
#   crowd8        8 runs started together, each in its own control group with a quota of 1 CPU,
#                 default worker count, on the catalogue, beside 4 busy loops the scheduler
#                 places (other tenants' work, started before the runs, stopped after them)
#   crowd16       the same with 16 runs
#   crowd4x2      4 runs under a quota of 2 CPUs each
#   crowd8-alpha  8 runs under 1 CPU on the alpha set of bench/make_satellites.py
#   neighbour     one run under a quota of 1 CPU on the catalogue; 0.5 s after its start a busy
#                 loop is confined (as taskset does) to the cores the run's main thread may use,
#                 or, when that is every core (a build that does not pin), to the core it runs on
#                 then: neighbour-quiet on an otherwise quiet machine, neighbour-busy beside 4 busy
#                 loops the scheduler places ("neighbour" runs both)
# The run alone on an idle machine, held to a mask or a quota, is bench/run_confined.sh's.
#
# Figures: for the crowds, seconds from the start of the first run to the last run's "Total
# monomers" line (work) and to its end (whole processes, which end in the half-second steps of
# the monitor's last check), per round; for the neighbour, seconds of work.
# Each case runs for every build in every round, the builds in turn (their order rotates from
# round to round); the table gives the median and the worst round and their ratios to the
# reference build. For information it also gives how many runs were confined to fewer cores than
# the machine's 0.3 s after their start, how many of those shared a core with another confined
# run, and how many were allowed more cores later. Quota groups need root and a writable
# control-group tree; without them the cases are left out with the reason.
#
# Usage: bench/run_crowd.sh [ARRAYS]
#   ARRAYS  catalogue size (default 120000, the file bench/run_confined.sh uses)
# Environment: BINARIES  LABEL=PATH pairs to compare; ratios are to the build labelled ref, else
#                        to the last (default: release=build/release/quorvane, built first
#                        when missing)
#              REPEAT    rounds (default 5)
#              CASES     cases to run, e.g. "crowd8 neighbour" (default all)
set -euo pipefail
arrays=${1:-120000}
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/build/bench-data
binaries=${BINARIES:-release=$root/build/release/quorvane}
repeat=${REPEAT:-5}
cases=${CASES:-crowd8 crowd16 crowd4x2 crowd8-alpha neighbour}

. "$root/bench/common.sh"
[ -n "${BINARIES:-}" ] || build_release_if_missing
for pair in $binaries; do
  [ -x "${pair#*=}" ] || { echo "not an executable: ${pair#*=}" >&2; exit 1; }
done
mkdir -p "$data"
catalogue=$data/catalogue-$arrays-seed1.fasta
generate "$catalogue" "$root/bench/make_catalogue.py" --n-arrays "$arrays" --seed 1
alpha=$data/satellites-alpha-seed1.fasta
case " $cases " in
  *" crowd8-alpha "*) generate "$alpha" "$root/bench/make_satellites.py" --preset alpha --seed 1 ;;
esac
echo "$(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg); $arrays arrays, $repeat rounds" >&2

# The runs' outputs (removed after each run) and the control groups go, whatever happens, on exit.
workdir=$(mktemp -d "$data/crowd-XXXXXX")
clean_up() {
  rm -rf "$workdir"
  PYTHONPATH=$root/bench python3 -c 'import sys, work_time
for group in sys.argv[1:]:
    work_time.drop_quota_group(group)' quorvane-neighbour $(seq -f 'quorvane-crowd-%g' 16)
}
trap clean_up EXIT
# Each build is copied first, so that one rebuilt during the rounds does not mix two builds.
copies=
for pair in $binaries; do
  mkdir -p "$workdir/builds/${pair%%=*}"
  cp "${pair#*=}" "$workdir/builds/${pair%%=*}/"
  copies="$copies ${pair%%=*}=$workdir/builds/${pair%%=*}/$(basename "${pair#*=}")"
  echo "${pair%%=*}: ${pair#*=} ($(date -r "${pair#*=}" '+%F %T'))" >&2
done

# Python runs in the background so that an interruption reaches it at once: it stops its busy
# loops and runs and removes its control groups; its children die with it anyway.
PYTHONPATH=$root/bench python3 - "$catalogue" "$alpha" "$workdir" "$repeat" "$cases" $copies <<'PY' &
import os
import signal
import statistics
import sys
import threading
import time

import work_time

catalogue, alpha, workdir, repeat, wanted = sys.argv[1:6]
repeat = int(repeat)
binaries = [pair.split("=", 1) for pair in sys.argv[6:]]
names = [name for name, _ in binaries]
reference = "ref" if "ref" in names else names[-1]
signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
machine = frozenset(os.sched_getaffinity(0))
TENANTS = 4

# name: (label, runs, CPUs of quota each, input); at most 16 runs, the groups removed on exit
CROWDS = {
    "crowd8": ("8 x 1 CPU, catalogue", 8, 1, catalogue),
    "crowd16": ("16 x 1 CPU, catalogue", 16, 1, catalogue),
    "crowd4x2": ("4 x 2 CPUs, catalogue", 4, 2, catalogue),
    "crowd8-alpha": ("8 x 1 CPU, alpha", 8, 1, alpha),
}
# name: (label, busy loops beside)
NEIGHBOURS = {
    "neighbour-quiet": ("quiet machine", 0),
    "neighbour-busy": (f"beside {TENANTS} busy loops", TENANTS),
}
wanted = wanted.split()
if "neighbour" in wanted:
    wanted += list(NEIGHBOURS)
unknown = set(wanted) - set(CROWDS) - set(NEIGHBOURS) - {"neighbour"}
if unknown:
    raise SystemExit(f"unknown case {' '.join(sorted(unknown))}; known: "
                     f"{' '.join(CROWDS)} neighbour {' '.join(NEIGHBOURS)}")
cases = [c for c in list(CROWDS) + list(NEIGHBOURS) if c in wanted]


def sharing(cores):
    """Runs confined to fewer cores than the machine's that share one with another such run."""
    confined = [c for c in cores if c is not None and c != machine]
    return sum(1 for i, c in enumerate(confined)
               if any(c & d for j, d in enumerate(confined) if j != i))


def describe(cores):
    return " ".join("-" if c is None else "all" if c == machine else work_time.cpu_list_text(c)
                    for c in cores)


def crowd(case, name, binary, workdir, logs):
    _, count, quota, fasta = CROWDS[case]
    joins = []
    for k in range(1, count + 1):
        join, why = work_time.quota_group(quota, f"quorvane-crowd-{k}")
        if join is None:
            return None, why
        joins.append(join)
    outs = [os.path.join(workdir, f"{case}-{name}-{k}") for k in range(1, count + 1)]
    log_paths = [os.path.join(logs, f"{case}-{name}-{k}.log") for k in range(1, count + 1)]
    commands = [[binary, "-i", fasta, "-o", out] for out in outs]
    tenants = work_time.start_busy_loops(TENANTS)
    try:
        time.sleep(0.3)  # the loops running before the runs start, as other tenants' are
        seconds, runs = work_time.run_together(commands, outs, log_paths, joins)
    finally:
        work_time.stop(tenants)
    cores = [run["cores"] for run in runs]
    confined = sum(1 for c in cores if c is not None and c != machine)
    widened = sum(run["widened"] for run in runs)
    info = (confined, sharing(cores), widened)
    work = max(run["work"] for run in runs)
    times = " ".join(f"{run['work']:.1f}/{run['cpu']:.1f}" for run in runs)
    print(f"  {case} {name}: {work:.2f} s of work, {seconds:.2f} s in all; cores 0.3 s in: "
          f"{describe(cores)}; {confined} confined, {info[1]} sharing a core, {widened} widened later; "
          f"each run's work/CPU: {times} s", file=sys.stderr, flush=True)
    return ((work, seconds), info), None


def neighbour(case, name, binary, workdir, logs):
    _, beside = NEIGHBOURS[case]
    join, why = work_time.quota_group(1, "quorvane-neighbour")
    if join is None:
        return None, why
    out = os.path.join(workdir, f"{case}-{name}")
    log_path = os.path.join(logs, f"{case}-{name}.log")
    seen = {}
    ended = threading.Event()

    def crowd_its_core(process):
        # Started from the thread that started the run: the loop dies with it at the latest.
        if ended.wait(0.5):
            return
        cores = work_time.allowed_cpus(process.pid, threads=False)
        core = work_time.running_on(process.pid)
        if cores is None or core is None:
            return
        target = cores if cores != machine else frozenset([core])
        seen["cores"], seen["loop"] = cores, target
        loop = work_time.start_busy_loops(1, work_time.cpu_list_text(target))
        try:
            while not ended.wait(0.25):
                now = work_time.allowed_cpus(process.pid)
                if now is not None and len(now) > len(cores):
                    seen["widened"] = True
        finally:
            work_time.stop(loop)

    watcher = []

    def on_start(process):
        watcher.append(threading.Thread(target=crowd_its_core, args=(process,), daemon=True))
        watcher[0].start()

    tenants = work_time.start_busy_loops(beside)
    try:
        if beside:
            time.sleep(0.3)
        work, whole, cpu = work_time.run_work(
            [binary, "-i", catalogue, "-o", out], out, log_path,
            work_time.dying_with_parent(join), on_start)
    finally:
        ended.set()
        for thread in watcher:
            thread.join()
        work_time.stop(tenants)
    if "loop" not in seen:
        where = "no loop (the run ended first)"
        info = (None, False)
    else:
        info = ("all" if seen["cores"] == machine else work_time.cpu_list_text(seen["cores"]),
                seen.get("widened", False))
        where = (f"run on {info[0]}, loop on {work_time.cpu_list_text(seen['loop'])}"
                 f"{', widened later' if info[1] else ''}")
    print(f"  {case} {name}: {work:.2f} s of work, {whole:.2f} s in all, {cpu:.2f} CPU s; {where}",
          file=sys.stderr, flush=True)
    return ((work, whole), info), None


logs = os.path.join(os.path.dirname(workdir), "crowd-logs")
os.makedirs(logs, exist_ok=True)
figures, left_out = {}, {}
for round_number in range(repeat):
    print(f"round {round_number + 1}", file=sys.stderr, flush=True)
    order = binaries[round_number % len(binaries):] + binaries[:round_number % len(binaries)]
    for case in cases:
        if case in left_out:
            continue
        for name, binary in order:
            measure = crowd if case in CROWDS else neighbour
            figure, why = measure(case, name, binary, workdir, logs)
            if figure is None:
                left_out[case] = why
                break
            figures.setdefault((case, name), []).append(figure)


def ratio(value, base):
    return f"{value / base:.2f}x"


def table(heading, rows):
    print(heading)
    print("|---" * (heading.count("|") - 1) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()


crowd_rows, neighbour_rows = [], []
for case in cases:
    label = CROWDS[case][0] if case in CROWDS else NEIGHBOURS[case][0]
    if case in left_out:
        (crowd_rows if case in CROWDS else neighbour_rows).append(
            [label, "-", f"left out: {left_out[case]}"])
        continue
    for name in names:
        rounds = figures[(case, name)]
        base = figures[(case, reference)]
        if case in CROWDS:
            work = [w for (w, _), _ in rounds]
            whole = [h for (_, h), _ in rounds]
            ref = [w for (w, _), _ in base]
            confined, shared, widened = (statistics.median(i[k] for _, i in rounds) for k in range(3))
            crowd_rows.append([label, name, f"{statistics.median(work):.2f} s",
                               f"{max(work):.2f} s",
                               ratio(statistics.median(work), statistics.median(ref)),
                               ratio(max(work), max(ref)),
                               f"{statistics.median(whole):.2f} s",
                               f"{confined:g} / {shared:g} / {widened:g}"])
        else:
            work = [w for (w, _), _ in rounds]
            whole = [h for (_, h), _ in rounds]
            ref = [w for (w, _), _ in base]
            places = sorted({i[0] for _, i in rounds if i[0] is not None})
            widened = sum(1 for _, i in rounds if i[1])
            neighbour_rows.append([label, name, f"{statistics.median(work):.2f} s",
                                   f"{max(work):.2f} s",
                                   ratio(statistics.median(work), statistics.median(ref)),
                                   f"{statistics.median(whole):.2f} s",
                                   f"{' '.join(places) or '-'}; {widened} of {len(rounds)}"])

if crowd_rows:
    table("| crowd | build | median work s | worst work s | median vs " + reference + " | worst vs "
          + reference + " | median whole s | confined / sharing / widened |", crowd_rows)
    print(f"Crowds: seconds from the first start to the last run's \"Total monomers\" line (work) "
          f"and to the last run's end (whole: in half-second steps), rounds: {repeat}, "
          f"beside {TENANTS} busy loops; the last column gives medians per round of the runs "
          "confined to fewer cores than the machine's 0.3 s after their start, those of them "
          "sharing a core with another, and those allowed more cores later.")
    print()
if neighbour_rows:
    table("| neighbour | build | median work s | worst work s | median vs " + reference
          + " | median whole s | run's cores at 0.5 s; rounds widened |", neighbour_rows)
    print(f"Neighbour: one run under a quota of 1 CPU on the catalogue, a busy loop confined to "
          f"its cores (or, when it may use all, to the core it runs on) 0.5 s after its start; "
          f"seconds of work, rounds: {repeat}.")
PY
python=$!
trap 'kill -TERM $python 2>/dev/null || true' INT TERM HUP
status=0
wait $python || status=$?
# A trapped signal ends the wait early; wait again while Python cleans up.
if [ $status -gt 128 ] && kill -0 $python 2>/dev/null; then
  status=0
  wait $python || status=$?
fi
exit $status
