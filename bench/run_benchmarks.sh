#!/usr/bin/env bash
# Whole-run benchmark of the release binary: generates synthetic arrays into build/bench-data/
# (once per preset and seed), then runs quorvane on them for each method at 1 worker and at all
# CPUs, and prints the wall time, the CPU time (user + system), the throughput in Mb of input
# sequence per second and the peak resident memory of each run, also per input base.
#
# Usage: bench/run_benchmarks.sh SIMULATOR [PRESET...]
#   SIMULATOR  path of simulate_arrays.py, or - without it (then only the satellites,
#              homopolymer and catalogue presets can run)
#   PRESET     what to run (default: alpha mixed), one of
#              NAME              a simulator preset, e.g. genome
#              NAME:N            the preset NAME with N arrays (--n-arrays N), e.g. alpha:100
#              NAME,ARG,...      the preset with further simulator arguments, e.g.
#                                alpha,--total-mb=50,--seed=7 (the 50 Mb alpha set)
#              satellites:NAME   the preset NAME of bench/make_satellites.py: genome (a human
#                                genome's satellite arrays, 200 Mb) or alpha (50 Mb of alpha
#                                satellite)
#              homopolymer:BP    one array of BP times the base A, e.g. homopolymer:4000000
#              catalogue[:N]     a genome-wide catalogue of N short tandem repeats (default
#                                1000000, about 139 Mb of sequence) from bench/make_catalogue.py
#              Any of these may end in @METHOD,... to run only those methods on it, e.g.
#              homopolymer:4000000@classic.
# Environment:
#   METHODS   methods (default "autocorr classic"); "default" runs without --method
#   THREADS   worker counts (default "1 <CPUs>"); "default" runs without --threads (one worker per
#             CPU the run may use)
#   CORES     the CPUs each run is confined to with taskset (default "all": no confinement), e.g.
#             "0 0,1" for one and two cores; the run column then names them
#   SEED      generator seed where PRESET gives none (default 1)
#   BINARIES  LABEL=PATH pairs to compare in one run (default: release=build/release/quorvane,
#             which is built first); e.g. "before=/path/to/old after=build/release/quorvane"
#   ENVS      LABEL=VAR=VALUE[,VAR=VALUE] settings to compare in one run (default: none), e.g.
#             "glibc= mimalloc=LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libmimalloc.so.2"
#   EXTRA     further options for every run, e.g. "--depth 20000"
#   REPEAT    runs of each configuration (default 1); with more, the row shows the run of median
#             wall time, and the wall times of all runs follow it, sorted
# Each run starts from a quiet disk (sync) and writes fresh output files: on ext4, truncating
# the previous run's 1.4 GB detail file costs half a second during start-up, while every worker
# waits for the writer, and flushing it again on close costs another 0.3 s.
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
read -r -a binaries <<< "${BINARIES:-release=$root/build/release/quorvane}"
read -r -a envs <<< "${ENVS:-=}"
read -r -a extra <<< "${EXTRA:-}"
repeat=${REPEAT:-1}
read -r -a core_sets <<< "${CORES:-all}"

if [ -z "${BINARIES:-}" ]; then
  "$root/scripts/bootstrap"
  cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build/release" -j "$cpus" --target quorvane >/dev/null
fi
mkdir -p "$data"

have_time=0
[ -x /usr/bin/time ] && have_time=1

