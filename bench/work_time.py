"""Timing of whole quorvane runs for the benchmark scripts, and CPU quotas to run them under.

The figure is seconds of work: from the start of the process to the moment its "Total monomers"
line arrives on standard error, read as it is written. The resource report that follows waits
for the monitor's next check (up to half a second), which says nothing about the work.

Standard library only; imported by bench/run_table.sh and bench/run_confined.sh.
"""
import os
import resource
import subprocess
import time

SUFFIXES = (".decomposed.fasta", ".monomers.tsv", ".lengths", ".timings.tsv")
MARK = b"Total monomers: "


def remove_outputs(prefix):
    for suffix in SUFFIXES:
        if os.path.exists(prefix + suffix):
            os.remove(prefix + suffix)


def run_work(command, out, log_path, preexec_fn=None):
    """Runs `command`, whose output prefix is `out`, from a quiet disk and without the previous
    run's files (truncating a large file costs the start-up time). Returns (seconds of work,
    seconds of the whole process, CPU seconds of the process); exits when the run fails."""
    remove_outputs(out)
    os.sync()
    work = None
    seen = b""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(log_path, "wb") as log:
        start = time.monotonic()
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        # Large reads: the progress counter writes a few bytes per array, a million times for
        # the catalogue, and a slow reader would hold the tool up on a full pipe.
        while True:
            chunk = os.read(process.stderr.fileno(), 1 << 20)
            now = time.monotonic()
            if not chunk:
                break
            log.write(chunk)
            if work is None:
                # Keep enough of the previous chunk to find a line split between two reads.
                seen = seen[-256:] + chunk
                at = seen.find(MARK)
                if at >= 0 and seen.find(b"\n", at) >= 0:
                    work = now - start
        process.wait()
        whole = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    remove_outputs(out)
    with open(log_path, "rb") as log:
        ok = process.returncode == 0 and b"\nDone!" in log.read()
    if not ok or work is None:
        raise SystemExit(f"run failed: {' '.join(command)} (exit {process.returncode}), see {log_path}")
    return work, whole, cpu


def _mount_points(kind):
    """(mount point, options) of each mount of file system type `kind`."""
    found = []
    with open("/proc/self/mountinfo") as info:
        for line in info:
            head, _, tail = line.partition(" - ")
            fields = tail.split()
            if len(fields) >= 3 and fields[0] == kind:
                found.append((head.split()[4], fields[2].split(",")))
    return found


def quota_group(cpus, name):
    """A control group named `name` whose CPU quota is `cpus` CPUs over the machine's cores, as a
    container's --cpus or a cluster's CPU limit sets it: cgroup v1's cpu controller where the
    machine has one, else cgroup v2. Returns (function that moves the calling process into it,
    None) or (None, why it cannot be made: it needs root and a writable control-group tree)."""
    period = 100000
    quota = int(cpus * period)
    try:
        for point, options in _mount_points("cgroup"):
            if "cpu" in options:
                group = os.path.join(point, name)
                os.makedirs(group, exist_ok=True)
                with open(os.path.join(group, "cpu.cfs_period_us"), "w") as f:
                    f.write(str(period))
                with open(os.path.join(group, "cpu.cfs_quota_us"), "w") as f:
                    f.write(str(quota))
                return _joiner(os.path.join(group, "tasks")), None
        for point, _ in _mount_points("cgroup2"):
            with open(os.path.join(point, "cgroup.subtree_control"), "a") as f:
                f.write("+cpu")
            group = os.path.join(point, name)
            os.makedirs(group, exist_ok=True)
            with open(os.path.join(group, "cpu.max"), "w") as f:
                f.write(f"{quota} {period}")
            return _joiner(os.path.join(group, "cgroup.procs")), None
    except OSError as e:
        return None, f"cannot set a CPU quota here ({e}); run as root on a writable cgroup tree"
    return None, "no cgroup cpu controller is mounted"


def _joiner(procs_file):
    def join():
        with open(procs_file, "w") as f:
            f.write(str(os.getpid()))
    return join


def confined_to(cores):
    """A function that confines the calling process to the CPUs of `cores` ("0,1")."""
    def confine():
        os.sched_setaffinity(0, [int(c) for c in cores.split(",")])
    return confine


def cell(values):
    """The figures of one configuration: lowest and highest, or one when they agree to 0.1 s."""
    low, high = f"{min(values):.1f}", f"{max(values):.1f}"
    return f"{low} s" if low == high else f"{low}-{high} s"
