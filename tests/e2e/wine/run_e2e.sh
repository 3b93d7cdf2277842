#!/bin/bash
# VelkoX.exe end to end under Wine, on a virtual X display. One prefix serves
# every case; each case sets the registry with Wine's own `reg`, lays out the
# files, lets the robot run the program, and compares the robot's log, the
# exit status and the file bytes.
#
# --code-page 932 (the default): a Japanese prefix, every case. 1252: a
# Western prefix, only the folders named outside its code page.
#
# Usage: run_e2e.sh --velkox VelkoX.exe --robot robot.exe [--wine LOADER]
#                   [--code-page 932|1252]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine_env.sh
. "$here/wine_env.sh"

velkox="" robot="" wine_given="" code_page=932
while [ $# -gt 0 ]; do
  case $1 in
    --velkox) velkox=$2; shift 2 ;;
    --robot) robot=$2; shift 2 ;;
    --wine) wine_given=$2; shift 2 ;;
    --code-page) code_page=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
case $code_page in
  932) locale=ja_JP.UTF-8 ;;
  1252) locale=C.UTF-8 ;;
  *) locale="" ;;
esac
[ -f "$velkox" ] && [ -f "$robot" ] && [ -n "$locale" ] ||
  { echo "usage: $0 --velkox EXE --robot EXE [--wine LOADER] [--code-page 932|1252]" >&2; exit 2; }

wine=$(wine_env_find_loader "$wine_given")
wine_env_ensure_japanese_locale
trap wine_env_stop EXIT
wine_env_start "$wine" "$locale"
# The cases below mean nothing in another code page.
actual_code_page=$(wine_env_code_page "$wine")
[ "$actual_code_page" = "$code_page" ] ||
  { echo "the prefix's code page is ${actual_code_page:-unknown}, not $code_page" >&2; exit 1; }

base="$DRIVE_C/velkox"
mkdir -p "$base/bin" "$base/logs"
cp "$velkox" "$base/bin/VelkoX.exe"
cp "$robot" "$base/bin/robot.exe"
key='HKCU\Software\QUORINDALE\VELKO'

failures=0
current=""

fail() {
  echo "FAIL [$current] $*" >&2
  failures=$((failures + 1))
}

reg_quiet() { "$wine" reg "$@" >>"$WINE_ENV_WORK/wine.log" 2>&1; }

set_save_dir() {
  reg_quiet add "$key" /v SaveDir /t REG_SZ /d "$1" /f
}

# Bytes 0..n-1 of a fixed pattern that holds no run of 0xFF.
make_save() {
  local path=$1 size=$2 i byte out=""
  for ((i = 0; i < size; i++)); do
    printf -v byte '\\x%02x' $(((i * 37 + 11) % 251))
    out+=$byte
  done
  mkdir -p "$(dirname "$path")"
  printf '%b' "$out" >"$path"
}

# What a patch of `original` must give: 0x48..0xDF set to 0xFF.
patched_copy() {
  local original=$1 out=$2
  {
    head -c 72 "$original"
    for ((i = 0; i < 152; i++)); do printf '\xff'; done
    tail -c +225 "$original"
  } >"$out"
}

# Runs the program through the robot: run_robot NAME CWD [robot options...].
# Leaves the log in $log and the status in $status.
run_robot() {
  local name=$1 cwd=$2
  shift 2
  log="$base/logs/$name.log"
  mkdir -p "$cwd"
  status=0
  timeout 120 "$wine" "$base/bin/robot.exe" \
    --log "$(wine_env_windows_path "$log")" \
    --exe "$(wine_env_windows_path "$base/bin/VelkoX.exe")" \
    --cwd "$(wine_env_windows_path "$cwd")" "$@" \
    >>"$WINE_ENV_WORK/wine.log" 2>&1 || status=$?
}

expect_status() {
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}

# The log equals the lines given (printf-style escapes: \t, and \\n for the
# line breaks the robot writes as \n).
expect_log() {
  local expected
  expected=$(printf '%b\n' "$@")
  if [ "$(cat "$log" 2>/dev/null)" != "$expected" ]; then
    fail "robot log differs"
    diff <(echo "$expected") "$log" >&2 || true
  fi
}

# Line 1 of the log starts with the given text; the log has exactly the
# lines given after it.
expect_log_starting() {
  local first=$1
  shift
  local head rest
  head=$(head -n 1 "$log" 2>/dev/null)
  rest=$(tail -n +2 "$log" 2>/dev/null)
  [[ "$head" == "$(printf '%b' "$first")"* ]] || fail "first log line: $head"
  [ "$rest" = "$(printf '%b\n' "$@")" ] || fail "log after the first line: $rest"
}

