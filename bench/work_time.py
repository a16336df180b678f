"""Timing of whole quorvane runs for the benchmark scripts, and CPU quotas to run them under.

The figure is seconds of work: from the start of the process to the moment its "Total monomers"
line arrives on standard error, read as it is written. The resource report that follows waits
for the monitor's next check (up to half a second), which says nothing about the work.

For bench/run_crowd.sh, a crowded machine too: several runs started together, the cores their
threads may use, and busy loops standing for other tenants' work.

Standard library only; imported by bench/run_table.sh, bench/run_confined.sh and
bench/run_crowd.sh.
"""
import ctypes
import os
import resource
import signal
import subprocess
import sys
import threading
import time

SUFFIXES = (".decomposed.fasta", ".monomers.tsv", ".lengths", ".timings.tsv")
MARK = b"Total monomers: "


def remove_outputs(prefix):
    for suffix in SUFFIXES:
        if os.path.exists(prefix + suffix):
            os.remove(prefix + suffix)


def run_work(command, out, log_path, preexec_fn=None, on_start=None):
    """Runs `command`, whose output prefix is `out`, from a quiet disk and without the previous
    run's files (truncating a large file costs the start-up time). Returns (seconds of work,
    seconds of the whole process, CPU seconds of the process); exits when the run fails.
    `on_start`, when given, is called with the process as soon as it is started."""
    remove_outputs(out)
    os.sync()
    work = None
    seen = b""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(log_path, "wb") as log:
        start = time.monotonic()
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        if on_start is not None:
            on_start(process)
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


def drop_quota_group(name):
    """Removes the control group `name` made by quota_group, once no process is left in it."""
    for kind in ("cgroup", "cgroup2"):
        for point, options in _mount_points(kind):
            if kind == "cgroup2" or "cpu" in options:
                try:
                    os.rmdir(os.path.join(point, name))
                except OSError:
                    pass


_PR_SET_PDEATHSIG = 1


def dying_with_parent(preexec_fn=None):
    """`preexec_fn` (if any), and then the child is killed when the thread that started it ends:
    neither busy loops nor runs outlive the script, even when it is killed outright."""
    parent = os.getpid()
    libc = ctypes.CDLL(None, use_errno=True)

    def prepare():
        if preexec_fn is not None:
            preexec_fn()
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:
            os._exit(1)
    return prepare


def start_busy_loops(count, cores=None):
    """`count` processes that spin until stopped, as other tenants' work: where the scheduler puts
    them, or confined to `cores` ("3"), as taskset would."""
    confine = confined_to(cores) if cores is not None else None
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"], stdin=subprocess.DEVNULL,
                             preexec_fn=dying_with_parent(confine))
            for _ in range(count)]


def stop(processes):
    for process in processes:
        if process.returncode is None:
            try:
                process.kill()
            except ProcessLookupError:
                pass
    for process in processes:
        try:
            process.wait()
        except ChildProcessError:
            pass


def parse_cpu_list(text):
    """The CPUs of a list such as "0-3,6" (Cpus_allowed_list), as a frozenset."""
    cpus = set()
    for item in text.strip().split(","):
        if item:
            low, _, high = item.partition("-")
            cpus.update(range(int(low), int(high or low) + 1))
    return frozenset(cpus)


def cpu_list_text(cpus):
    """The inverse of parse_cpu_list: "0-3,6"."""
    runs = []
    for cpu in sorted(cpus):
        if runs and cpu == runs[-1][1] + 1:
            runs[-1][1] = cpu
        else:
            runs.append([cpu, cpu])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in runs)


def _allowed_in(status_path):
    with open(status_path) as status:
        for line in status:
            if line.startswith("Cpus_allowed_list:"):
                return parse_cpu_list(line.split(":", 1)[1])
    return frozenset()


def allowed_cpus(pid, threads=True):
    """The CPUs the process `pid` may run on: its main thread's Cpus_allowed_list, or with
    `threads` the union over all its threads (a run confines them one by one). None once it has
    ended."""
    try:
        if not threads:
            return _allowed_in(f"/proc/{pid}/status")
        cpus = set()
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                cpus |= _allowed_in(f"/proc/{pid}/task/{task}/status")
            except FileNotFoundError:
                pass
        return frozenset(cpus) or None
    except (FileNotFoundError, ProcessLookupError):
        return None


