#!/usr/bin/env bash
# Runs the grid's stress test (workers filling and changing a grid while the
# GUI sorts, replaces editors, edits and deletes lines) for longer than CTest
# does, on a virtual display.
#
#   scripts/grid-stress.sh [rounds]     default 5000 rounds (CTest runs 800)
#
# VANTIRO_BUILD_DIR chooses the build (default build/; a sanitizer build such
# as build-tsan/ works the same).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTIRO_BUILD_DIR:-$root/build}"
export VANTIRO_GRID_STRESS_ROUNDS="${1:-5000}"
cmake --build "$build" -j "${VANTIRO_JOBS:-4}" --target grid_gridthreads_gui_test
source "$root/scripts/display.sh"
trap vantiro_stop_display EXIT
unset DISPLAY
vantiro_start_display
"$build/tests/grid_gridthreads_gui_test" --gtest_filter='*WorkersFill*'
