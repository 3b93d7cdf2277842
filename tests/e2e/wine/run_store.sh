#!/bin/bash
# VelkoX.exe's store of the save under Wine, against the other programs that
# touch a save, run under the same Wine server (tests/e2e/wine/game.cpp):
#
#   races    a game writes its save at a random moment of VelkoX's run; no
#            write the game saw succeed may be missing from the final file.
#   scanner  a scanner holds the old save as VelkoX starts to read it, or the
#            new file as it appears, for 50 ms: the run still patches; a hold
#            that does not end is refused with error 70 in bounded time.
#   kills    VelkoX is killed at a random point of the store: the save is the
#            old or the new content, whole, and anything left beside it is
#            one of the store's own hidden files.
#
# Usage: run_store.sh --case races|scanner|kills --velkox VelkoX.exe
#                     --robot robot.exe --game game.exe [--wine LOADER]
# VELKOX_WINE_RACES and VELKOX_WINE_KILLS set the counts (a short one by
# default; 500 for a sweep by hand), VELKOX_WINE_SAVE_MIB the save's size.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine_env.sh
. "$here/wine_env.sh"

which_case="" velkox="" robot="" game="" wine_given=""
while [ $# -gt 0 ]; do
  case $1 in
    --case) which_case=$2; shift 2 ;;
    --velkox) velkox=$2; shift 2 ;;
    --robot) robot=$2; shift 2 ;;
    --game) game=$2; shift 2 ;;
    --wine) wine_given=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
case $which_case in races | scanner | kills) ;; *) which_case="" ;; esac
[ -n "$which_case" ] && [ -f "$velkox" ] && [ -f "$robot" ] && [ -f "$game" ] || {
  echo "usage: $0 --case races|scanner|kills --velkox EXE --robot EXE --game EXE [--wine LOADER]" >&2
  exit 2
}
races=${VELKOX_WINE_RACES:-12}
kills=${VELKOX_WINE_KILLS:-12}
save_mib=${VELKOX_WINE_SAVE_MIB:-32}

wine=$(wine_env_find_loader "$wine_given")
wine_env_ensure_japanese_locale
game_pid=""
stop_all() {
  # A game still holding a file is a process of this test: stopped by its id.
  if [ -n "$game_pid" ]; then kill "$game_pid" 2>/dev/null || true; fi
  wine_env_stop
}
trap stop_all EXIT
wine_env_start "$wine"

base="$DRIVE_C/velkox"
work=$WINE_ENV_WORK
mkdir -p "$base/bin" "$base/logs" "$base/cwd"
cp "$velkox" "$base/bin/VelkoX.exe"
cp "$robot" "$base/bin/robot.exe"
cp "$game" "$base/bin/game.exe"
dir="$base/save"
save="$dir/Velko00.sav"
hidden_prefix=".Velko00.sav.velkox-"
key='HKCU\Software\QUORINDALE\VELKO'
"$wine" reg add "$key" /v SaveDir /t REG_SZ /d "$(wine_env_windows_path "$dir")" /f \
  >>"$work/wine.log" 2>&1

failures=0
current=""
fail() {
  echo "FAIL [$current] $*" >&2
  failures=$((failures + 1))
}

win() { wine_env_windows_path "$1"; }

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# A save of that many MiB whose every 16 bytes differ from all others, so that
# a block written in the wrong place shows.
make_save() {
  seq -f '%015.0f' 0 $(($2 * 65536 - 1)) >"$1"
}

# What a patch of `original` must give: 0x48..0xDF set to 0xFF.
patched_copy() {
  local original=$1 out=$2 i
  {
    head -c 72 "$original"
    for ((i = 0; i < 152; i++)); do printf '\xff'; done
    tail -c +225 "$original"
  } >"$out"
}

# A copy of `from` with `text` written at `offset`, as the game writes it.
with_marker() {
  cp "$1" "$2"
  printf '%s' "$4" | dd of="$2" bs=1 seek="$3" conv=notrunc status=none
}

fresh_save() {
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$work/old" "$save"
}

