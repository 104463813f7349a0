# Shell functions shared by the private test servers (fbserver.sh, cupsd.sh).
# The script that sources this file sets PIDFILE, PORTFILE and SERVER_PROCESS
# (a word of the server's command line) and defines start and print_exports.

is_running() {
  [ -f "$PIDFILE" ] || return 1
  local pid
  pid="$(cat "$PIDFILE")"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  # the pid must still be our server, not a recycled number
  grep -q "$SERVER_PROCESS" "/proc/$pid/cmdline" 2>/dev/null
}

free_port() {
  if command -v python3 >/dev/null 2>&1; then
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
    return
  fi
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# Waits while the server just started (its pid in PIDFILE) is alive and has
# not opened its port yet. The bound is in time, not in tries, and generous:
# started from a run under nice on a busy machine, the server gets so little
# of the processor that its start takes tens of seconds, while these tries
# cost almost none and would all be spent first. A server that exits is not
# waited for.
wait_for_port() {
  local port pid deadline
  port="$(cat "$PORTFILE")"
  pid="$(cat "$PIDFILE")"
  deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    # Exited: gone, or a zombie until this script ends.
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] && return 1
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

stop() {
  if is_running; then
    local pid i
    pid="$(cat "$PIDFILE")"
    kill "$pid"
    for i in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
  fi
  rm -f "$PIDFILE"
}

# download_debs DIR PACKAGE...: the packages' .deb files into DIR, refreshing
# the package lists once when they are stale.
download_debs() {
  local dir="$1"
  shift
  (cd "$dir" && apt-get download "$@" >/dev/null 2>&1) || {
    apt-get update >/dev/null
    (cd "$dir" && apt-get download "$@" >/dev/null)
  }
}

server_main() {
  case "${1:-}" in
    start) start ;;
    stop) stop ;;
    status) is_running ;;
    *)
      echo "usage: $0 start|stop|status" >&2
      exit 2
      ;;
  esac
}
