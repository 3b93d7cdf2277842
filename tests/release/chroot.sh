#!/usr/bin/env bash
# Installs the release as a player would, in a pristine minbase chroot of the
# Debian release SUITE (bullseye, bookworm, trixie), in the cases asked for:
#   packages  velkox's .deb alone with apt-get (no GTK comes with it; version,
#             help, patch runs, its manual pages, then a purge that must
#             leave nothing behind); then velkox-desktop beside it, whose GTK
#             apt fetches from the mirror (the installed velkox loads the
#             installed module; the purge leaves none of the two packages'
#             files)
#   tarball   in a fresh chroot with no package installed, the tarball's
#             velkox on a patch run
#
# The chroot comes from debootstrap with the mirror this machine's apt uses,
# kept as a tarball under /var/cache/velkox (made again whenever missing,
# scripts/debian-chroot.sh), and unpacked afresh for each case under WORKDIR.
#
# Usage: chroot.sh SUITE DIST WORKDIR CASE...   (as root)
set -euo pipefail

usage="usage: $0 SUITE DIST WORKDIR packages|tarball..."
suite=${1:?$usage}
dist=$(cd "${2:?$usage}" && pwd)
workdir=${3:?$usage}
shift 3
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
for case in "$@"; do
  case $case in packages | tarball) ;; *) echo "$usage" >&2; exit 2 ;; esac
done
root_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/debian-chroot.sh
source "$root_dir/scripts/debian-chroot.sh"
version=$(sed -n 's/^project(VelkoX VERSION \([0-9.]*\).*/\1/p' "$root_dir/CMakeLists.txt")
image=$(minbase_image "$suite")
# The packages apt fetched for velkox-desktop (GTK and what it needs), kept
# for the next run so that only the first one downloads them.
apt_cache=$velkox_cache/apt-archives-$suite

workdir=$workdir/$suite
mkdir -p "$workdir"
chroot_dir=""
# Unmounts what fresh_chroot mounted and removes the chroot.
drop_chroot() {
  if [ -n "$chroot_dir" ]; then
    umount "$chroot_dir/proc" 2>/dev/null || true
    rm -rf "$chroot_dir"
    chroot_dir=""
  fi
}
trap drop_chroot EXIT
fresh_chroot() {
  drop_chroot
  chroot_dir=$(mktemp -d "$workdir/chroot-XXXXXX")
  tar -C "$chroot_dir" -xzf "$image"
  # Its / as a system's (the image keeps the 0700 of the folder it was made
  # in): open to other users, as the runs as nobody need.
  chmod 0755 "$chroot_dir"
  mount -t proc proc "$chroot_dir/proc"
}
in_chroot() { in_root "$chroot_dir" "$@"; }

failures=0
fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}

# A patch run as a player makes it, inside the chroot with the given velkox
# and, after it, environment settings of the run: a throwaway prefix whose
# user.reg names the save folder, a save whose bytes are their offsets modulo
# 256 (perl is part of every Debian), and then the exact bytes compared.
# LD_DEBUG's report of the libraries the run loaded is left in
# $chroot_dir/tmp/loaded, and what the run printed on standard error in
# $chroot_dir/tmp/errors.
patch_run() {
  local velkox=$1 as=root
  shift
  if [ "${1:-}" = --as-nobody ]; then
    as=nobody
    shift
  fi
  in_chroot sh -eu -c '
    velkox=$1
    as=$2
    shift 2
    prefix=$(mktemp -d)
    mkdir -p "$prefix/drive_c/users/player/Saved Games/Velko" "$prefix/dosdevices"
    ln -s ../drive_c "$prefix/dosdevices/c:"
    printf "%s\n" "WINE REGISTRY Version 2" "" "#arch=win64" "" \
      "[Software\\\\QUORINDALE\\\\VELKO] 1797109283" \
      "\"SaveDir\"=\"C:\\\\users\\\\player\\\\Saved Games\\\\Velko\"" >"$prefix/user.reg"
    save="$prefix/drive_c/users/player/Saved Games/Velko/Velko00.sav"
    perl -e "print map { chr(\$_ % 256) } 0 .. 299" >"$save"
    perl -e "print map { \$_ >= 0x48 && \$_ <= 0xDF ? chr(255) : chr(\$_ % 256) } 0 .. 299" >"$prefix/expected"
    if [ "$as" = nobody ]; then
      chown -R 65534:65534 "$prefix"
      # The loader reports on velkox alone, and writes it as nobody.
      setpriv --reuid=65534 --regid=65534 --clear-groups \
        env WINEPREFIX="$prefix" HOME="$prefix" LD_DEBUG=files LD_DEBUG_OUTPUT=/tmp/loaded "$@" \
        "$velkox" </dev/null >"$prefix/out" 2>/tmp/errors
    else
      env WINEPREFIX="$prefix" HOME=/root LD_DEBUG=files LD_DEBUG_OUTPUT=/tmp/loaded "$@" \
        "$velkox" </dev/null >"$prefix/out" 2>/tmp/errors
    fi
    grep -qx "終了しました。" "$prefix/out"
    cmp "$save" "$prefix/expected"
    rm -rf "$prefix"' sh "$velkox" "$as" "$@"
}

