#!/usr/bin/env bash
# Shows the start-up program's whole road on a local database:
#   1. installs what is missing and builds;
#   2. packs the test program that plays the application
#      (tests/fixtures/launched_app) as version 1.0.1 into the update folder
#      var/atualizacao, with build/vantiro-pack;
#   3. starts build/vantiro on the embedded Firebird engine with the data
#      folder var/dados as its first argument (the database is the file
#      var/dados/TOV_Software/Dados/Vantiro.bdt) and "/ATUALIZAR=" pointing at
#      the update folder.
# The first start creates the database after the master word is typed into
# the dialog "Banco de dados não encontrado"; without a display the program
# runs under Xvfb and the word is typed in for you. The program then brings
# the schema up to date, registers the workstation, stores and activates the
# version, extracts it into the private temporary folder, starts it with the
# same arguments and ends when it releases the semaphore. A summary follows.
# Arguments given here are passed on to the program. Ctrl+C ends the program
# (code 130); the display started here runs apart from the terminal's keys.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTIRO_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
if [ ! -x "$build/vantiro" ]; then
  echo "== Compilando o programa, as bibliotecas e todos os testes: a primeira vez leva cerca de"
  echo "   12 minutos numa máquina de 8 núcleos (as próximas, segundos)"
fi
bash "$root/scripts/build.sh"

var="$root/var"
data="$var/dados"
updates="$var/atualizacao"
database="$data/TOV_Software/Dados/Vantiro.bdt"
# Everything of this run stays under var/: the embedded engine's lock files
# and the program's configuration (var/config/Vantiro/Vantiro.conf).
export FIREBIRD_LOCK="$var/firebird-lock"
export XDG_CONFIG_HOME="$var/config"
mkdir -p "$FIREBIRD_LOCK" "$XDG_CONFIG_HOME" "$data"

echo "== Empacotando o programa de teste como versão 1.0.1 em $updates"
"$build/vantiro-pack" --program "$build/tests/launched_app" --version 1.0.1 --out "$updates"

source "$root/scripts/display.sh"
helper=""
cleanup() {
  [ -n "$helper" ] && kill "$helper" 2>/dev/null || true
  vantiro_stop_display
}
trap cleanup EXIT
vantiro_start_display

# Under a display of our own nobody can type: the master word of the
# configuration's default is typed into the dialog when it comes up.
if [ -n "$_vantiro_display_pids" ] && [ ! -f "$database" ]; then
  word="${VANTIRO_MASTER_WORD:-KESTREL WYND}"
  (
    for _ in $(seq 1 600); do
      w="$(xdotool search --onlyvisible --name "Banco de dados n" 2>/dev/null | head -1 || true)"
      if [ -n "$w" ]; then
        sleep 0.5
        xdotool windowactivate "$w" 2>/dev/null || true
        xdotool windowfocus --sync "$w" 2>/dev/null || true
        sleep 0.5
        echo "== Digitando a palavra-mestra na janela \"Banco de dados não encontrado\""
        xdotool type --delay 30 "$word"
        xdotool key Return
        exit 0
      fi
      sleep 0.1
    done
  ) &
  helper=$!
fi

if [ -f "$database" ]; then
  echo "== Iniciando build/vantiro (banco de dados existente: $database)"
else
  echo "== Iniciando build/vantiro: o banco de dados será criado em $database"
  echo "   (a procura pelo banco dura cerca de 10 segundos antes da pergunta da palavra-mestra)"
fi
set +e
"$build/vantiro" "$data" "/ATUALIZAR=$updates" "$@"
code=$?
set -e
echo "== build/vantiro terminou com o código $code"

if [ -f "$database" ] && command -v isql-fb >/dev/null 2>&1; then
  echo "== Versões guardadas na tabela Sistema (CAD_ATI = S: a versão ativa)"
  printf "SELECT CAD_VER, CAD_COD, CAD_ATI, CAD_SIS FROM Sistema;\nSELECT COUNT(*) AS ESTACOES_ABERTAS FROM Estacoes;\n" |
    isql-fb -q -user SYSDBA "$database" 2>&1 | sed '/^$/d'
fi
echo "== Configuração: $XDG_CONFIG_HOME/Vantiro/Vantiro.conf"
echo "== Programa extraído: ${TMPDIR:-/tmp}/vantiro-$(id -u)/"
ls -l "${TMPDIR:-/tmp}/vantiro-$(id -u)/" 2>/dev/null | grep Vantiro || true
exit "$code"
