#!/usr/bin/env bash
# Seconds from the start of build/vantiro (and from the start of the program
# it starts) to the first window of the customers sample, started as a stored
# version on an embedded database, with the update server of the tests
# (tests/fixtures/update_server.py) in each mode:
#
#   bash bench/startup_window.sh BUILD_DIR TAG MODE...
#     MODE: none (no update server), uptodate (answers the stored version),
#           silent (takes the connection, never answers),
#           slow (a newer version, its 1.1 MB package at 2 KB/s)
#
# Run it for two build folders (a baseline and a change) with the same modes
# one after the other: the lines printed compare them. Needs a display with a
# window manager in DISPLAY (scripts/display.sh). The first run of a TAG
# creates its database (the master word is typed in) and the sample's table;
# its files stay in $VANTIRO_BENCH_WORK/TAG (default /tmp/vantiro-startup-window).
set -uo pipefail
build="$1"; tag="$2"; shift 2
src="$(cd "$(dirname "$0")/.." && pwd)"
W="${VANTIRO_BENCH_WORK:-/tmp/vantiro-startup-window}/$tag"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
export FIREBIRD_LOCK="$W/lock" XDG_CONFIG_HOME="$W/config" TMPDIR="$W/tmp"
data="$W/dados"
now() { date +%s.%N; }
win() { xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vxF -f <(printf '%s\n' ${stale:-none}) | head -1; }
typeinto() { local w=$1; xdotool windowactivate --sync "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null; sleep 0.4; xdotool type --delay 20 "KESTREL WYND"; xdotool key Return; }
if [ ! -f "$data/TOV_Software/Dados/Vantiro.bdt" ]; then
  rm -rf "$W"; mkdir -p "$W/lock" "$W/config" "$W/tmp" "$data"
  strip -o "$W/vantiro-clientes" "$build/vantiro-clientes"
  "$build/vantiro-pack" --new-key "$W/maker.key" > "$W/key.txt"
  grep -E '^[0-9a-f]{64}$' "$W/key.txt" > "$W/pub.txt"
  "$build/vantiro-pack" --program "$W/vantiro-clientes" --version 1.0.2 --out "$W/atualizacao" >/dev/null
  "$build/vantiro-pack" --program "$W/vantiro-clientes" --version 1.0.2 --out "$W/web/Atualizacoes-Software" --sign-key "$W/maker.key" >/dev/null
  # a newer version for the slow download
  head -c 1000 /dev/urandom > "$W/big.bin"; cat "$W/vantiro-clientes" "$W/big.bin" > "$W/vantiro-clientes-103"; chmod +x "$W/vantiro-clientes-103"
  "$build/vantiro-pack" --program "$W/vantiro-clientes-103" --version 1.0.3 --out "$W/web103/Atualizacoes-Software" --sign-key "$W/maker.key" >/dev/null
  ls -la "$W/web103/Atualizacoes-Software"
  "$build/vantiro" "$data" "/ATUALIZAR=$W/atualizacao" > "$W/first.log" 2>&1 &
  lp=$!
  for i in $(seq 1 900); do
    w=$(win "Banco de dados n"); [ -n "$w" ] && { typeinto "$w"; break; }; sleep 0.1; done
  for i in $(seq 1 1200); do
    w=$(win "Tabela n|Gerador n|ndice n"); [ -n "$w" ] && { typeinto "$w"; sleep 1; continue; }
    w=$(win "Clientes - exemplo Vantiro"); [ -n "$w" ] && break; sleep 0.1; done
  echo "first start window: ${w:-none}"
  sleep 1; pkill -TERM -f "$W/tmp/vantiro-.*/Vantiro_1_0_2.exe" ; wait $lp; sleep 1
fi
pub=$(cat "$W/pub.txt")
for mode in "$@"; do
  srv=""; : > "$W/server.log"; rm -f "$W/port"
  case $mode in
    none) printf 'Servidor=%s\n' "$data" > "$XDG_CONFIG_HOME/Vantiro/Vantiro.conf";;
    uptodate) python3 $src/tests/fixtures/update_server.py --port-file "$W/port" --folder "$W/web" --log "$W/server.log" & srv=$!;;
    silent) python3 $src/tests/fixtures/update_server.py --port-file "$W/port" --log "$W/server.log" --silent & srv=$!;;
    slow) python3 $src/tests/fixtures/update_server.py --port-file "$W/port" --folder "$W/web103" --log "$W/server.log" --rate 2000 & srv=$!;;
  esac
  if [ -n "$srv" ]; then
    for i in $(seq 1 100); do [ -f "$W/port" ] && break; sleep 0.05; done
    printf 'Servidor=%s\n[Update]\nServer=127.0.0.1:%s\nPublicKey=%s\n' "$data" "$(cat $W/port)" "$pub" > "$XDG_CONFIG_HOME/Vantiro/Vantiro.conf"
  fi
  stale=$(xdotool search --name "Clientes - exemplo Vantiro" 2>/dev/null | tr '\n' ' ')
  off=$(python3 -c 'import time; print(time.time() - time.monotonic())')
  rm -f "$W/times"
  t0=$(now)
  VANTIRO_STARTUP_TIMES="$W/times" "$build/vantiro" "$data" > "$W/run-$mode.log" 2>&1 &
  lp=$!
  w=""
  for i in $(seq 1 20000); do
    w=$(win "Clientes - exemplo Vantiro"); [ -n "$w" ] && break
    b=$(win "TOV Software"); if [ -n "$b" ]; then echo "  box seen"; w="box"; break; fi
    kill -0 $lp 2>/dev/null || { pgrep -f "$W/tmp/vantiro-.*/Vantiro_" >/dev/null || break; }
    sleep 0.02; done
  t1=$(now)
  spawn=$(awk '$1=="spawn"{print $2}' "$W/times")
  sp=$(python3 -c "print($spawn/1e9 + $off)")
  printf '%s %-9s window %.2f s after build/vantiro started, %.2f s after the sample was started (%s)\n' "$tag" "$mode" "$(echo "$t1 - $t0" | bc)" "$(echo "$t1 - $sp" | bc)" "${w:-none}"
  pkill -TERM -f "$W/tmp/vantiro-.*/Vantiro_" ; wait $lp; echo "  loader code $?"
  for i in $(seq 1 300); do pgrep -f "$W/tmp/vantiro-.*/Vantiro_" >/dev/null || break; sleep 0.1; done
  for i in $(seq 1 100); do [ -z "$(win 'Clientes - exemplo Vantiro')" ] && break; sleep 0.1; done
  [ -n "$srv" ] && { kill $srv; wait $srv 2>/dev/null; echo "  requests: $(tr '\n' ' ' < $W/server.log)"; }
  ls "$TMPDIR"/vantiro-*/ 2>/dev/null | tr '\n' ' '; echo
done