# Everything in the save's folder but the save.
leftovers() {
  local entry
  for entry in "$dir"/* "$dir"/.*; do
    entry=${entry##*/}
    case $entry in . | .. | '*' | '.*' | Velko00.sav) ;; *) echo "$entry" ;; esac
  done
}

# Runs the program through the robot: run_robot NAME [robot options...].
# Leaves the log in $log, the status in $status, the run's time in $took_ms.
run_robot() {
  local name=$1 started attempt
  shift
  log="$base/logs/$name.log"
  # Wine on a loaded machine now and then fails to start a process
  # (ERROR_INTERNAL_ERROR) before it runs a line of it: that start is tried
  # again, as nothing of the program ran.
  for attempt in 1 2 3; do
    status=0
    started=$(now_ms)
    timeout 120 "$wine" "$base/bin/robot.exe" \
      --log "$(win "$log")" --exe "$(win "$base/bin/VelkoX.exe")" \
      --cwd "$(win "$base/cwd")" "$@" >>"$work/wine.log" 2>&1 || status=$?
    took_ms=$(($(now_ms) - started))
    [ "$status" -eq 103 ] && grep -q '^robot.cannot start the program' "$log" || break
    echo "($name: Wine could not start VelkoX.exe, try $attempt: $(head -n 1 "$log"))" >&2
  done
}

# Starts the game in the background and waits until it is ready to watch for
# VelkoX: start_game NAME MODE [options...]. Its lines go to $game_out.
start_game() {
  local name=$1 ready="$base/ready" attempt waited code
  shift
  game_out="$work/$name.out"
  # As with the robot: a start that Wine fails now and then is tried again.
  for attempt in 1 2 3; do
    rm -f "$ready"
    "$wine" "$base/bin/game.exe" "$@" --ready "$(win "$ready")" \
      >"$game_out" 2>>"$work/wine.log" &
    game_pid=$!
    for ((waited = 0; waited < 600; waited++)); do
      [ -e "$ready" ] && return 0
      kill -0 "$game_pid" 2>/dev/null || break
      sleep 0.05
    done
    code=0
    kill -0 "$game_pid" 2>/dev/null && kill "$game_pid"
    wait "$game_pid" 2>/dev/null || code=$?
    game_pid=""
    echo "($name: the game did not start, try $attempt: status $code)" >&2
  done
  fail "the game did not start"
}

# Waits for the game to end by itself.
end_game() {
  wait "$game_pid" 2>/dev/null || true
  game_pid=""
}

# Stops a game that holds its file for ever.
kill_game() {
  kill "$game_pid" 2>/dev/null || true
  end_game
}

# The number after the word $1 in the game's output, or nothing.
game_says() {
  sed -n "s/^$1 \([0-9]*\).*/\1/p" "$game_out" | head -n 1
}

# A number in [low, high).
random_in() {
  echo $(($1 + (RANDOM * 32768 + RANDOM) % ($2 - $1)))
}

finished='notice\tplain\t終了しました。'
refused="notice\ticon\t実行時エラー '70':\\\\n\\\\n書き込みできません。"

expect_finished() {
  [ "$status" -eq 0 ] || fail "exit status $status, expected 0 ($(tr '\n' ' ' <"$log"))"
  [ "$(cat "$log")" = "$(printf '%b\n' "$finished" 'exit\t0')" ] ||
    fail "robot log: $(tr '\n' ' ' <"$log")"
}

# Error 70, then a line with the failing call and a path in the save's
# folder.
expect_refused() {
  local head folder
  head=$(head -n 1 "$log")
  folder=$(win "$dir")
  [ "$status" -eq 3 ] || fail "exit status $status, expected 3 ($(tr '\n' ' ' <"$log"))"
  [[ "$head" == "$(printf '%b' "$refused")"* ]] || fail "first log line: $head"
  [[ "$head" == *"\\n("[A-Za-z]*": $folder\\"*")" ]] ||
    fail "no call and path in the save's folder at the end: $head"
  [ "$(tail -n +2 "$log")" = "$(printf 'exit\t3')" ] || fail "log after the notice: $(tail -n +2 "$log")"
}

