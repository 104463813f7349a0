#!/usr/bin/env bash
# Configures and builds the program and the tests in build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTIRO_BUILD_DIR:-$root/build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VANTIRO_BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$build" -j "${VANTIRO_JOBS:-$(nproc)}"
