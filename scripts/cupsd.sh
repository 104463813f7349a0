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
# A test that needs a scheduler of its own settings starts a second one in a
# root of its own, with VANTIRO_CUPSD_PKG naming the unpacked packages of the
# first (nothing is downloaded again) and VANTIRO_CUPSD_CONF holding extra
# lines for its cupsd.conf.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
ROOT="${VANTIRO_CUPSD_DIR:-${TMPDIR:-/tmp}/vantiro-cupsd-$(id -u)}"
PKG="${VANTIRO_CUPSD_PKG:-$ROOT/pkg}"
PIDFILE="$ROOT/cupsd.pid"
PORTFILE="$ROOT/port"
FIXTURES="$here/../tests/fixtures/cups"
SERVER_PROCESS=cupsd
# shellcheck source=scripts/lib-server.sh
source "$here/lib-server.sh"

log() { echo "cupsd: $*" >&2; }

unpack_packages() {
  [ -x "$PKG/usr/sbin/cupsd" ] && [ -x "$PKG/usr/sbin/lpadmin" ] && return
  log "unpacking cups-daemon and cups-client into $PKG"
  local dl
  dl="$(mktemp -d)"
  download_debs "$dl" cups-daemon cups-client
  mkdir -p "$PKG"
  local deb
  for deb in "$dl"/*.deb; do dpkg-deb -x "$deb" "$PKG"; done
  rm -rf "$dl"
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
${VANTIRO_CUPSD_CONF:-}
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

server_main "$@"
