#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz in a separate clang
# configuration (build-fuzz/) and runs each for a bounded time.
#
#   scripts/fuzz.sh                 every harness, FUZZ_SECONDS each (default 60)
#   scripts/fuzz.sh NAME [NAME...]  only those harnesses (e.g. update_files_fuzz)
#
# Corpora grow in build-fuzz/corpus/<name>, seeded from tests/fuzz/corpus/<name>
# when that folder exists; crashes are written to build-fuzz/crashes/<name>/.
# CI does not run this.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTIRO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"

VANTIRO_EXTRA_PACKAGES="clang libclang-rt-14-dev ${VANTIRO_EXTRA_PACKAGES:-}" bash "$root/scripts/install-deps.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DVANTIRO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target fuzzers -j "$(nproc)"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$root"/tests/fuzz/*_fuzz.cpp; do
    names+=("$(basename "$f" .cpp)")
  done
fi

status=0
for name in "${names[@]}"; do
  corpus="$build/corpus/$name"
  crashes="$build/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  seeds=()
  [ -d "$root/tests/fuzz/corpus/$name" ] && seeds=("$root/tests/fuzz/corpus/$name")
  echo "== $name: $seconds s"
  "$build/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" || status=1
done
exit $status
