#!/bin/bash
# Takes the screenshots of docs/windows.md under Wine on a virtual display:
# the open-file dialog (picker.png) and the finish notice (finish-notice.png),
# in Japanese. Needs ImageMagick and a Japanese font (fonts-ipafont-gothic).
#
# Usage: screenshots.sh --velkox VelkoX.exe --robot robot.exe [--out DIR]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine_env.sh
. "$here/wine_env.sh"

velkox="" robot="" out="$here/../../../docs"
while [ $# -gt 0 ]; do
  case $1 in
    --velkox) velkox=$2; shift 2 ;;
    --robot) robot=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -f "$velkox" ] && [ -f "$robot" ] || { echo "usage: $0 --velkox EXE --robot EXE [--out DIR]" >&2; exit 2; }
# ImageMagick takes the shots; without a Japanese font Wine draws boxes.
"$here/../../../scripts/install-deps" imagemagick fonts-ipafont-gothic \
  xvfb x11-utils locales
mkdir -p "$out"
out=$(cd "$out" && pwd)

wine=$(wine_env_find_loader "")
wine_env_ensure_japanese_locale
robot_pid=""
stop_all() {
  if [ -n "$robot_pid" ]; then kill "$robot_pid" 2>/dev/null || true; fi
  wine_env_stop
}
trap stop_all EXIT
wine_env_start "$wine"

base="$DRIVE_C/velkox"
mkdir -p "$base/bin" "$base/empty" "$base/handshake" "$base/ゲーム/セーブ"
cp "$velkox" "$base/bin/VelkoX.exe"
cp "$robot" "$base/bin/robot.exe"
# No window manager runs on the virtual display: let Wine draw the frames
# and captions itself.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
  >>"$WINE_ENV_WORK/wine.log" 2>&1
head -c 4096 /dev/zero >"$base/ゲーム/セーブ/Velko00.sav"
"$wine" reg add 'HKCU\Software\QUORINDALE\VELKO' /v SaveDir /t REG_SZ \
  /d "$(wine_env_windows_path "$base/empty")" /f >>"$WINE_ENV_WORK/wine.log" 2>&1

# The dialog opens in the program's folder, where the save file lies.
timeout 120 "$wine" "$base/bin/robot.exe" \
  --log "$(wine_env_windows_path "$base/robot.log")" \
  --exe "$(wine_env_windows_path "$base/bin/VelkoX.exe")" \
  --cwd "$(wine_env_windows_path "$base/ゲーム/セーブ")" \
  --handshake "$(wine_env_windows_path "$base/handshake")" \
  --dialog "$(wine_env_windows_path "$base/ゲーム/セーブ/Velko00.sav")" \
  >>"$WINE_ENV_WORK/wine.log" 2>&1 &
robot_pid=$!

shoot() {
  local name=$1 _
  for _ in $(seq 600); do
    [ -e "$base/handshake/ready" ] && break
    kill -0 "$robot_pid" 2>/dev/null || { echo "the robot ended early" >&2; return 1; }
    sleep 0.1
  done
  [ -e "$base/handshake/ready" ] || { echo "no window for $name" >&2; return 1; }
  sleep 1  # let the window finish drawing
  import -window root "$WINE_ENV_WORK/$name"
  # Only the window: the rest of the root window is plain black.
  convert "$WINE_ENV_WORK/$name" -trim +repage "$out/$name"
  rm -f "$base/handshake/ready"
  echo "wrote $out/$name"
}

shoot picker.png
shoot finish-notice.png
wait "$robot_pid"
robot_pid=""
cat "$base/robot.log"