# Whether a package of GTK 3 is installed: libgtk-3-0, or on Debian 13
# libgtk-3-0t64 (its 64-bit time_t name), which provides it.
gtk_installed() { in_chroot dpkg -S libgtk-3.so.0 >/dev/null 2>&1; }

# Every path of the system but the package system's own records and what a
# run of apt leaves in caches and logs.
system_files() {
  (cd "$chroot_dir" && find . -xdev \
    -path ./proc -prune -o -path ./tmp -prune -o -path ./var/lib/dpkg -prune -o \
    -path ./var/lib/apt -prune -o -path ./var/cache -prune -o -path ./var/log -prune -o \
    -print | sort)
}

deb=velkox_${version}_amd64.deb
desktop_deb=velkox-desktop_${version}_amd64.deb

packages_case() {
  echo "-- $suite: velkox alone in a pristine chroot"
  started=$SECONDS
  fresh_chroot
  system_files >"$workdir/before"
  cp "$dist/$deb" "$chroot_dir/tmp/"
  # velkox-desktop, which it recommends, is in no archive here: apt passes over
  # it, as on a machine that has no use for the dialogs.
  in_chroot apt-get install -y -qq -o Dpkg::Use-Pty=0 "./tmp/$deb" \
    >"$workdir/apt.log" 2>&1 || fail "apt-get install: $(tail -5 "$workdir/apt.log")"
  rm -f "$chroot_dir/tmp/$deb"
  gtk_installed && fail "installing velkox installed GTK"
  [ "$(in_chroot velkox --version)" = "velkox $version" ] || fail "velkox --version: $(in_chroot velkox --version 2>&1)"
  in_chroot velkox --help >/dev/null || fail "velkox --help failed"
  patch_run /usr/bin/velkox || fail "the installed velkox's patch run"
  # Asked for the dialogs without their module, it keeps the terminal.
  patch_run /usr/bin/velkox VELKOX_UI=desktop DISPLAY=:99 ||
    fail "the installed velkox's patch run asked for the dialogs, without velkox-desktop"
  for page in /usr/share/man/man1/velkox.1.gz /usr/share/man/ja/man1/velkox.1.gz \
    /usr/share/locale/ja/LC_MESSAGES/velkox.mo; do
    in_chroot dpkg -L velkox | grep -qxF "$page" || fail "dpkg -L velkox lacks $page"
  done
  in_chroot apt-get purge -y -qq velkox >>"$workdir/apt.log" 2>&1 || fail "apt-get purge"
  in_chroot dpkg -s velkox >/dev/null 2>&1 && fail "velkox is still known to dpkg after the purge"
  system_files >"$workdir/after"
  left=$(comm -13 "$workdir/before" "$workdir/after")
  [ -z "$left" ] || fail "the purge left behind: $left"
  echo "   $((SECONDS - started)) s"

  echo "-- $suite: velkox and velkox-desktop, GTK from the mirror"
  started=$SECONDS
  cp "$dist/$deb" "$dist/$desktop_deb" "$chroot_dir/tmp/"
  apt_install_cached "$chroot_dir" "$apt_cache" "$workdir/apt.log" "./tmp/$deb" "./tmp/$desktop_deb" ||
    fail "apt-get install velkox-desktop: $(tail -5 "$workdir/apt.log")"
  rm -f "$chroot_dir/tmp/$deb" "$chroot_dir/tmp/$desktop_deb"
  gtk_installed || fail "installing velkox-desktop did not install GTK"
  in_chroot dpkg -L velkox velkox-desktop >"$workdir/ours" || fail "dpkg -L velkox velkox-desktop"
  module=$(grep '/velkox-desktop\.so$' "$workdir/ours" || true)
  for file in /usr/share/applications/velkox.desktop /usr/share/icons/hicolor/scalable/apps/velkox.svg; do
    grep -qxF "$file" "$workdir/ours" || fail "dpkg -L velkox-desktop lacks $file"
  done
  # Asked for the dialogs with no display to open, the installed velkox loads
  # the installed module, and with it GTK, then goes on in the terminal.
  rm -f "$chroot_dir"/tmp/loaded.*
  # As a player, not root: root gets no dialogs and loads no module.
  patch_run /usr/bin/velkox --as-nobody VELKOX_UI=desktop DISPLAY=:99 ||
    fail "the installed velkox's patch run asked for the dialogs, with velkox-desktop"
  # The module is loaded through the descriptor velkox checked it by.
  grep -q 'calling init: /proc/self/fd/[0-9]*$' "$chroot_dir"/tmp/loaded.* ||
    fail "the installed velkox loaded no module by its descriptor"
  grep -q 'calling init: .*/libgtk-3\.so\.0$' "$chroot_dir"/tmp/loaded.* ||
    fail "the installed module did not load GTK"
  rm -f "$chroot_dir"/tmp/loaded.*
  # And it is the installed module, by the path velkox made of its own folder
  # (/usr/bin/../lib/...): made writable by others, it is refused by name.
  chmod o+w "$chroot_dir$module"
  patch_run /usr/bin/velkox --as-nobody VELKOX_UI=desktop DISPLAY=:99 ||
    fail "the installed velkox's patch run with a module others may write"
  grep -qF "is not loaded: $module may be written by its group or by others" "$chroot_dir/tmp/errors" ||
    fail "the installed velkox did not refuse its module ${module:-(none installed)} once others could write it: $(cat "$chroot_dir/tmp/errors")"
  grep -q 'velkox-desktop\.so\|/proc/self/fd/' "$chroot_dir"/tmp/loaded.* &&
    fail "the installed velkox loaded a module that others may write"
  chmod o-w "$chroot_dir$module"
  rm -f "$chroot_dir"/tmp/loaded.*
  in_chroot apt-get purge -y -qq --autoremove velkox velkox-desktop >>"$workdir/apt.log" 2>&1 ||
    fail "apt-get purge velkox velkox-desktop"
  # Every file of the two is gone, and their own folders; the folders they
  # share with other packages (/usr/share/icons/...) are those packages' to keep.
  while read -r path; do
    case $path in /. | "") continue ;; esac
    if [ -d "$chroot_dir$path" ] && [ ! -L "$chroot_dir$path" ]; then
      case ${path##*/} in velkox | velkox-desktop) fail "the purge left $path" ;; esac
    elif [ -e "$chroot_dir$path" ] || [ -L "$chroot_dir$path" ]; then
      fail "the purge left $path"
    fi
  done <"$workdir/ours"
  echo "   $((SECONDS - started)) s"
}

