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

# clang reads sources as UTF-8 and has no -fexec-charset for code pages, so
# the harnesses are built from a copy of the tree converted to Windows-1252:
# literals then hold the same bytes as in the product.
src="$build/src"
mkdir -p "$src"
(cd "$root" && find . -path ./.git -prune -o -path './build*' -prune -o -type f -print) | while read -r f; do
  out="$src/${f#./}"
  [ -f "$out" ] && [ "$out" -nt "$root/$f" ] && continue
  mkdir -p "$(dirname "$out")"
  case "$f" in
    *.cpp|*.h|*.l|*.y|*.ll|*.yy)
      iconv -f UTF-8 -t CP1252 "$root/$f" >"$out" 2>/dev/null || cp "$root/$f" "$out" ;;
    *) cp "$root/$f" "$out" ;;
  esac
done
obj="$build/obj"
if [ ! -f "$obj/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$src" -B "$obj" -G Ninja -DVANTIRO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$obj" --target fuzzers -j "$(nproc)"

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
  "$obj/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" || status=1
done
exit $status
