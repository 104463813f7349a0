#!/usr/bin/env bash
# Replication held against the model of its rule for as long as asked (not
# in CI): random seeds of generated operations over a central database and
# two branches (tests/database/rplmodel_test.cpp; restores, copies, key
# changes tried, code generators as an older version left them, rows near
# the packet limit, packets of several sizes). Every applied entry's decision
# is held to the model's own statement of the rule, and each seed run to the
# end is compared row by row with the model. A seed that ends otherwise is
# reduced to a short case and printed. Prints seeds, operations, runs, seeds
# with a difference, the entries checked, the key changes refused and the
# cells of the receiver's rule the runs reached.
#
#   bash scripts/rpl-model.sh 10          # ten minutes
#
# VANTIRO_RPLMODEL_SEED=n repeats one seed (minutes are then ignored);
# VANTIRO_RPLMODEL_OPS sets the operations per seed (40);
# VANTIRO_RPLMODEL_RECNO_ONLY=1 writes only the table keyed by RECNO;
# VANTIRO_RPLMODEL_LEAVE_OUT=code,held leaves those operation kinds out (their
# names are in the test: runs that only upload "send", key changes tried
# "keychange", restores after writes of each shape "shapes", old code
# generators "oldgen", rows near the packet limit "large");
# VANTIRO_RPLMODEL_VERBOSE=1 prints every seed's operations. The build folder
# is build/ unless VANTIRO_BUILD_DIR says otherwise (the test program must be
# built: ninja -C build tests/database_rplmodel_test).
set -euo pipefail
minutes="${1:?usage: rpl-model.sh MINUTES}"
case "$minutes" in
  '' | *[!0-9]*) echo "MINUTES must be a whole number" >&2; exit 2 ;;
esac
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTIRO_BUILD_DIR:-$root/build}"
program="$build/tests/database_rplmodel_test"
[ -x "$program" ] || { echo "missing $program: build it first" >&2; exit 2; }

# The embedded engine's locks and the databases, apart from any other run.
work="$(mktemp -d "${TMPDIR:-/tmp}/vt-rplmodel-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
export VANTIRO_RPLMODEL_SECONDS=$((minutes * 60))
[ "$minutes" -gt 0 ] || export VANTIRO_RPLMODEL_SECONDS=1
status=0
"$program" --gtest_filter='RplModel.RandomSeedsForAWhile' 2>&1 | iconv -f CP1252 -t UTF-8 || status=$?
exit "$status"
