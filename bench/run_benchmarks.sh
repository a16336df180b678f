#!/usr/bin/env bash
# Whole-run benchmark of the release binary: generates synthetic arrays with the simulator into
# build/bench-data/ (once per preset and seed), then runs quorvane on them for each method at
# 1 worker and at all CPUs, and prints the wall time, the throughput in Mb of input sequence
# per second and the peak resident memory of each run.
#
# Usage: bench/run_benchmarks.sh SIMULATOR [PRESET...]
#   SIMULATOR  path of simulate_arrays.py
#   PRESET     simulator presets to run (default: alpha mixed), e.g. genome; NAME:N runs the
#              preset NAME with N arrays (--n-arrays N), e.g. alpha:100
# Environment: METHODS (default "autocorr classic"), THREADS (default "1 <CPUs>"), SEED (default 1).
set -euo pipefail
simulator=${1:?usage: bench/run_benchmarks.sh SIMULATOR [PRESET...]}
shift
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(alpha mixed)
root=$(cd "$(dirname "$0")/.." && pwd)
cpus=$(nproc 2>/dev/null || echo 1)
methods=${METHODS:-autocorr classic}
thread_counts=${THREADS:-1 $cpus}
seed=${SEED:-1}
data=$root/build/bench-data
binary=$root/build/release/quorvane

"$root/scripts/bootstrap"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$cpus" --target quorvane >/dev/null
mkdir -p "$data"

have_time=0
[ -x /usr/bin/time ] && have_time=1

echo "machine: $cpus CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"
printf '%-10s %-9s %7s %9s %9s %8s %11s\n' preset method threads "input Mb" seconds "Mb/s" "peak MB"
for preset in "${presets[@]}"; do
  name=${preset%%:*}
  size=()
  [ "$name" != "$preset" ] && size=(--n-arrays "${preset#*:}")
  fasta=$data/${preset/:/-n}-seed$seed.fasta
  if [ ! -s "$fasta" ]; then
    python3 "$simulator" --preset "$name" "${size[@]}" --seed "$seed" --out "${fasta%.fasta}" >/dev/null
  fi
  bases=$(awk '!/^>/ { n += length($0) } END { print n + 0 }' "$fasta")
  for method in $methods; do
    for threads in $thread_counts; do
      log=$data/run-$preset-$method-$threads.log
      out=$data/out-$preset-$method-$threads
      rm -f "$out".decomposed.fasta "$out".monomers.tsv "$out".lengths "$out".timings.tsv
      start=$(date +%s.%N)
      if [ $have_time = 1 ]; then
        /usr/bin/time -v "$binary" -i "$fasta" -o "$out" --method "$method" --threads "$threads" >/dev/null 2>"$log" || true
      else
        "$binary" -i "$fasta" -o "$out" --method "$method" --threads "$threads" >/dev/null 2>"$log" || true
      fi
      end=$(date +%s.%N)
      if ! grep -q '^Done!$' "$log"; then
        printf '%-10s %-9s %7s  failed, see %s\n' "$preset" "$method" "$threads" "$log"
        continue
      fi
      if [ $have_time = 1 ]; then
        peak_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log")
      else  # the tool's own report: "Peak memory:   12.34 MB"
        peak_kb=$(awk '/^Peak memory:/ { v = $3; u = $4; print (u == "GB" ? v * 1048576 : u == "MB" ? v * 1024 : v) }' "$log")
      fi
      awk -v p="$preset" -v m="$method" -v t="$threads" -v b="$bases" -v s="$start" -v e="$end" -v k="$peak_kb" \
        'BEGIN { secs = e - s; printf "%-10s %-9s %7s %9.2f %9.2f %8.3f %11.1f\n", p, m, t, b / 1e6, secs, b / 1e6 / secs, k / 1024 }'
    done
  done
done