tarball_case() {
  echo "-- $suite: the tarball in a pristine chroot"
  started=$SECONDS
  fresh_chroot
  tar -xzf "$dist/velkox-${version}-linux-x86_64.tar.gz" -C "$chroot_dir/opt"
  [ "$(in_chroot dpkg-query -W -f='${Package}\n' | grep -c velkox || true)" = 0 ] ||
    fail "a velkox package is installed in the tarball's chroot"
  top=/opt/velkox-${version}-linux-x86_64
  patch_run "$top/bin/velkox" || fail "the tarball's velkox's patch run"
  # Asked for the dialogs, it reaches for the module in its own folder, which
  # cannot load where GTK is missing, and goes on in the terminal.
  rm -f "$chroot_dir"/tmp/loaded.*
  patch_run "$top/bin/velkox" --as-nobody VELKOX_UI=desktop DISPLAY=:99 ||
    fail "the tarball's velkox's patch run asked for the dialogs, without GTK"
  grep -q 'file=/proc/self/fd/[0-9]* .*dynamically loaded by' "$chroot_dir"/tmp/loaded.* ||
    fail "the tarball's velkox did not reach for a module by its descriptor"
  # The tarball's own: made writable by others, it is refused by name.
  tarball_module=$(in_chroot sh -c "ls $top/lib/*/velkox/velkox-desktop.so")
  chmod o+w "$chroot_dir$tarball_module"
  patch_run "$top/bin/velkox" --as-nobody VELKOX_UI=desktop DISPLAY=:99 ||
    fail "the tarball's velkox's patch run with a module others may write"
  grep -qF "is not loaded: $tarball_module may be written by its group or by others" "$chroot_dir/tmp/errors" ||
    fail "the tarball's velkox did not reach for the tarball's module $tarball_module: $(cat "$chroot_dir/tmp/errors")"
  echo "   $((SECONDS - started)) s"
}

for case in "$@"; do
  "${case}_case"
done
drop_chroot

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all chroot checks passed"
