#!/usr/bin/env bash
# A private CUPS scheduler on 127.0.0.1 for the printing tests. It has its own
# root folder, configuration, spool and port; the system service is never
# installed or touched. The scheduler comes from the cups-daemon package,
# downloaded with apt-get and only unpacked into the root folder.
#
#   scripts/cupsd.sh start   starts it (or finds it running) and prints
#                            export lines:  eval "$(scripts/cupsd.sh start)"
#   scripts/cupsd.sh stop    stops it
#   scripts/cupsd.sh status  exit status 0 while it runs
#
# Two queues: VantiroPPD (tests/fixtures/cups/test.ppd: A4, Letter, Legal with
# margins, duplex) and VantiroRaw (raw, no media list). Both go to the capture
# backend, which writes each job's copies, options and document to ROOT/out.
# VANTIRO_CUPSD_DIR chooses the root folder (default: a folder of this user
# under $TMPDIR). The scheduler must be started as root (it drops to lp).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
ROOT="${VANTIRO_CUPSD_DIR:-${TMPDIR:-/tmp}/vantiro-cupsd-$(id -u)}"
PKG="$ROOT/pkg"
PIDFILE="$ROOT/cupsd.pid"
PORTFILE="$ROOT/port"
FIXTURES="$here/../tests/fixtures/cups"

log() { echo "cupsd: $*" >&2; }

unpack_packages() {
  [ -x "$PKG/usr/sbin/cupsd" ] && [ -x "$PKG/usr/sbin/lpadmin" ] && return
  log "unpacking cups-daemon and cups-client into $PKG"
  local dl
  dl="$(mktemp -d)"
  (cd "$dl" && apt-get download cups-daemon cups-client >/dev/null 2>&1) || {
    apt-get update >/dev/null
    (cd "$dl" && apt-get download cups-daemon cups-client >/dev/null)
  }
  mkdir -p "$PKG"
  local deb
  for deb in "$dl"/*.deb; do dpkg-deb -x "$deb" "$PKG"; done
  rm -rf "$dl"
}

is_running() {
  [ -f "$PIDFILE" ] || return 1
  local pid
  pid="$(cat "$PIDFILE")"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  grep -q cupsd "/proc/$pid/cmdline" 2>/dev/null
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

print_exports() {
  echo "export CUPS_SERVER=127.0.0.1:$(cat "$PORTFILE")"
  echo "export VANTIRO_CUPS_OUT=$ROOT/out"
}

prepare_root() {
  mkdir -p "$ROOT"/{etc/ppd,spool/tmp,cache,state,log,out,serverbin/backend,serverbin/filter}
  chmod 755 "$ROOT"
  [ -f "$PORTFILE" ] || free_port >"$PORTFILE"
  local port
  port="$(cat "$PORTFILE")"
  cat >"$ROOT/etc/cupsd.conf" <<CONF
# private test scheduler: see scripts/cupsd.sh
Listen 127.0.0.1:$port
Listen $ROOT/cups.sock
Browsing No
LogLevel info
WebInterface No
DefaultAuthType None
MaxJobs 0
# Brazilian offices print on A4 (the scheduler would take Letter from the C locale).
DefaultPaperSize A4
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  cat >"$ROOT/etc/cups-files.conf" <<CONF
ServerRoot $ROOT/etc
RequestRoot $ROOT/spool
TempDir $ROOT/spool/tmp
CacheDir $ROOT/cache
StateDir $ROOT/state
AccessLog $ROOT/log/access_log
ErrorLog $ROOT/log/error_log
PageLog $ROOT/log/page_log
ServerBin $ROOT/serverbin
DataDir $PKG/usr/share/cups
FileDevice Yes
User lp
Group lp
SystemGroup root
Sandboxing Relaxed
CONF
  sed "s#@OUT@#$ROOT/out#" "$FIXTURES/capture" >"$ROOT/serverbin/backend/capture"
  chmod 755 "$ROOT/serverbin/backend/capture"
  local item
  for item in daemon notifier; do
    [ -e "$ROOT/serverbin/$item" ] || ln -s "$PKG/usr/lib/cups/$item" "$ROOT/serverbin/$item"
  done
  chown -R lp:lp "$ROOT/spool" "$ROOT/cache" "$ROOT/state" "$ROOT/out"
  chmod 777 "$ROOT/out"
}

wait_for_port() {
  local port i
  port="$(cat "$PORTFILE")"
  for i in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

add_queues() {
  local admin="$PKG/usr/sbin/lpadmin"
  export CUPS_SERVER="127.0.0.1:$(cat "$PORTFILE")"
  "$admin" -p VantiroPPD -E -v capture:/ -P "$FIXTURES/test.ppd" 2>/dev/null
  "$admin" -p VantiroRaw -E -v capture:/ -m raw 2>/dev/null
  "$admin" -d VantiroPPD
}

start() {
  if is_running; then
    print_exports
    return
  fi
  unpack_packages
  prepare_root
  setsid "$PKG/usr/sbin/cupsd" -f -c "$ROOT/etc/cupsd.conf" -s "$ROOT/etc/cups-files.conf" \
    </dev/null >"$ROOT/log/cupsd.out" 2>&1 &
  echo $! >"$PIDFILE"
  if ! wait_for_port; then
    log "the scheduler did not open its port; see $ROOT/log"
    stop
    exit 1
  fi
  add_queues
  print_exports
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

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) is_running ;;
  *)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
