#!/usr/bin/env bash
# Installs the release as a player would, in pristine Debian 12 minbase
# chroots: the .deb with apt-get (version, help, a patch run, its manual
# pages, then a purge that must leave nothing behind), and, in a fresh
# chroot with no package installed, the tarball's velkox on a patch run.
#
# The chroot comes from debootstrap with the mirror this machine's apt uses,
# kept as a tarball under /var/cache/velkox (made again whenever missing),
# and unpacked afresh for each case under the build tree.
#
# Usage: chroot.sh DIST WORKDIR   (as root)
set -euo pipefail

dist=$(cd "${1:?usage: $0 DIST WORKDIR}" && pwd)
workdir=${2:?usage: $0 DIST WORKDIR}
root_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(VelkoX VERSION \([0-9.]*\).*/\1/p' "$root_dir/CMakeLists.txt")
suite=bookworm
cache=/var/cache/velkox/debootstrap-$suite-minbase-amd64.tar.gz

# The Debian mirror of this machine's apt sources: the first one that offers
# the suite itself (not -updates or -security), in either source format.
debian_mirror() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v suite="$suite" '
      /^$/ { if (uri && hit) { print uri; uri = ""; exit } uri = ""; hit = 0 }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) hit = 1 }
      END { if (uri && hit) print uri }' "$file"
  done
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk -v suite="$suite" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^\[/) continue; else { if ($(i + 1) == suite) print $i; break } }'
}

if [ ! -s "$cache" ]; then
  mirror=$(debian_mirror | head -1)
  [ -n "$mirror" ] || { echo "no Debian $suite mirror in the apt sources" >&2; exit 1; }
  echo "making the $suite minbase chroot from $mirror (cached in $cache)"
  staging=$(mktemp -d)
  debootstrap --variant=minbase "$suite" "$staging" "$mirror" >"$staging.log" 2>&1 ||
    { tail -20 "$staging.log" >&2; rm -rf "$staging" "$staging.log"; exit 1; }
  # Nothing of the downloads: a pristine system has an empty package cache.
  rm -rf "$staging"/var/cache/apt/archives/*.deb
  mkdir -p "$(dirname "$cache")"
  tar -C "$staging" -czf "$cache.part" . && mv "$cache.part" "$cache"
  rm -rf "$staging" "$staging.log"
fi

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
  tar -C "$chroot_dir" -xzf "$cache"
  mount -t proc proc "$chroot_dir/proc"
}
in_chroot() { chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

failures=0
fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}

# A patch run as a player makes it, inside the chroot with the given velkox:
# a throwaway prefix whose user.reg names the save folder, a save whose bytes
# are their offsets modulo 256 (perl is part of every Debian), and then the exact bytes compared.
patch_run() {
  local velkox=$1
  in_chroot sh -eu -c '
    velkox=$1
    prefix=$(mktemp -d)
    mkdir -p "$prefix/drive_c/users/player/Saved Games/Velko" "$prefix/dosdevices"
    ln -s ../drive_c "$prefix/dosdevices/c:"
    printf "%s\n" "WINE REGISTRY Version 2" "" "#arch=win64" "" \
      "[Software\\\\QUORINDALE\\\\VELKO] 1797109283" \
      "\"SaveDir\"=\"C:\\\\users\\\\player\\\\Saved Games\\\\Velko\"" >"$prefix/user.reg"
    save="$prefix/drive_c/users/player/Saved Games/Velko/Velko00.sav"
    perl -e "print map { chr(\$_ % 256) } 0 .. 299" >"$save"
    perl -e "print map { \$_ >= 0x48 && \$_ <= 0xDF ? chr(255) : chr(\$_ % 256) } 0 .. 299" >"$prefix/expected"
    WINEPREFIX="$prefix" HOME=/root "$velkox" </dev/null >"$prefix/out"
    grep -qx "終了しました。" "$prefix/out"
    cmp "$save" "$prefix/expected"
    rm -rf "$prefix"' sh "$velkox"
}

# Every path of the system but the package system's own records and what a
# run of apt leaves in caches and logs.
system_files() {
  (cd "$chroot_dir" && find . -xdev \
    -path ./proc -prune -o -path ./tmp -prune -o -path ./var/lib/dpkg -prune -o \
    -path ./var/lib/apt -prune -o -path ./var/cache -prune -o -path ./var/log -prune -o \
    -print | sort)
}

echo "-- the .deb in a pristine chroot"
started=$SECONDS
fresh_chroot
system_files >"$workdir/before"
cp "$dist/velkox_${version}_amd64.deb" "$chroot_dir/tmp/"
in_chroot apt-get install -y -qq -o Dpkg::Use-Pty=0 "./tmp/velkox_${version}_amd64.deb" \
  >"$workdir/apt.log" 2>&1 || fail "apt-get install: $(tail -5 "$workdir/apt.log")"
rm -f "$chroot_dir/tmp/velkox_${version}_amd64.deb"
[ "$(in_chroot velkox --version)" = "velkox $version" ] || fail "velkox --version: $(in_chroot velkox --version 2>&1)"
in_chroot velkox --help >/dev/null || fail "velkox --help failed"
patch_run /usr/bin/velkox || fail "the installed velkox's patch run"
for page in /usr/share/man/man1/velkox.1.gz /usr/share/man/ja/man1/velkox.1.gz; do
  in_chroot dpkg -L velkox | grep -qxF "$page" || fail "dpkg -L velkox lacks $page"
done
in_chroot apt-get purge -y -qq velkox >>"$workdir/apt.log" 2>&1 || fail "apt-get purge"
in_chroot dpkg -s velkox >/dev/null 2>&1 && fail "velkox is still known to dpkg after the purge"
system_files >"$workdir/after"
left=$(comm -13 "$workdir/before" "$workdir/after")
[ -z "$left" ] || fail "the purge left behind: $left"
echo "   $((SECONDS - started)) s"

echo "-- the tarball in a pristine chroot"
started=$SECONDS
fresh_chroot
tar -xzf "$dist/velkox-${version}-linux-x86_64.tar.gz" -C "$chroot_dir/opt"
[ "$(in_chroot dpkg-query -W -f='${Package}\n' | grep -c velkox || true)" = 0 ] ||
  fail "a velkox package is installed in the tarball's chroot"
patch_run "/opt/velkox-${version}-linux-x86_64/bin/velkox" || fail "the tarball's velkox's patch run"
echo "   $((SECONDS - started)) s"
drop_chroot

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all chroot checks passed"
