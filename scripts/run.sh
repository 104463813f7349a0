#!/usr/bin/env bash
# Installs what is missing, builds, and runs the start-up program against a
# local database on the embedded Firebird engine (data under var/ of the
# checkout). Arguments are passed to the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

# The embedded engine: a private lock folder; the database lives under var/.
export FIREBIRD_LOCK="$root/var/firebird-lock"
mkdir -p "$FIREBIRD_LOCK" "$root/var"

source "$root/scripts/display.sh"
vantiro_start_display
trap vantiro_stop_display EXIT
"$root/build/vantiro" "$@"