# Writes the input of one PRESET (without its @METHOD part) to $1 unless it is there already.
make_input() {
  local fasta=$1 spec=$2
  [ -s "$fasta" ] && return
  if [[ $spec == homopolymer:* ]]; then
    python3 -c "import sys; n = int(sys.argv[1]); print('>chr1_1_%d' % n); print('A' * n)" "${spec#*:}" >"$fasta"
    return
  fi
  if [[ $spec == satellites:* ]]; then
    python3 "$root/bench/make_satellites.py" --preset "${spec#*:}" --seed "$seed" --out "$fasta"
    return
  fi
  if [[ $spec == catalogue* ]]; then
    local n=1000000
    [[ $spec == catalogue:* ]] && n=${spec#*:}
    python3 "$root/bench/make_catalogue.py" --n-arrays "$n" --seed "$seed" --out "$fasta"
    return
  fi
  if [ "$simulator" = - ]; then
    echo "bench/run_benchmarks.sh: preset $spec needs the simulator (given as -)" >&2
    exit 1
  fi
  local first=${spec%%,*} args=()
  [ "$first" != "$spec" ] && IFS=, read -r -a args <<< "${spec#*,}"
  local name=${first%%:*} size=()
  [ "$name" != "$first" ] && size=(--n-arrays "${first#*:}")
  local seeded=(--seed "$seed")
  for a in "${args[@]}"; do [[ $a == --seed* ]] && seeded=(); done
  python3 "$simulator" --preset "$name" "${size[@]}" "${seeded[@]}" "${args[@]}" --out "${fasta%.fasta}" >/dev/null
}

echo "machine: $cpus CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"
printf '%-28s %-9s %-16s %7s %9s %8s %9s %8s %9s %6s\n' preset method run threads "input Mb" seconds "cpu s" "Mb/s" \
  "peak MB" "B/bp"
for item in "${presets[@]}"; do
  spec=${item%%@*}
  item_methods=$methods
  [ "$spec" != "$item" ] && item_methods=${item#*@}
  item_methods=${item_methods//,/ }
  tag=$(printf '%s' "$spec" | tr -c 'A-Za-z0-9.=_-' '-')
  fasta=$data/$tag-seed$seed.fasta
  make_input "$fasta" "$spec"
  bases=$(awk '!/^>/ { n += length($0) } END { print n + 0 }' "$fasta")
  for method in $item_methods; do
    method_args=(--method "$method")
    [ "$method" = default ] && method_args=()
    for threads in $thread_counts; do
      for cores in "${core_sets[@]}"; do
        for binary_pair in "${binaries[@]}"; do
          for env_pair in "${envs[@]}"; do
            label=${binary_pair%%=*}
            [ -n "${env_pair%%=*}" ] && label=$label/${env_pair%%=*}
            [ "$cores" != all ] && label=$label@cpu$cores
            settings=()
            [ -n "${env_pair#*=}" ] && IFS=, read -r -a settings <<< "${env_pair#*=}"
            binary=${binary_pair#*=}
            log=$data/run-$tag-$method-$threads-${label//[\/,@]/-}.log
            out=$data/out-$tag-$method-$threads
            thread_args=(--threads "$threads")
            [ "$threads" = default ] && thread_args=()
            command=("$binary" -i "$fasta" -o "$out" "${method_args[@]}" "${thread_args[@]}" "${extra[@]}")
            [ "$cores" != all ] && command=(taskset -c "$cores" "${command[@]}")
            [ $have_time = 1 ] && command=(/usr/bin/time -f 'cpu %U %S rss %M' "${command[@]}")
            rows=()
            failed=0
            for ((run = 0; run < repeat; run++)); do
              rm -f "$out".decomposed.fasta "$out".monomers.tsv "$out".lengths "$out".timings.tsv
              sync
              start=$(date +%s.%N)
              env "${settings[@]}" "${command[@]}" >/dev/null 2>"$log" || true
              end=$(date +%s.%N)
              if ! grep -q '^Done!$' "$log"; then
                printf '%-28s %-9s %-16s %7s  failed, see %s\n' "$spec" "$method" "$label" "$threads" "$log"
                failed=1
                break
              fi
              if [ $have_time = 1 ]; then
                read -r cpu peak_kb < <(awk '/^cpu / { print $2 + $3, $5 }' "$log")
              else  # the tool's own report: "Peak memory:   12.34 MB"
                cpu=-
                peak_kb=$(awk '/^Peak memory:/ { v = $3; u = $4; print (u == "GB" ? v * 1048576 : u == "MB" ? v * 1024 : v) }' "$log")
              fi
              rows+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }') $cpu $peak_kb")
            done
            [ $failed = 1 ] && continue
            # The run of median wall time (the lower middle one of an even count).
            median=$(printf '%s\n' "${rows[@]}" | sort -g | sed -n "$(( (${#rows[@]} + 1) / 2 ))p")
            all=""
            [ "$repeat" -gt 1 ] && all="  runs: $(printf '%s\n' "${rows[@]}" | sort -g | cut -d' ' -f1 | tr '\n' ' ')"
            read -r secs cpu peak_kb <<< "$median"
            awk -v p="$spec" -v m="$method" -v l="$label" -v t="$threads" -v b="$bases" -v secs="$secs" \
              -v c="$cpu" -v k="$peak_kb" -v all="$all" 'BEGIN {
                printf "%-28s %-9s %-16s %7s %9.2f %8.2f %9s %8.3f %9.1f %6.1f%s\n", p, m, l, t, b / 1e6, secs, c,
                  b / 1e6 / secs, k / 1024, k * 1024 / b, all }'
          done
        done
      done
    done
  done
done
