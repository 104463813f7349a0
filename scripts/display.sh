#!/usr/bin/env bash
# Sourced: makes sure a display exists. Without one it starts Xvfb with a
# window manager (windows only get the keyboard focus under one) and exports
# DISPLAY; vantiro_stop_display ends what was started here. Both run in a
# session of their own: Ctrl+C in the terminal reaches the program, not the
# display it draws on.
_vantiro_xvfb_pid=""
_vantiro_wm_pid=""

vantiro_start_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local n
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      break
    fi
  done
  echo "Sem tela: usando Xvfb na tela :$n"
  setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
  _vantiro_xvfb_pid=$!
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  setsid openbox >/dev/null 2>&1 </dev/null &
  _vantiro_wm_pid=$!
  sleep 0.5
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
}

vantiro_stop_display() {
  [ -n "$_vantiro_wm_pid" ] && kill "$_vantiro_wm_pid" 2>/dev/null || true
  [ -n "$_vantiro_xvfb_pid" ] && kill "$_vantiro_xvfb_pid" 2>/dev/null || true
  _vantiro_wm_pid=""
  _vantiro_xvfb_pid=""
}
