# shellcheck shell=bash
# Debian systems of other releases than this machine's, for the release:
# sourced by scripts/release (the tarball is built in Debian 11) and by
# tests/release/chroot.sh (the packages installed in pristine Debian 11, 12
# and 13). Needs root, debootstrap and the network on the first run only:
# each minbase system is made once by debootstrap and kept as a tarball under
# /var/cache/velkox (made again whenever missing), and the packages apt
# fetches into one are kept there too for the next run.
#
# Nothing here reads the caller's locale, terminal or display: commands in a
# chroot run with a cleared environment.

velkox_cache=/var/cache/velkox

# The Debian mirror of this machine's apt sources: the first one that offers
# this machine's own release (not -updates or -security), in either source
# format. Every Debian mirror carries the other releases beside it.
debian_mirror() {
  local suite file
  suite=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v suite="$suite" '
      /^$/ { if (uri && hit) { print uri; uri = ""; exit } uri = ""; hit = 0 }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) hit = 1 }
      END { if (uri && hit) print uri }' "$file"
  done
  # One-line sources, where there are any (a machine may have only the
  # deb822 kind).
  local lists=()
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$file" ]; then lists+=("$file"); fi
  done
  [ "${#lists[@]}" -gt 0 ] || return 0
  cat "${lists[@]}" |
    awk -v suite="$suite" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^\[/) continue; else { if ($(i + 1) == suite) print $i; break } }'
}

# Prints the tarball of a pristine minbase system of SUITE, made first if
# missing.
minbase_image() {
  local suite=$1 image mirror staging
  image=$velkox_cache/debootstrap-$suite-minbase-amd64.tar.gz
  if [ ! -s "$image" ]; then
    # sed reads to the end, so the function never writes into a closed pipe.
    mirror=$(debian_mirror | sed -n 1p)
    [ -n "$mirror" ] || { echo "no Debian mirror in the apt sources" >&2; return 1; }
    echo "making the $suite minbase system from $mirror (cached in $image)" >&2
    staging=$(mktemp -d)
    debootstrap --variant=minbase "$suite" "$staging" "$mirror" >"$staging.log" 2>&1 ||
      { tail -20 "$staging.log" >&2; rm -rf "$staging" "$staging.log"; return 1; }
    # Nothing of the downloads: a pristine system has an empty package cache.
    rm -rf "$staging"/var/cache/apt/archives/*.deb
    mkdir -p "$velkox_cache"
    tar -C "$staging" -czf "$image.part" . && mv "$image.part" "$image"
    rm -rf "$staging" "$staging.log"
  fi
  echo "$image"
}

# Runs a command as root in the system at ROOT, with a cleared environment
# and UTF-8 text.
in_root() {
  local root=$1
  shift
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

# apt-get install with ARGUMENTS in the system at ROOT, with the packages of an
# earlier run from the cache ARCHIVES (a folder under /var/cache/velkox),
# which keeps afterwards what the mirror still offers. The mirror's lists of
# today first: a point release since the system was made takes the old
# versions away. apt's output goes to LOG.
apt_install_cached() {
  local root=$1 archives=$2 log=$3
  shift 3
  mkdir -p "$archives"
  find "$archives" -name '*.deb' -exec cp -t "$root/var/cache/apt/archives/" {} +
  in_root "$root" apt-get update -qq >>"$log" 2>&1 || return 1
  in_root "$root" apt-get install -y -qq -o Dpkg::Use-Pty=0 "$@" \
    >>"$log" 2>&1 || return 1
  in_root "$root" apt-get autoclean -qq >>"$log" 2>&1 || true
  find "$archives" -name '*.deb' -delete
  find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -t "$archives/" {} +
}