# Line 1 of the log ends with the given text, taken as it is.
expect_first_line_ending() {
  local head
  head=$(head -n 1 "$log" 2>/dev/null)
  [[ "$head" == *"$1" ]] || fail "first log line does not end in $1: $head"
}

expect_same_file() {
  cmp -s "$1" "$2" || fail "$1 differs from $2"
}

# Only the save file in its folder: no temporary file left behind.
expect_only_save_in() {
  local listing
  listing=$(ls -A "$1")
  [ "$listing" = "Velko00.sav" ] || fail "folder $1 holds: $(echo $listing)"
}

fresh_folder() {
  rm -rf "$1"
  mkdir -p "$1"
}

finished='notice\tplain\t終了しました。'

case_plain_run() {
  current="plain run"
  local dir="$base/save"
  fresh_folder "$dir"
  make_save "$dir/Velko00.sav" 300
  cp "$dir/Velko00.sav" "$WINE_ENV_WORK/original"
  patched_copy "$WINE_ENV_WORK/original" "$WINE_ENV_WORK/expected"
  set_save_dir "$(wine_env_windows_path "$dir")"
  run_robot plain "$base/cwd"
  expect_status 0
  expect_log "$finished" 'exit\t0'
  expect_same_file "$dir/Velko00.sav" "$WINE_ENV_WORK/expected"
  expect_only_save_in "$dir"

  current="second run, trailing separator"
  set_save_dir "$(wine_env_windows_path "$dir")\\"
  run_robot plain-again "$base/cwd"
  expect_status 0
  expect_log "$finished" 'exit\t0'
  expect_same_file "$dir/Velko00.sav" "$WINE_ENV_WORK/expected"
}

case_japanese_folder() {
  current="folder named in Japanese"
  local dir="$base/セーブ データ"
  fresh_folder "$dir"
  make_save "$dir/Velko00.sav" 224
  patched_copy "$dir/Velko00.sav" "$WINE_ENV_WORK/expected"
  set_save_dir "$(wine_env_windows_path "$dir")"
  run_robot japanese "$base/cwd"
  expect_status 0
  expect_log "$finished" 'exit\t0'
  expect_same_file "$dir/Velko00.sav" "$WINE_ENV_WORK/expected"
  expect_only_save_in "$dir"
}

case_registry_failures() {
  local dir="$base/save"
  fresh_folder "$dir"
  make_save "$dir/Velko00.sav" 300
  cp "$dir/Velko00.sav" "$WINE_ENV_WORK/original"

  current="missing key"
  reg_quiet delete 'HKCU\Software\QUORINDALE' /f || true
  run_robot missing-key "$base/cwd"
  expect_status 1
  expect_log 'notice\tplain\t2' 'notice\tplain\tレジストリのオープンに失敗しました。' 'exit\t1'
  expect_same_file "$dir/Velko00.sav" "$WINE_ENV_WORK/original"

  current="missing value"
  reg_quiet add "$key" /v Other /t REG_SZ /d x /f
  run_robot missing-value "$base/cwd"
  expect_status 1
  expect_log 'notice\tplain\t2' 'notice\tplain\tレジストリの値の取得に失敗しました。' 'exit\t1'
  expect_same_file "$dir/Velko00.sav" "$WINE_ENV_WORK/original"
  reg_quiet delete "$key" /v Other /f
}

case_picker() {
  local empty="$base/empty" pick="$base/pick" cwd="$base/start here"
  fresh_folder "$empty"
  fresh_folder "$pick"
  fresh_folder "$cwd"
  make_save "$pick/Velko00.sav" 256
  cp "$pick/Velko00.sav" "$WINE_ENV_WORK/original"
  patched_copy "$pick/Velko00.sav" "$WINE_ENV_WORK/expected"
  set_save_dir "$(wine_env_windows_path "$empty")"
  local folder
  folder=$(wine_env_windows_path "$cwd")
  local dialog="dialog\towner=Dummy\tfilter=セーブファイル(Velko00.sav)\tfolder=${folder//\\/\\\\}"

  current="picker cancelled"
  run_robot picker-cancel "$cwd" --dialog cancel
  expect_status 1
  expect_log "$dialog" 'exit\t1'
  expect_same_file "$pick/Velko00.sav" "$WINE_ENV_WORK/original"
  [ -z "$(ls -A "$empty")" ] || fail "something written to $empty"

  current="picker chooses a file"
  run_robot picker-pick "$cwd" --dialog "$(wine_env_windows_path "$pick/Velko00.sav")"
  expect_status 0
  expect_log "$dialog" "$finished" 'exit\t0'
  expect_same_file "$pick/Velko00.sav" "$WINE_ENV_WORK/expected"
  expect_only_save_in "$pick"
}

