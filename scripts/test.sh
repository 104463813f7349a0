#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite under CTest
# with a virtual display and a private Firebird server on 127.0.0.1. Arguments
# go to CTest (-R REGEX runs only those tests); VANTIRO_JOBS sets the parallel
# compiles and tests (default: all cores).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTIRO_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

# Test databases, locks and the screenshots the GUI tests keep as artefacts.
work="$build/test-work"
rm -rf "$work"
mkdir -p "$work"
export FIREBIRD_LOCK="$work/firebird-lock"
export VANTIRO_TEST_WORK="$work"
mkdir -p "$FIREBIRD_LOCK"

source "$root/scripts/display.sh"
cleanup() {
  if [ -x "$root/scripts/fbserver.sh" ] || [ -f "$root/scripts/fbserver.sh" ]; then
    bash "$root/scripts/fbserver.sh" stop >/dev/null 2>&1 || true
  fi
  bash "$root/scripts/cupsd.sh" stop >/dev/null 2>&1 || true
  vantiro_stop_display
}
trap cleanup EXIT
unset DISPLAY
# Window tests of different programs run side by side, each on a display of
# its own (VANTIRO_DISPLAYS of them; default: one for every two cores, at
# most four); the tests of one program still run one after the other.
displays="${VANTIRO_DISPLAYS:-$(( $(nproc) / 2 ))}"
[ "$displays" -lt 1 ] && displays=1
[ "$displays" -gt 4 ] && [ -z "${VANTIRO_DISPLAYS:-}" ] && displays=4
vantiro_start_test_displays "$displays" "$work/displays.json"
export VANTIRO_REQUIRE_DISPLAY=1
if [ -f "$root/scripts/fbserver.sh" ]; then
  eval "$(bash "$root/scripts/fbserver.sh" start)"
fi
# The printing tests talk to a private CUPS scheduler (exports CUPS_SERVER).
eval "$(bash "$root/scripts/cupsd.sh" start)"

cd "$build"
ctest --output-on-failure -j "${VANTIRO_JOBS:-$(nproc)}" --timeout 600 --resource-spec-file "$work/displays.json" "$@"