expect_no_leftovers() {
  local left
  left=$(leftovers)
  [ -z "$left" ] || fail "left beside the save: $(echo "$left" | tr '\n' ' ')"
}

# VelkoX's run on this machine: when it starts reading the save, when its new
# file appears beside it, when the new save has its name and when it ends,
# in ms from its first window, which it makes just before it reads the
# registry. Sets $read_ms, $beside_ms, $stored_ms and $ended_ms.
measure_run() {
  # The first run of a prefix starts Wine's desktop, which takes seconds.
  fresh_save
  run_robot warm-up
  fresh_save
  start_game measure watch --file "$(win "$save")" --after-window VelkoX.exe
  run_robot measure
  end_game
  expect_finished
  read_ms=$(game_says read)
  beside_ms=$(game_says beside)
  stored_ms=$(game_says stored)
  ended_ms=$(game_says ended)
  if [ -z "$read_ms" ] || [ -z "$beside_ms" ] || [ -z "$stored_ms" ] || [ -z "$ended_ms" ]; then
    fail "measuring a run: status $status, game: $(tr '\n' ' ' <"$game_out")"
    read_ms=${read_ms:-0} beside_ms=${beside_ms:-0} stored_ms=${stored_ms:-1000} ended_ms=${ended_ms:-2000}
  fi
  echo "a run with a ${save_mib} MiB save, from its first window: reads it at ${read_ms} ms, a new file beside it at ${beside_ms} ms, the new save in place by ${stored_ms} ms, ends at ${ended_ms} ms (the robot's run: ${took_ms} ms)"
}

case_races() {
  current="races"
  make_save "$work/old" "$save_mib"
  patched_copy "$work/old" "$work/new"
  measure_run
  # The save is touched from just after the window to the store; a write
  # can be lost only in between. The moments go a tenth further, and runs
  # differ, so writes after the store are seen too.
  local span=$((stored_ms > 50 ? 11 * stored_ms / 10 : 100))
  local i at offset marker share said code outcome ended0=0 ended3=0
  # By the game's sharing: none, or read and write (fopen's).
  local -A written=([none]=0 [rw]=0) refusals=([none]=0 [rw]=0) lost=([none]=0 [rw]=0)
  local -A refused_by=()
  for ((i = 1; i <= races; i++)); do
    current="race $i"
    fresh_save
    at=$(random_in 0 "$span")
    # Outside 0x48..0xDF, the bytes VelkoX patches: anywhere, or every other
    # pair of races near the start, which a read has passed early on, so
    # that a write during the read is one the read missed.
    if [ $((i / 2 % 2)) -eq 0 ]; then
      offset=$(random_in 224 65536)
    else
      offset=$(random_in 224 $((save_mib * 1048576 - 16)))
    fi
    marker=$(printf 'game-write-%05d' "$i")
    share=none
    [ $((i % 2)) -eq 0 ] && share=rw
    start_game "race-$i" write --file "$(win "$save")" --offset "$offset" \
      --marker "$marker" --share "$share" --after-ms "$at" --after-window VelkoX.exe
    run_robot "race-$i"
    end_game
    said=$(head -n 1 "$game_out")
    case $said in
      written*) written[$share]=$((written[$share] + 1)) ;;
      refused*)
        refusals[$share]=$((refusals[$share] + 1))
        code=${said#refused }
        code=${code%% *}
        refused_by[$code]=$((${refused_by[$code]:-0} + 1))
        ;;
      *) fail "the game says: $said" ;;
    esac
    case $status in
      0) ended0=$((ended0 + 1)); expect_finished ;;
      3) ended3=$((ended3 + 1)); expect_refused ;;
      *) fail "exit status $status ($(tr '\n' ' ' <"$log"))" ;;
    esac
    expect_no_leftovers
    with_marker "$work/new" "$work/new-marked" "$offset" "$marker"
    with_marker "$work/old" "$work/old-marked" "$offset" "$marker"
    if cmp -s "$save" "$work/new-marked"; then
      outcome="patched, with the game's write"
      [[ $said == written* ]] || fail "a marker the game did not write"
      [ "$status" -eq 0 ] || fail "patched, yet the run ended $status"
    elif cmp -s "$save" "$work/old-marked"; then
      outcome="the game's write, unpatched"
      [[ $said == written* ]] || fail "a marker the game did not write"
      [ "$status" -eq 3 ] || fail "the save is unpatched, yet the run ended $status"
    elif cmp -s "$save" "$work/new"; then
      outcome="patched"
      if [[ $said == written* ]]; then
        outcome="patched, the game's write LOST"
        lost[$share]=$((lost[$share] + 1))
      fi
      [ "$status" -eq 0 ] || fail "patched, yet the run ended $status"
    elif cmp -s "$save" "$work/old"; then
      outcome="as it was"
      [[ $said == written* ]] && lost[$share]=$((lost[$share] + 1))
      # Error 70 only for a save that changed: the game held it for a
      # moment only, which is no reason to refuse.
      fail "the save was left as it was, status $status: $(head -n 1 "$log")"
    else
      outcome="neither"
      fail "the save is neither the game's nor VelkoX's: $(cmp "$save" "$work/new-marked" 2>&1 || true)"
    fi
    echo "race $i: the game's write ($share sharing) at $at ms: $said; VelkoX ended $status (the robot's run: $took_ms ms); the save: $outcome"
  done
  local by=""
  for code in "${!refused_by[@]}"; do by+=", error $code: ${refused_by[$code]}"; done
  echo "races: $races with a ${save_mib} MiB save, the game's write 0..${span} ms after VelkoX's first window"
  for share in none rw; do
    echo "  game writes sharing $share: ${written[$share]} succeeded, ${refusals[$share]} refused, ${lost[$share]} lost"
  done
  echo "  refusals by error:${by#,}"
  echo "  runs: $ended0 ended 0, $ended3 ended 3"
  echo "  lost writes: $((lost[none] + lost[rw]))"
  current="races"
  [ $((lost[none] + lost[rw])) -eq 0 ] || fail "$((lost[none] + lost[rw])) of the game's writes lost"
}