case_probe() {
  local dir="$base/probe" cwd="$base/cwd"
  local folder
  folder=$(wine_env_windows_path "$cwd")
  local dialog="dialog\towner=Dummy\tfilter=セーブファイル(Velko00.sav)\tfolder=${folder//\\/\\\\}"

  current="a folder of the save file's name is no save file"
  fresh_folder "$dir"
  mkdir "$dir/Velko00.sav"
  set_save_dir "$(wine_env_windows_path "$dir")"
  run_robot probe-directory "$cwd" --dialog cancel
  expect_status 1
  expect_log "$dialog" 'exit\t1'
  [ -d "$dir/Velko00.sav" ] || fail "the folder was touched"

  current="a save folder no path can name"
  set_save_dir 'C:\velkox\a|b'
  run_robot probe-bad-name "$cwd"
  expect_status 1
  expect_log_starting 'notice\ticon\t予期しないエラー # 52が発生しました。ファイル名または番号が不正です。' 'exit\t1'
}

case_file_failures() {
  local dir="$base/save"
  set_save_dir "$(wine_env_windows_path "$dir")"

  current="file shorter than the patch range"
  fresh_folder "$dir"
  make_save "$dir/Velko00.sav" 223
  cp "$dir/Velko00.sav" "$WINE_ENV_WORK/original"
  run_robot short "$base/cwd"
  expect_status 3
  expect_log "notice\ticon\t実行時エラー '9':\\\\n\\\\nインデックスが有効範囲にありません。" 'exit\t3'
  expect_same_file "$dir/Velko00.sav" "$WINE_ENV_WORK/original"
  expect_only_save_in "$dir"

  current="read-only file"
  fresh_folder "$dir"
  make_save "$dir/Velko00.sav" 300
  cp "$dir/Velko00.sav" "$WINE_ENV_WORK/original"
  chmod a-w "$dir/Velko00.sav"  # Wine shows this as FILE_ATTRIBUTE_READONLY
  run_robot read-only "$base/cwd"
  expect_status 3
  expect_log_starting "notice\ticon\t実行時エラー '75':\\\\n\\\\nパス名が無効です。" 'exit\t3'
  # After the description, the call that refused and the save's path.
  expect_first_line_ending "\\n(GetFileAttributesW: $(wine_env_windows_path "$dir")\\Velko00.sav)"
  expect_same_file "$dir/Velko00.sav" "$WINE_ENV_WORK/original"
  expect_only_save_in "$dir"
  chmod u+w "$dir/Velko00.sav"

  current="file held open by another program"
  fresh_folder "$dir"
  make_save "$dir/Velko00.sav" 300
  cp "$dir/Velko00.sav" "$WINE_ENV_WORK/original"
  run_robot locked "$base/cwd" --hold "$(wine_env_windows_path "$dir/Velko00.sav")"
  expect_status 3
  expect_log_starting "notice\ticon\t実行時エラー '70':\\\\n\\\\n書き込みできません。" 'exit\t3'
  expect_first_line_ending "\\n(CreateFileW: $(wine_env_windows_path "$dir")\\Velko00.sav)"
  expect_same_file "$dir/Velko00.sav" "$WINE_ENV_WORK/original"
  expect_only_save_in "$dir"
}

# A save of SIZE bytes at FOLDER/Velko00.sav, and its copy at the same place
# under the look-alike folder LIKE when one is given.
# Usage: lay_save FOLDER LIKE SIZE
lay_save() {
  local folder=$1 like=$2 size=$3
  fresh_folder "$folder"
  make_save "$folder/Velko00.sav" "$size"
  cp "$folder/Velko00.sav" "$WINE_ENV_WORK/original"
  patched_copy "$folder/Velko00.sav" "$WINE_ENV_WORK/expected"
  if [ -n "$like" ]; then
    fresh_folder "$like"
    cp "$folder/Velko00.sav" "$like/Velko00.sav"
  fi
}

