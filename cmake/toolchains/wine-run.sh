#!/bin/sh
# Runs one cross-built test program under Wine: the emulator of the mingw-w64
# toolchains. Usage: wine-run.sh PREFIX LOADER PROGRAM [ARGS...]
#
# Wine's server and its background processes inherit the output of the
# program that starts them and keep it open for a few seconds after it ends,
# which ctest waits out for every test. So the server and those processes
# are started here first, detached from our output; they end on their own
# once no program has used them for a while.
set -e
prefix=$1
loader=$2
shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server="$(dirname "$loader")/wineserver"
[ -x "$server" ] || server=wineserver
if "$server" -p15 </dev/null >/dev/null 2>&1; then
  # A fresh server: bring the prefix up (creating it the first time).
  "$loader" wineboot </dev/null >/dev/null 2>&1 || true
fi
exec "$loader" "$@"
