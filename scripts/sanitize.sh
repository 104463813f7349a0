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
# build-sanitize/Testing/Temporary/LastTest.log, which also keeps, for every
# test, the leak suppressions that matched. The suppressions for code that
# is not ours are in scripts/sanitize/, each with the stack it is kept for.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
supp="$root/scripts/sanitize"

# The sanitizers (as -fsanitize= lists them), their build folder and their
# run-time options.
sanitizers="address,undefined"
export VANTIRO_BUILD_DIR="${VANTIRO_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
# Any report fails the test it comes from.
# Initialization order: a static initializer that reads a global of a file
# whose initializers have not run yet is reported. The strict form
# (strict_init_order=1) also reports reads of globals whose file is already
# initialized or which are constant-initialised, which is how the registries
# of self-registering entries (a list head set before any code runs, each
# entry linked by its own constructor) are built; it is left off.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=0:check_initialization_order=1:strict_init_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# LeakSanitizer counts what thread-local storage points to as reachable
# (use_tls=1, stated here because it matters): blocks libraries keep per
# thread (libcups' per-thread state, glibc's dlerror() text) are not leaks.
# The thread-local blocks of libraries loaded with dlopen are not tracked
# apart (intercept_tls_get_addr=0). To find where such a block begins and
# ends, the runtime of GCC 12 guesses: a block 16 bytes past a page boundary
# is taken for one glibc 2.19-2.24 mapped with a 16-byte header, and those
# bytes are read as its bounds. Since glibc 2.25 the blocks come from malloc:
# the bytes are the allocator's own header, and the leak check at exit scans
# a range that does not exist and dies, after the test passed ("Tracer caught
# signal 11" in ScanRangeForPointers). Seen: the embedded Firebird engine's
# plug-in (libEngine12.so) got its block at 0x604000010010, and the check
# scanned "DTLS 25 at 0x57b-0x280000167d". Untracked, these blocks are heap
# blocks like any other and what they point to still counts as reachable
# (tried: a block kept only in such a library's thread-local variable, by a
# thread still running at exit, is not reported; one dropped is).
export LSAN_OPTIONS="use_tls=1:intercept_tls_get_addr=0:suppressions=$supp/lsan.supp:print_suppressions=1${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# Configured here (scripts/build.sh, called by scripts/test.sh, keeps a
# configured folder as it is).
bash "$root/scripts/install-deps.sh"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$VANTIRO_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTIRO_SANITIZE="$sanitizers" "${launcher[@]}" >/dev/null

exec bash "$root/scripts/test.sh" "$@"
