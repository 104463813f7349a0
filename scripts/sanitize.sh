#!/usr/bin/env bash
# Builds the program and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in a folder of their own (build-sanitize/) and
# runs the whole suite there as scripts/test.sh does. CI does not run this.
#
#   nice -n 19 scripts/sanitize.sh            build and run every test
#   nice -n 19 scripts/sanitize.sh -R REGEX   only the tests CTest selects
#
# VANTIRO_JOBS sets the parallel compiles and tests (default: all cores). The
# reports are in the output of the failing tests (CTest prints it) and in
# build-sanitize/Testing/Temporary/LastTest.log. The suppressions for code
# that is not ours are in scripts/sanitize/, each with the reason it is kept.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export VANTIRO_BUILD_DIR="${VANTIRO_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
supp="$root/scripts/sanitize"

if [ ! -f "$VANTIRO_BUILD_DIR/CMakeCache.txt" ]; then
  flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
  cmake -S "$root" -B "$VANTIRO_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
fi

# Any report fails the test it comes from. LeakSanitizer's scan of
# thread-local storage (use_tls) finds GCC 12's thread-local blocks of
# threads still running at exit and reports them as leaks; the blocks are
# freed by the runtime, so that scan is off.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=0:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="use_tls=0:suppressions=$supp/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

exec bash "$root/scripts/test.sh" "$@"
