#!/usr/bin/env bash
# Sourced: makes sure a display exists. Without one it starts Xvfb with a
# window manager (windows only get the keyboard focus under one) and exports
# DISPLAY; vantiro_stop_display ends what was started here. Both run in a
# session of their own: Ctrl+C in the terminal reaches the program, not the
# display it draws on. vantiro_start_test_displays starts several, one per
# window test running at a time.
_vantiro_display_pids=""
_vantiro_next_display=90

# Starts Xvfb and a window manager on the next free display number and
# prints that number.
_vantiro_new_display() {
  local n
  for n in $(seq "$_vantiro_next_display" 199); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      break
    fi
  done
  _vantiro_next_display=$((n + 1))
  setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
  _vantiro_display_pids="$_vantiro_display_pids $!"
  local i
  for i in $(seq 1 100); do
    DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  DISPLAY=":$n" setsid openbox >/dev/null 2>&1 </dev/null &
  _vantiro_display_pids="$_vantiro_display_pids $!"
  _vantiro_last_display=$n
}

vantiro_start_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  _vantiro_new_display
  echo "Sem tela: usando Xvfb na tela :$_vantiro_last_display"
  export DISPLAY=":$_vantiro_last_display"
  sleep 0.5
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
}

# vantiro_start_test_displays COUNT SPEC_FILE: COUNT displays of our own,
# the first one exported as DISPLAY, all of them written to SPEC_FILE as
# CTest's "display" resource (a window test is given one and keeps the
# keyboard focus of that display to itself).
vantiro_start_test_displays() {
  local count=$1 spec=$2 i ids=""
  for i in $(seq 1 "$count"); do
    _vantiro_new_display
    [ "$i" = 1 ] && export DISPLAY=":$_vantiro_last_display"
    ids="$ids${ids:+,}{\"id\":\"$_vantiro_last_display\",\"slots\":1}"
  done
  sleep 0.5
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  printf '{"version":{"major":1,"minor":0},"local":[{"display":[%s]}]}\n' "$ids" >"$spec"
  echo "Telas de teste: $count (Xvfb), a primeira :${DISPLAY#:}"
}

vantiro_stop_display() {
  local pid
  for pid in $_vantiro_display_pids; do
    kill "$pid" 2>/dev/null || true
  done
  _vantiro_display_pids=""
}