case_scanner() {
  save_mib=${VELKOX_WINE_SAVE_MIB:-16}
  make_save "$work/old" "$save_mib"
  patched_copy "$work/old" "$work/new"
  # The first run of a prefix starts Wine's desktop, which takes seconds:
  # out of the way first.
  fresh_save
  run_robot warm-up

  # VelkoX makes its hidden window, reads the registry, looks for the save
  # and reads it: the hold ends 50 ms after the window appears.
  current="the old save held 50 ms as VelkoX reads it"
  fresh_save
  start_game hold-old hold --file "$(win "$save")" --ms 50 --after-window VelkoX.exe
  run_robot hold-old
  end_game
  expect_finished
  cmp -s "$save" "$work/new" || fail "the save is not the patched one"
  expect_no_leftovers
  echo "$current: status $status in ${took_ms} ms; game: $(tr '\n' ' ' <"$game_out")"
  local brief_ms=$took_ms

  current="the new file held 50 ms as it appears"
  # The new file can be opened only between its writer's close and its
  # rename, a few ms: on a loaded machine the scanner may miss that, and
  # the run is tried again. Each run must patch, caught or not.
  local try
  for try in 1 2 3 4 5 6 7 8; do
    fresh_save
    start_game hold-new hold --new-in "$(win "$dir")" --prefix "$hidden_prefix" \
      --ms 50 --after-start VelkoX.exe
    run_robot hold-new
    end_game
    expect_finished
    cmp -s "$save" "$work/new" || fail "the save is not the patched one"
    expect_no_leftovers
    grep -q "^held $hidden_prefix" "$game_out" && break
    echo "($current: the scanner missed the new file, try $try)" >&2
  done
  grep -q "^held $hidden_prefix" "$game_out" ||
    fail "in $try runs no $hidden_prefix* file was seen: $(tr '\n' ' ' <"$game_out")"
  echo "$current: status $status in ${took_ms} ms; game: $(tr '\n' ' ' <"$game_out")"

  current="the old save held for ever"
  fresh_save
  start_game hold-ever hold --file "$(win "$save")" --ms forever --after-window VelkoX.exe
  run_robot hold-ever --timeout 60
  kill_game
  expect_refused
  cmp -s "$save" "$work/old" || fail "the save changed"
  expect_no_leftovers
  # From the hidden window, made just before the read, to the notice.
  echo "$current: refused (status $status) after $(game_says shown) ms of trying; the robot's run ${took_ms} ms (with the 50 ms hold: ${brief_ms} ms)"
}