def running_on(pid):
    """The CPU the main thread of `pid` last ran on (field 39, "processor", of /proc/PID/stat),
    or None once it has ended."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except (FileNotFoundError, ProcessLookupError):
        return None
    # The command name in parentheses may hold spaces; field 3 is the first after it.
    return int(text.rpartition(")")[2].split()[39 - 3])


def run_together(commands, outs, log_paths, preexec_fns, look_at=0.3, every=0.25):
    """Starts `commands` together (output prefixes `outs`, standard error to `log_paths`, each
    with its preexec_fn), from a quiet disk and without earlier output files, and waits for all.
    Returns (seconds from the first start to the last end, one dict per run: "whole" seconds,
    "work" seconds (to its "Total monomers" line, free of the half-second steps of the monitor's
    last check), "cpu" seconds, "cores" its threads may use `look_at` seconds after the start
    (None if it had ended), "widened" when a later look, every `every` seconds, found more).
    Exits when a run fails; kills the runs left when interrupted."""
    for out in outs:
        remove_outputs(out)
    os.sync()
    count = len(commands)
    ends, usages, works = [None] * count, [None] * count, [None] * count
    cores, widened = [None] * count, [False] * count
    processes = []
    all_done = threading.Event()
    lock = threading.Lock()

    def reap(i, process):
        # wait4 rather than Popen.wait: the figure is the end of each run as it happens, and the
        # CPU time is that run's alone while the busy loops are still running.
        try:
            _, status, usage = os.wait4(process.pid, 0)
        except ChildProcessError:
            return  # reaped by stop() after an interruption
        now = time.monotonic()
        process.returncode = os.waitstatus_to_exitcode(status)
        with lock:
            ends[i], usages[i] = now, usage
            if all(end is not None for end in ends):
                all_done.set()

    def drain(i, process, log_path):
        # As run_work: the moment the "Total monomers" line arrives is the end of the work.
        seen = b""
        with open(log_path, "wb") as log:
            while True:
                chunk = os.read(process.stderr.fileno(), 1 << 20)
                if not chunk:
                    break
                log.write(chunk)
                if works[i] is None:
                    seen = seen[-256:] + chunk
                    at = seen.find(MARK)
                    if at >= 0 and seen.find(b"\n", at) >= 0:
                        works[i] = time.monotonic()

    drains = []
    try:
        start = time.monotonic()
        for command, preexec_fn in zip(commands, preexec_fns):
            processes.append(subprocess.Popen(
                command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                preexec_fn=dying_with_parent(preexec_fn)))
        for i, (process, log_path) in enumerate(zip(processes, log_paths)):
            drains.append(threading.Thread(target=drain, args=(i, process, log_path), daemon=True))
            drains[-1].start()
            threading.Thread(target=reap, args=(i, process), daemon=True).start()
        look = start + look_at
        first_look = True
        while not all_done.wait(max(0.0, look - time.monotonic())):
            for i, process in enumerate(processes):
                if ends[i] is not None:
                    continue
                seen = allowed_cpus(process.pid)
                if seen is None:
                    continue
                if first_look:
                    cores[i] = seen
                elif cores[i] is not None and len(seen) > len(cores[i]):
                    widened[i] = True
            first_look = False
            look += every
    finally:
        stop(processes)
        for thread in drains:
            thread.join()
        for process in processes:
            process.stderr.close()
    for command, log_path, process in zip(commands, log_paths, processes):
        with open(log_path, "rb") as log:
            ok = process.returncode == 0 and b"\nDone!" in log.read()
        if not ok:
            raise SystemExit(f"run failed: {' '.join(command)} (exit {process.returncode}), "
                             f"see {log_path}")
    for out in outs:
        remove_outputs(out)
    runs = [{"whole": end - start, "work": work - start, "cpu": usage.ru_utime + usage.ru_stime,
             "cores": seen, "widened": wider}
            for end, work, usage, seen, wider in zip(ends, works, usages, cores, widened)]
    return max(ends) - start, runs
