#!/usr/bin/env bash
# Builds the grid's test programs with ThreadSanitizer in a folder of their
# own (build-tsan/) and runs them on a virtual display, one after the other.
# Any report ends the program it comes from with a failure. CI does not run
# this; the whole suite under AddressSanitizer is scripts/sanitize.sh.
#
#   nice -n 19 scripts/tsan-grid.sh              every grid test program
#   nice -n 19 scripts/tsan-grid.sh 'Grid*'      only the tests of that filter
#
# VANTIRO_TSAN_PROGRAMS (a regular expression) picks the programs by name.
# VANTIRO_JOBS sets the parallel compiles (default 4); VANTIRO_GRID_STRESS_ROUNDS
# lengthens the stress test. The suppressions (code that is not ours, which
# TSan cannot see the locking of) are in tests/grid/tsan.supp.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTIRO_TSAN_BUILD_DIR:-$root/build-tsan}"
filter="${1:-*}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  flags="-fsanitize=thread -fno-omit-frame-pointer"
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
fi
programs=()
for source in "$root"/tests/grid/*_test.cpp; do
  name="grid_$(basename "$source" .cpp)"
  [[ "$name" =~ ${VANTIRO_TSAN_PROGRAMS:-.} ]] && programs+=("$name")
done
cmake --build "$build" -j "${VANTIRO_JOBS:-4}" --target "${programs[@]}"

work="$build/test-work"
rm -rf "$work"
mkdir -p "$work/firebird-lock"
export FIREBIRD_LOCK="$work/firebird-lock" VANTIRO_TEST_WORK="$work"
source "$root/scripts/display.sh"
trap vantiro_stop_display EXIT
unset DISPLAY
vantiro_start_display

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/grid/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
failed=0
for program in "${programs[@]}"; do
  echo "== $program"
  # The embedded engine of the database tests holds more locks at once than
  # TSan's lock-order detector can follow (it stops on a CHECK of its own):
  # those programs run without it; races are still reported.
  extra=""
  case "$program" in *_db_*) extra=":detect_deadlocks=0" ;; esac
  if ! (cd "$work" && TSAN_OPTIONS="$TSAN_OPTIONS$extra" "$build/tests/$program" --gtest_filter="$filter"); then
    echo "FAILED: $program"
    failed=1
  fi
done
exit "$failed"