# What a file left beside the save holds: the new save, whole or its start, or
# the old save whole.
kind_of() {
  local file=$1 size differs
  if cmp -s "$file" "$work/new"; then
    echo "whole new file"
  elif cmp -s "$file" "$work/old"; then
    echo "old save"
  else
    size=$(stat -c %s "$file")
    # The new save's first bytes, then zeros or nothing.
    differs=$(cmp "$file" "$work/new" 2>/dev/null | sed -n 's/.* byte \([0-9]*\),.*/\1/p')
    if [ "$size" -le "$(stat -c %s "$work/new")" ] &&
      { [ -z "$differs" ] || [ -z "$(tail -c +"$differs" "$file" | tr -d '\0' | head -c 1)" ]; }; then
      echo "partial new file"
    else
      echo "other"
    fi
  fi
}

case_kills() {
  current="kills"
  make_save "$work/old" "$save_mib"
  patched_copy "$work/old" "$work/new"
  measure_run
  # From a little before the new file appears to a little after the new save
  # is in place, counted from VelkoX's first window.
  local low=$((beside_ms > 20 ? beside_ms - 20 : 0)) high=$((stored_ms + 50))
  local i at name kind state left killed=0 finished_first=0 save_old=0 save_new=0 save_bad=0
  local seen="$work/leftover-kinds"
  : >"$seen"
  for ((i = 1; i <= kills; i++)); do
    current="kill $i"
    fresh_save
    at=$(random_in "$low" "$high")
    run_robot "kill-$i" --kill-after "$at" --kill-from window
    case $status in
      104) killed=$((killed + 1)) ;;
      0)
        finished_first=$((finished_first + 1))
        expect_finished
        expect_no_leftovers
        ;;
      *) fail "exit status $status ($(tr '\n' ' ' <"$log"))" ;;
    esac
    if cmp -s "$save" "$work/old"; then
      state=old
      save_old=$((save_old + 1))
    elif cmp -s "$save" "$work/new"; then
      state=new
      save_new=$((save_new + 1))
    elif [ ! -e "$save" ]; then
      state=missing
      save_bad=$((save_bad + 1))
      fail "killed at $at ms: no file has the save's name"
    else
      state=neither
      save_bad=$((save_bad + 1))
      fail "killed at $at ms: the save is neither the old nor the new one"
    fi
    left=""
    while IFS= read -r name; do
      [ -n "$name" ] || continue
      kind=$(kind_of "$dir/$name")
      left+=" $name ($kind)"
      if [[ $name != "$hidden_prefix"* ]]; then
        fail "killed at $at ms: $name left beside the save ($kind)"
        kind="$kind, named otherwise"
      fi
      echo "$kind" >>"$seen"
      [ "$kind" != other ] || fail "killed at $at ms: $name holds neither save"
    done < <(leftovers)
    echo "kill $i at $at ms: status $status, the save $state, left:${left:- nothing}"
  done
  current="kills"
  echo "kills: $kills with a ${save_mib} MiB save, at ${low}..${high} ms after VelkoX's first window"
  echo "  $killed killed, $finished_first finished first; the save after: $save_old old, $save_new new, $save_bad neither (missing or torn)"
  [ -s "$seen" ] || echo nothing >"$seen"
  echo "  left beside it: $(sort "$seen" | uniq -c | sed 's/^ *//' | paste -sd ';' | sed 's/;/; /g')"
}

"case_$which_case"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all store cases ($which_case) passed"
