# Shared by the whole-run benchmark scripts (sourced, with `root` set to the repository):
# the release build they measure and the benchmark data they run on.

# Builds build/release/quorvane (and installs what it needs) when it is missing.
build_release_if_missing() {
  [ -x "$root/build/release/quorvane" ] && return
  "$root/scripts/bootstrap"
  cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build/release" -j "$(nproc)" --target quorvane >/dev/null
}

# Writes FASTA $1 with generator $2 and its arguments unless an up-to-date file is there.
generate() {
  local fasta=$1 generator=$2
  shift 2
  [ -s "$fasta" ] && [ "$fasta" -nt "$generator" ] && return
  echo "generating $fasta" >&2
  python3 "$generator" "$@" --out "$fasta.part"
  mv "$fasta.part" "$fasta"
}
