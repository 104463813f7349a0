#!/usr/bin/env bash
# Replication under concurrent use for as long as asked (not in CI): a
# central database and two branches, writers on all three at once (a table
# keyed by RECNO and one keyed by a code; now and then a transaction held
# open across runs), every writer journaling what it commits inside its own
# transaction, the branches replicating in a loop. Every minute one
# interruption, in turn: a branch killed (SIGKILL) during a run, a branch
# killed between its download and its upload, the server killed while it
# receives a frame, while it applies a packet and while it builds one, a
# branch restored from a backup, a copy of the central database given number
# 4 with ReuseDatabase joining as a third branch. Then replication runs to the end
# and every replicated table is compared row by row, database against
# database and against the journals. Prints commits, journal operations,
# runs, interruptions, rows compared and differences.
#
#   bash scripts/rpl-stress.sh 600        # ten minutes of writing
#
# VANTIRO_RPL_SEED repeats a run; VANTIRO_RPL_INTERRUPTIONS sets how many
# interruptions (VANTIRO_RPL_FIRST_INTERRUPTION, 0-6, which comes first); the build folder is build/ unless
# VANTIRO_BUILD_DIR says otherwise (the test program must be built:
# ninja -C build tests/shell_rplconvergence_gui_test).
set -euo pipefail
seconds="${1:?usage: rpl-stress.sh SECONDS}"
case "$seconds" in
  '' | *[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;;
esac
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTIRO_BUILD_DIR:-$root/build}"
program="$build/tests/shell_rplconvergence_gui_test"
[ -x "$program" ] || { echo "missing $program: build it first" >&2; exit 2; }

source "$root/scripts/display.sh"
trap vantiro_stop_display EXIT
vantiro_start_display
export VANTIRO_REQUIRE_DISPLAY=1
export VANTIRO_RPL_STRESS_SECONDS="$seconds"
# The embedded engine's locks, apart from any other run.
work="$(mktemp -d "${TMPDIR:-/tmp}/vt-rplstress-XXXXXX")"
export TMPDIR="$work"
# The processes' figures (branch2.txt, branch3.txt, central.txt) stay in
# $VANTIRO_TEST_WORK/rplconvergence when it is set; a failed run keeps the
# databases in $work too.
status=0
"$program" --gtest_filter='RplConvergence.*' 2>&1 | iconv -f CP1252 -t UTF-8 || status=$?
if [ "$status" -eq 0 ]; then
  rm -rf "$work"
else
  echo "databases and server transcript kept in $work" >&2
fi
exit "$status"
