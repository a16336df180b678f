#!/usr/bin/env bash
# Checks that two builds of quorvane write the same output files: runs both binaries on the
# simulator's presets for every method at 1 and at 8 workers and compares the four files byte
# for byte (the time column of the timings file aside, which differs from run to run).
#
# Usage: bench/compare_outputs.sh SIMULATOR BEFORE_BINARY AFTER_BINARY [PRESET...]
#   PRESET  simulator presets (default: tiny mixed alpha); NAME:N runs NAME with N arrays;
#           catalogue[:N] runs on N short tandem repeats of bench/make_catalogue.py
# Environment: METHODS (default "autocorr classic both"), THREADS (default "1 8"), SEED (default 1),
#              DATA (folder for data and outputs, default build/compare-data).
# Prints one line per run and ends with "N passed, N failed"; exits 1 when any run differs.
set -euo pipefail
simulator=${1:?usage: bench/compare_outputs.sh SIMULATOR BEFORE_BINARY AFTER_BINARY [PRESET...]}
before=${2:?before binary}
after=${3:?after binary}
shift 3
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(tiny mixed alpha)
root=$(cd "$(dirname "$0")/.." && pwd)
methods=${METHODS:-autocorr classic both}
thread_counts=${THREADS:-1 8}
seed=${SEED:-1}
data=${DATA:-$root/build/compare-data}
mkdir -p "$data"

# The timings file without its time column.
strip_times() { cut -f1-3 "$1"; }

# A file with its arrays in identifier order, each array's own lines kept in their order: arrays
# whose identifiers give equal sort keys (plain names such as array5) keep their order of arrival,
# which with several workers can differ from run to run.
canonical() {  # file extension
  case $2 in
    decomposed.fasta|lengths) paste - - < "$1" | LC_ALL=C sort -s -k1,1 ;;
    monomers.tsv) LC_ALL=C sort -s -t "$(printf '\t')" -k1,1 "$1" ;;
    timings.tsv) cut -f1-3 "$1" | LC_ALL=C sort -s -t "$(printf '\t')" -k1,1 ;;
  esac
}

passed=0
failed=0
for preset in "${presets[@]}"; do
  name=${preset%%:*}
  size=()
  [ "$name" != "$preset" ] && size=(--n-arrays "${preset#*:}")
  fasta=$data/${preset/:/-n}-seed$seed.fasta
  if [ ! -s "$fasta" ] && [ "$name" = catalogue ]; then
    n=1000000
    [ "$name" != "$preset" ] && n=${preset#*:}
    python3 "$root/bench/make_catalogue.py" --n-arrays "$n" --seed "$seed" --out "$fasta"
  elif [ ! -s "$fasta" ]; then
    python3 "$simulator" --preset "$name" "${size[@]}" --seed "$seed" --out "${fasta%.fasta}" >/dev/null
  fi
  for method in $methods; do
    for threads in $thread_counts; do
      ok=1
      for side in before after; do
        binary=$before
        [ $side = after ] && binary=$after
        out=$data/$side-${preset/:/-n}-$method-$threads
        rm -f "$out".decomposed.fasta "$out".monomers.tsv "$out".lengths "$out".timings.tsv
        if ! "$binary" -i "$fasta" -o "$out" --method "$method" --threads "$threads" >/dev/null 2>"$out.log"; then
          echo "$preset $method $threads: $side run failed, see $out.log"
          ok=0
        fi
      done
      a=$data/before-${preset/:/-n}-$method-$threads
      b=$data/after-${preset/:/-n}-$method-$threads
      if [ $ok = 1 ]; then
        reordered=0
        for ext in decomposed.fasta monomers.tsv lengths timings.tsv; do
          if [ $ext = timings.tsv ]; then
            cmp -s <(strip_times "$a.$ext") <(strip_times "$b.$ext") && continue
          else
            cmp -s "$a.$ext" "$b.$ext" && continue
          fi
          if [ "$threads" != 1 ] && cmp -s <(canonical "$a.$ext" $ext) <(canonical "$b.$ext" $ext); then
            reordered=1
          else
            echo "$preset $method $threads: $ext differs"
            ok=0
          fi
        done
        [ $ok = 1 ] && [ $reordered = 1 ] &&
          echo "$preset $method $threads: same arrays; arrays with equal sort keys in another order"
      fi
      if [ $ok = 1 ]; then
        echo "$preset $method $threads: identical"
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
      fi
    done
  done
done
echo "$passed passed, $failed failed"
[ $failed = 0 ]
