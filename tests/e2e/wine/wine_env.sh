# shellcheck shell=bash
# Shared by the Wine scripts (sourced, not run): a virtual X display and a
# fresh Wine prefix, in Japanese (ANSI code page 932) unless another locale
# is given, and their shutdown.
# Everything started here is stopped by its own process id or by
# `wineserver -k` on this prefix, never by name.

# The 64-bit Wine loader: given, on PATH, or where Debian puts it.
wine_env_find_loader() {
  local given=$1
  if [ -n "$given" ] && [ -x "$given" ]; then
    echo "$given"
  elif [ -x /usr/lib/wine/wine64 ]; then
    echo /usr/lib/wine/wine64
  elif command -v wine64 >/dev/null; then
    command -v wine64
  else
    command -v wine
  fi
}

# Wine takes its code page from the locale; ja_JP.UTF-8 must exist.
wine_env_ensure_japanese_locale() {
  if locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; then return 0; fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "the ja_JP.UTF-8 locale is missing (run scripts/test-windows as root)" >&2
    return 1
  fi
  sed -i 's/^# *ja_JP.UTF-8/ja_JP.UTF-8/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null
}

WINE_ENV_XVFB_PID=""
WINE_ENV_WORK=""
WINE_ENV_SERVER=""

# Starts Xvfb on a free display number, which Xvfb picks and writes back
# itself (-displayfd): two scripts starting at once cannot take the same one,
# as they could by looking for a free number first. Sets DISPLAY.
wine_env_start_display() {
  local number_file="$WINE_ENV_WORK/display" _
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
    3>"$number_file" >"$WINE_ENV_WORK/xvfb.log" 2>&1 &
  WINE_ENV_XVFB_PID=$!
  for _ in $(seq 100); do
    if [ -s "$number_file" ]; then
      DISPLAY=":$(head -n 1 "$number_file")"
      export DISPLAY
      if xdpyinfo >/dev/null 2>&1; then return 0; fi
    fi
    kill -0 "$WINE_ENV_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill "$WINE_ENV_XVFB_PID" 2>/dev/null || true
  wait "$WINE_ENV_XVFB_PID" 2>/dev/null || true
  WINE_ENV_XVFB_PID=""
  echo "no X display could be started" >&2
  return 1
}

# Makes the work directory, the display and a fresh prefix with a server
# that stays up until wine_env_stop. Sets WINE_ENV_WORK, WINEPREFIX, DRIVE_C.
# Usage: wine_env_start LOADER [LOCALE]
wine_env_start() {
  WINE_ENV_WORK=$(mktemp -d "${TMPDIR:-/tmp}/velkox-wine.XXXXXX")
  wine_env_start_display
  wine_env_start_prefix "$1" "${2:-}"
}

# The same without a display, for console programs only; makes the work
# directory unless wine_env_start did. Wine takes the ANSI code page from the
# locale: ja_JP.UTF-8 (the default) gives 932, C.UTF-8 gives 1252. It must be
# a UTF-8 locale, or `wine reg add` garbles non-ASCII data.
# Usage: wine_env_start_prefix LOADER [LOCALE]
wine_env_start_prefix() {
  local loader=$1 locale=${2:-ja_JP.UTF-8}
  [ -n "$WINE_ENV_WORK" ] ||
    WINE_ENV_WORK=$(mktemp -d "${TMPDIR:-/tmp}/velkox-wine.XXXXXX")
  export WINEPREFIX="$WINE_ENV_WORK/prefix" WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export LANG=$locale LC_ALL=$locale
  WINE_ENV_SERVER="$(dirname "$loader")/wineserver"
  [ -x "$WINE_ENV_SERVER" ] || WINE_ENV_SERVER=$(command -v wineserver)
  # Wine's processes keep their output open: send it to a file, not to the
  # caller's pipe.
  mkdir -p "$WINEPREFIX"
  "$WINE_ENV_SERVER" -p >>"$WINE_ENV_WORK/wine.log" 2>&1
  "$loader" wineboot -i >>"$WINE_ENV_WORK/wine.log" 2>&1
  DRIVE_C="$WINEPREFIX/drive_c"
}

# Stops the prefix's server (and every Wine process of the prefix with it),
# then the display; removes the work directory unless KEEP_WINE_WORK is set.
wine_env_stop() {
  if [ -n "$WINE_ENV_SERVER" ] && [ -n "${WINEPREFIX:-}" ]; then
    "$WINE_ENV_SERVER" -k >/dev/null 2>&1 || true
    "$WINE_ENV_SERVER" -w >/dev/null 2>&1 || true
  fi
  if [ -n "$WINE_ENV_XVFB_PID" ]; then
    kill "$WINE_ENV_XVFB_PID" 2>/dev/null || true
    wait "$WINE_ENV_XVFB_PID" 2>/dev/null || true
  fi
  if [ -n "$WINE_ENV_WORK" ]; then
    if [ -n "${KEEP_WINE_WORK:-}" ]; then
      echo "kept $WINE_ENV_WORK" >&2
    else
      rm -rf "$WINE_ENV_WORK"
    fi
  fi
}

# A Windows path for a file under the prefix's drive C.
wine_env_windows_path() {
  local unix=${1#"$DRIVE_C"}
  printf 'C:%s' "${unix//\//\\}"
}

# The ANSI code page Wine gives the prefix's programs (from the locale; Wine
# records it in the registry as each program starts).
wine_env_code_page() {
  local loader=$1
  "$loader" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP \
    2>/dev/null | tr -d '\r' | awk '$1 == "ACP" { print $3 }'
}
