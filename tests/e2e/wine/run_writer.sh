#!/bin/bash
# The registry writer on the Win32 host under Wine, Japanese locale (code page
# 932): regwrite.exe stores every kind of value through the ANSI registry
# calls, and Wine's own reg and its saved user.reg judge what was stored.
# Console programs only, so no X display. One fresh prefix for all cases.
#
# Usage: run_writer.sh --regwrite regwrite.exe [--wine LOADER]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine_env.sh
. "$here/wine_env.sh"

regwrite="" wine_given=""
while [ $# -gt 0 ]; do
  case $1 in
    --regwrite) regwrite=$2; shift 2 ;;
    --wine) wine_given=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -f "$regwrite" ] || { echo "usage: $0 --regwrite EXE [--wine LOADER]" >&2; exit 2; }

wine=$(wine_env_find_loader "$wine_given")
wine_env_ensure_japanese_locale
trap wine_env_stop EXIT

# Nothing here opens a window.
unset DISPLAY
wine_env_start_prefix "$wine"
log="$WINE_ENV_WORK/wine.log"
cp "$regwrite" "$DRIVE_C/regwrite.exe"

failures=0
fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}

# Compares two texts line by line, order aside.
expect_lines() {
  local what=$1 expected=$2 actual=$3
  if [ "$(sort <<<"$expected")" != "$(sort <<<"$actual")" ]; then
    fail "$what differs (< expected, > actual):"
    diff <(sort <<<"$expected") <(sort <<<"$actual") >&2 || true
  fi
}

# Kept exists before the run (not volatile), with a text L that the writer
# replaces by a number; Fresh\Deep is made by the writer.
kept='Software\VelkoX\Kept'
fresh='Software\VelkoX\Fresh\Deep'
# Wine's reg has been seen to fail now and then on a loaded machine; this only
# lays out the fixture, so it may try again.
for attempt in 1 2 3; do
  "$wine" reg add "HKCU\\$kept" /v L /t REG_SZ /d old /f >>"$log" 2>&1 && break
  [ "$attempt" -lt 3 ] || fail "reg add $kept"
done

# name|kind|argument|reg query type and data|.reg data|user.reg data
# .reg files and user.reg show a REG_SZ as text only when it ends in exactly
# one NUL; user.reg spells every other NUL as \0 and non-ASCII as \x escapes.
table=(
  'S|String|C:\Save|REG_SZ|C:\Save|"C:\\Save"|"C:\\Save"'
  'J|String|セーブ|REG_SZ|セーブ|"セーブ"|"\x30bb\x30fc\x30d6"'
  'T|String|表示ソフト|REG_SZ|表示ソフト|"表示ソフト"|"\x8868\x793a\x30bd\x30d5\x30c8"'
  'E|String||REG_SZ||""|""'
  'N|Empty||REG_SZ||""|""'
  'I|Integer|-2|REG_DWORD|0xfffffffe|dword:fffffffe|dword:fffffffe'
  'L|Long|305419896|REG_DWORD|0x12345678|dword:12345678|dword:12345678'
  'B|Boolean|True|REG_DWORD|0xffffffff|dword:ffffffff|dword:ffffffff'
  'F|Boolean|False|REG_DWORD|0x0|dword:00000000|dword:00000000'
  'Y|Byte()|00ff7f80|REG_BINARY|00FF7F80|hex:00,ff,7f,80|hex:00,ff,7f,80'
  'D|Double|1.5|REG_SZ|1.5|"1.5"|"1.5"'
)

arguments=()
expected_out=""
query_expected=""
export_expected=""
userreg_expected=""
for row in "${table[@]}"; do
  IFS='|' read -r name kind argument type queried exported saved <<<"$row"
  for key in "$fresh" "$kept"; do
    arguments+=("$key" "$name" "$kind" "$argument")
    expected_out+="true"$'\n'
  done
  query_expected+="$name|$type|$queried"$'\n'
  export_expected+="\"$name\"=$exported"$'\n'
  userreg_expected+="\"$name\"=$saved"$'\n'
done
# Read back in the same process, from the key only this process has seen.
reads=('S|String:C:\Save' 'J|String:セーブ' 'E|String:' 'L|Double:305419896'
       'B|Double:-1' 'F|Double:0' 'I|Double:-2' 'Y|Byte():00ff7f80'
       'D|String:1.5')
for row in "${reads[@]}"; do
  arguments+=(--read "$fresh" "${row%%|*}")
  expected_out+="${row#*|}"$'\n'
done

# Output comes in code page 932.
status=0
out=$(cd "$WINEPREFIX/drive_c" && timeout 60 "$wine" regwrite.exe "${arguments[@]}" \
        2>>"$log" | iconv -f CP932 -t UTF-8) || status=$?
[ "$status" -eq 0 ] || fail "regwrite exit status $status"
expect_lines "regwrite's answers" "${expected_out%$'\n'}" "$out"

# reg query: types and the text as Wine shows it (code page 932, CRLF).
for key in "$fresh" "$kept"; do
  queried=$("$wine" reg query "HKCU\\$key" 2>>"$log" | iconv -f CP932 -t UTF-8 |
              tr -d '\r' | sed -n 's/^    //; s/    /|/gp')
  expect_lines "reg query $key" "${query_expected%$'\n'}" "$queried"
done

# reg export: UTF-16 with the types spelled out.
export_file="$WINEPREFIX/drive_c/fresh.reg"
"$wine" reg export "HKCU\\$fresh" 'C:\fresh.reg' /y >>"$log" 2>&1 ||
  fail "reg export $fresh"
exported=$(iconv -f UTF-16 -t UTF-8 "$export_file" | tr -d '\r' | grep '^"' || true)
expect_lines "reg export $fresh" "${export_expected%$'\n'}" "$exported"

# Stopping the server saves the registry; volatile keys are left out.
"$WINE_ENV_SERVER" -k >>"$log" 2>&1 || true
"$WINE_ENV_SERVER" -w >>"$log" 2>&1 || true
user_reg="$WINEPREFIX/user.reg"
saved=$(awk -v header='[Software\\\\VelkoX\\\\Kept]' '
  index($0, header) == 1 { inside = 1; next }
  inside && /^$/ { exit }
  inside && /^"/ { print }' "$user_reg")
expect_lines "user.reg $kept" "${userreg_expected%$'\n'}" "$saved"
if grep -qiF 'VelkoX\\Fresh' "$user_reg"; then
  fail "the volatile key $fresh was saved to user.reg"
fi

# A new server loads user.reg: the kept values come back, the volatile key
# does not.
"$WINE_ENV_SERVER" -p >>"$log" 2>&1
if "$wine" reg query "HKCU\\$fresh" >>"$log" 2>&1; then
  fail "$fresh outlived the server"
fi
"$wine" reg query "HKCU\\$kept" /v L 2>>"$log" | grep -q '0x12345678' ||
  fail "$kept lost its values across a restart"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; Wine output:" >&2
  tail -n 40 "$log" >&2 || true
  exit 1
fi
echo "registry writer under Wine: all checks passed"
