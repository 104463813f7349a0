#!/usr/bin/env bash
# A private Firebird 3 server on 127.0.0.1 for the tests that need a real
# network path (two attachments in two processes, record locks between them,
# CREATE USER). It has its own root folder, firebird.conf, security database,
# lock folder and SYSDBA password; the system instance is never touched.
#
#   scripts/fbserver.sh start   starts it (or finds it running) and prints
#                               export lines:  eval "$(scripts/fbserver.sh start)"
#   scripts/fbserver.sh stop    stops it
#   scripts/fbserver.sh status  exit status 0 while it runs
#
# VANTIRO_FBSERVER_DIR chooses the root folder (default: a folder of this user
# under $TMPDIR). The server binary is taken from the system when the
# firebird3.0-server package is installed; otherwise the package is downloaded
# with apt-get and only unpacked into the root folder, so that its maintainer
# scripts never create or start the system instance.
set -euo pipefail

ROOT="${VANTIRO_FBSERVER_DIR:-${TMPDIR:-/tmp}/vantiro-fbserver-$(id -u)}"
FB_SYSTEM_ROOT=/usr/lib/x86_64-linux-gnu/firebird/3.0
PIDFILE="$ROOT/firebird.pid"
PORTFILE="$ROOT/port"
PASSFILE="$ROOT/sysdba.password"
SERVER_PROCESS=firebird
# shellcheck source=scripts/lib-server.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib-server.sh"

log() { echo "fbserver: $*" >&2; }

find_server_binary() {
  if [ -x /usr/sbin/firebird ]; then
    echo /usr/sbin/firebird
    return
  fi
  local unpacked="$ROOT/pkg/usr/sbin/firebird"
  if [ ! -x "$unpacked" ]; then
    log "unpacking firebird3.0-server into $ROOT/pkg (not installed)"
    local dl
    dl="$(mktemp -d)"
    download_debs "$dl" firebird3.0-server
    dpkg-deb -x "$dl"/firebird3.0-server_*.deb "$ROOT/pkg"
    rm -rf "$dl"
  fi
  echo "$unpacked"
}

print_exports() {
  echo "export VANTIRO_TEST_FBSERVER=127.0.0.1/$(cat "$PORTFILE")"
  echo "export VANTIRO_TEST_FBPASSWORD=$(cat "$PASSFILE")"
  echo "export VANTIRO_TEST_FBDIR=$ROOT/data"
}

prepare_root() {
  mkdir -p "$ROOT" "$ROOT/lock" "$ROOT/data"
  chmod 700 "$ROOT"
  local item
  for item in firebird.msg plugins lib UDF; do
    [ -e "$ROOT/$item" ] || ln -s "$FB_SYSTEM_ROOT/$item" "$ROOT/$item"
  done
  [ -f "$ROOT/plugins.conf" ] || cp "$FB_SYSTEM_ROOT/plugins.conf" "$ROOT/plugins.conf"
  # ISO8859_1 and PT_BR live in the intl module; the engine does not find it
  # through a linked folder, so the module and its configuration are copied.
  [ -L "$ROOT/intl" ] && rm "$ROOT/intl"
  mkdir -p "$ROOT/intl"
  [ -f "$ROOT/intl/libfbintl.so" ] || cp "$FB_SYSTEM_ROOT/intl/libfbintl.so" "$ROOT/intl/"
  [ -f "$ROOT/intl/fbintl.conf" ] || cp -L "$FB_SYSTEM_ROOT/intl/fbintl.conf" "$ROOT/intl/"
  [ -f "$ROOT/databases.conf" ] || : >"$ROOT/databases.conf"
  [ -f "$PORTFILE" ] || free_port >"$PORTFILE"
  cat >"$ROOT/firebird.conf" <<EOF
# private test server: see scripts/fbserver.sh
RemoteServicePort = $(cat "$PORTFILE")
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $ROOT/security3.fdb
ServerMode = Super
AuthServer = Srp
AuthClient = Srp, Legacy_Auth
UserManager = Srp
WireCrypt = Enabled
UdfAccess = None
DatabaseAccess = Full
EOF
  if [ ! -f "$ROOT/security3.fdb" ]; then
    [ -f "$PASSFILE" ] || (umask 077; head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$PASSFILE")
    chmod 600 "$PASSFILE"
    # Created through the embedded engine: the new file is its own security
    # database, so the first SYSDBA account can be made in it.
    FIREBIRD="$ROOT" FIREBIRD_LOCK="$ROOT/lock" isql-fb -q -user SYSDBA >/dev/null <<EOF
CREATE DATABASE '$ROOT/security3.fdb';
CREATE USER SYSDBA PASSWORD '$(cat "$PASSFILE")' USING PLUGIN Srp;
COMMIT;
EOF
  fi
}

start() {
  if is_running; then
    print_exports
    return
  fi
  prepare_root
  local bin
  bin="$(find_server_binary)"
  FIREBIRD="$ROOT" FIREBIRD_LOCK="$ROOT/lock" setsid "$bin" </dev/null >"$ROOT/server.log" 2>&1 &
  echo $! >"$PIDFILE"
  if ! wait_for_port; then
    log "the server did not open its port; see $ROOT/server.log"
    stop
    exit 1
  fi
  print_exports
}

server_main "$@"