# The save in FOLDER patched, alone there, and the look-alike's untouched.
# Usage: expect_patched_only FOLDER LIKE
expect_patched_only() {
  local folder=$1 like=$2
  expect_same_file "$folder/Velko00.sav" "$WINE_ENV_WORK/expected"
  expect_only_save_in "$folder"
  if [ -n "$like" ]; then
    expect_same_file "$like/Velko00.sav" "$WINE_ENV_WORK/original"
  fi
}

# A save folder whose name the prefix's code page cannot spell, under a user
# folder of that name: found through the registry, and chosen in the
# open-file dialog (which starts in the user's Desktop and must show it)
# when the registry names an empty folder. LOOK_ALIKE, when given, is the
# name the code page would make of it (its nearest characters): a save there
# must stay untouched.
# Wine keeps a file's Unix mode as its DACL, and can express through a DACL
# only whether everyone may write: a save everyone may write stays so, and
# no save becomes writable by its group or by others that was not before
# (a DACL set from a 0600 save makes 0775 under Wine).
case_modes() {
  local dir="$base/modes" mode expected now
  set_save_dir "$(wine_env_windows_path "$dir")"
  for row in 777:777 666:777 644:644 640: 600:; do
    mode=${row%%:*} expected=${row#*:}
    current="a save of mode $mode"
    fresh_folder "$dir"
    make_save "$dir/Velko00.sav" 300
    chmod "$mode" "$dir/Velko00.sav"
    run_robot "mode-$mode" "$base/cwd"
    expect_status 0
    expect_only_save_in "$dir"
    now=$(stat -c %a "$dir/Velko00.sav")
    if [ -n "$expected" ]; then
      [ "$now" = "$expected" ] || fail "mode $now, expected $expected"
    fi
    (((8#$now & ~8#$mode & 8#022) == 0)) || fail "mode $now lets others write"
  done
}

# Usage: case_outside_code_page LABEL NAME [LOOK_ALIKE]
case_outside_code_page() {
  local label=$1 name=$2 look_alike=${3:-}
  local home="$DRIVE_C/users/$name" like=""
  local cwd="$home/Desktop"
  [ -z "$look_alike" ] || like="$DRIVE_C/users/$look_alike"

  current="$name: found through the registry"
  local saved="Saved Games/Velko"
  lay_save "$home/$saved" "${like:+$like/$saved}" 300
  set_save_dir "$(wine_env_windows_path "$home/$saved")"
  run_robot "$label-registry" "$cwd"
  expect_status 0
  expect_log "$finished" 'exit\t0'
  expect_patched_only "$home/$saved" "${like:+$like/$saved}"

  current="$name: chosen in the dialog"
  local empty="$home/Saved Games/Empty" picked="Documents/Velko"
  fresh_folder "$empty"
  lay_save "$home/$picked" "${like:+$like/$picked}" 256
  set_save_dir "$(wine_env_windows_path "$empty")"
  local folder
  folder=$(wine_env_windows_path "$cwd")
  run_robot "$label-picker" "$cwd" --dialog "$(wine_env_windows_path "$home/$picked/Velko00.sav")"
  expect_status 0
  expect_log "dialog\towner=Dummy\tfilter=セーブファイル(Velko00.sav)\tfolder=${folder//\\/\\\\}" \
    "$finished" 'exit\t0'
  expect_patched_only "$home/$picked" "${like:+$like/$picked}"
  [ -z "$(ls -A "$empty")" ] || fail "something written to $empty"
}

# code page|label|a name it has no characters for|its look-alike there.
# Japanese in 1252; in 932 Hangul with an emoji (in no ANSI code page), and
# an accented Latin letter, which 932 turns into its bare letter.
outside_code_page=(
  '1252|japanese|太郎|'
  '932|hangul-emoji|세이브 🎮|'
  '932|latin|café|cafe'
)

if [ "$code_page" = 932 ]; then
  case_plain_run
  case_japanese_folder
  case_registry_failures
  case_picker
  case_probe
  case_file_failures
  case_modes
fi
for row in "${outside_code_page[@]}"; do
  IFS='|' read -r page label name look_alike <<<"$row"
  if [ "$page" = "$code_page" ]; then
    case_outside_code_page "$label" "$name" "$look_alike"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; Wine output:" >&2
  tail -n 40 "$WINE_ENV_WORK/wine.log" >&2 || true
  exit 1
fi
echo "all Wine end-to-end cases passed"
