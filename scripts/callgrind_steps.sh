#!/usr/bin/env bash
# Instructions per step of a benchmark program: runs it under callgrind and
# prints, for each step the program marks (bench::StepBegins/StepEnds), the
# instructions it took; a program the bench starts (the baseline child) is
# followed too and counted whole. Usage:
#   scripts/callgrind_steps.sh OUTDIR build/bench/grid_bench --fill-only
# The dumps stay in OUTDIR for callgrind_annotate.
set -euo pipefail
out=$1
shift
mkdir -p "$out"
rm -f "$out"/cg.*
valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$out/cg.%p" "$@" >"$out/stdout" 2>"$out/valgrind.log" || {
  echo "the program failed; see $out/valgrind.log" >&2
  exit 1
}
for f in "$out"/cg.*; do
  cmd=$(sed -n 's/^cmd: *//p' "$f" | head -1)
  trigger=$(sed -n 's/^desc: Trigger: //p' "$f" | head -1)
  total=$(sed -n 's/^summary: //p;s/^totals: //p' "$f" | head -1)
  case "$trigger" in
  "Client Request: "*) name=${trigger#Client Request: } ;;
  *) name="whole run of $(basename "${cmd%% *}")" ;;
  esac
  printf '%-32s %15s  %s\n' "$name" "$total" "$(basename "$f")"
done
