#!/usr/bin/env bash
# Checks what scripts/release put into a dist folder, from the outside as a
# player or a distribution meets it: the checksums, the Debian packages
# velkox and velkox-desktop (lintian, control fields, contents), the tarball,
# the Windows zip, and that
# `velkox --help` and the manual pages agree. Installing the packages is
# tests/release/chroot.sh's part.
#
# Usage: check_packages.sh DIST
set -euo pipefail

dist=$(cd "${1:?usage: $0 DIST}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(VelkoX VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb=velkox_${version}_amd64.deb
desktop_deb=velkox-desktop_${version}_amd64.deb
tarball=velkox-${version}-linux-x86_64.tar.gz
zip=VelkoX-${version}-win64.zip

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}

echo "-- checksums"
listed=$(awk '{print $2}' "$dist/SHA256SUMS" | sort | tr '\n' ' ')
[ "$listed" = "$(printf '%s\n' "$zip" "$deb" "$desktop_deb" "$tarball" | sort | tr '\n' ' ')" ] ||
  fail "SHA256SUMS lists: $listed"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "a checksum does not match"

echo "-- $deb, $desktop_deb: lintian"
# Errors and warnings fail; what remains at the info level is explained in
# packaging/debian/lintian-info.
lintian --fail-on error,warning --display-info "$dist/$deb" "$dist/$desktop_deb" >"$work/lintian" 2>&1 ||
  fail "lintian: $(cat "$work/lintian")"
unexplained=$(sed -n 's/^I: velkox\(-desktop\)\?: \([a-z0-9-]*\).*/\2/p' "$work/lintian" | sort -u |
  grep -vxFf <(sed -n 's/^\([a-z0-9-]*\):.*/\1/p' "$root/packaging/debian/lintian-info") || true)
[ -z "$unexplained" ] || fail "lintian info tags not explained in packaging/debian/lintian-info: $unexplained"

echo "-- $deb: control and contents"
field() { dpkg-deb -f "$dist/$deb" "$1"; }
# velkox runs without GTK: the dialogs are only recommended.
[ "$(field Package)" = velkox ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
# dpkg-shlibdeps' figure, not one written by hand.
[[ "$(field Depends)" =~ ^libc6\ \(\>=\ 2\.[0-9]+\)$ ]] || fail "Depends: $(field Depends)"
[ "$(field Recommends)" = velkox-desktop ] || fail "Recommends: $(field Recommends)"
[ "$(field Description | wc -l)" -ge 3 ] || fail "Description has no long part"
dpkg-deb -c "$dist/$deb" | awk '{print $6}' >"$work/deb.list"
for path in ./usr/bin/velkox ./usr/share/man/man1/velkox.1.gz \
  ./usr/share/man/ja/man1/velkox.1.gz ./usr/share/doc/velkox/copyright \
  ./usr/share/doc/velkox/changelog.gz ./usr/share/doc/velkox/LICENSE \
  ./usr/share/doc/velkox/README.md ./usr/share/locale/ja/LC_MESSAGES/velkox.mo; do
  grep -qxF "$path" "$work/deb.list" || fail "$deb lacks $path"
done
dpkg-deb -x "$dist/$deb" "$work/deb"
head -1 "$work/deb/usr/share/doc/velkox/copyright" |
  grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"

echo "-- $desktop_deb: control and contents"
desktop_field() { dpkg-deb -f "$dist/$desktop_deb" "$1"; }
[ "$(desktop_field Package)" = velkox-desktop ] || fail "Package: $(desktop_field Package)"
[ "$(desktop_field Version)" = "$version" ] || fail "Version: $(desktop_field Version)"
[ "$(desktop_field Section)" = "$(field Section)" ] || fail "Section: $(desktop_field Section)"
[ "$(desktop_field Priority)" = optional ] || fail "Priority: $(desktop_field Priority)"
[ "$(desktop_field Maintainer)" = "$(field Maintainer)" ] || fail "Maintainer: $(desktop_field Maintainer)"
[ "$(desktop_field Description | wc -l)" -ge 3 ] || fail "$desktop_deb: Description has no long part"
# The program at the same version, and GTK as dpkg-shlibdeps found it in the
# module.
depends=$(desktop_field Depends)
[[ "$depends" == "velkox (= $version), "* ]] || fail "$desktop_deb: Depends: $depends"
[[ "$depends" =~ (^|,\ )libgtk-3-0\ \(\>=\ 3\.[0-9.]+\)(,|$) ]] || fail "$desktop_deb: Depends lacks GTK 3: $depends"
dpkg-deb -c "$dist/$desktop_deb" | awk '{print $6}' >"$work/desktop_deb.list"
module=$(grep -x '\./usr/lib/[a-z0-9_-]*/velkox/velkox-desktop\.so' "$work/desktop_deb.list" || true)
[ -n "$module" ] || fail "$desktop_deb lacks usr/lib/<multiarch>/velkox/velkox-desktop.so"
for path in ./usr/share/applications/velkox.desktop \
  ./usr/share/icons/hicolor/scalable/apps/velkox.svg \
  ./usr/share/doc/velkox-desktop/copyright ./usr/share/doc/velkox-desktop/changelog.gz; do
  grep -qxF "$path" "$work/desktop_deb.list" || fail "$desktop_deb lacks $path"
done
grep -e '\.so$' -e '/applications/' -e '/icons/' "$work/deb.list" &&
  fail "$deb carries a part of velkox-desktop"
dpkg-deb -x "$dist/$desktop_deb" "$work/desktop_deb"
desktop-file-validate "$work/desktop_deb/usr/share/applications/velkox.desktop" ||
  fail "$desktop_deb: desktop-file-validate refuses velkox.desktop"

echo "-- $tarball"
tar -tzf "$dist/$tarball" >"$work/tar.list"
[ "$(cut -d/ -f1 "$work/tar.list" | sort -u)" = "velkox-${version}-linux-x86_64" ] ||
  fail "$tarball has more than its one top folder: $(cut -d/ -f1 "$work/tar.list" | sort -u | tr '\n' ' ')"
for path in bin/velkox share/man/man1/velkox.1.gz share/man/ja/man1/velkox.1.gz \
  share/locale/ja/LC_MESSAGES/velkox.mo share/doc/velkox/README.md share/doc/velkox/LICENSE "${module#./usr/}" \
  share/applications/velkox.desktop share/icons/hicolor/scalable/apps/velkox.svg; do
  grep -qxF "velkox-${version}-linux-x86_64/$path" "$work/tar.list" || fail "$tarball lacks $path"
done
tar -xzf "$dist/$tarball" -C "$work"
velkox="$work/velkox-${version}-linux-x86_64/bin/velkox"
# The oldest glibc the tarball runs on is the newest symbol version one of its
# programs or modules imports: it must be no newer than the floor that the
# README tells players. Besides the C library, velkox needs nothing, and the
# dialogs' module nothing that GTK 3 does not bring (the libraries this
# machine's GTK loads).
glibc_floor=2.31
grep -qF "glibc $glibc_floor or later" "$root/README.md" ||
  fail "README.md does not say \"glibc $glibc_floor or later\""
gtk_libraries=$(echo libgtk-3.so.0 &&
  ldd "$(ldconfig -p | sed -n 's/.*libgtk-3\.so\.0 (libc6,x86-64) => //p' | head -1)" | awk '{print $1}')
elves=0
while IFS= read -r -d '' file; do
  [ "$(head -c4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  elves=$((elves + 1))
  name=${file#"$work/"}
  glibc=$(objdump -T "$file" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
  echo "   $name needs GLIBC_$glibc at most"
  [ "$(printf '%s\n' "$glibc" "$glibc_floor" | sort -V | tail -1)" = "$glibc_floor" ] ||
    fail "$name needs GLIBC_$glibc, above the floor $glibc_floor"
  for needed in $(objdump -p "$file" | awk '$1 == "NEEDED" {print $2}'); do
    case $needed in
      libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | librt.so.1 | ld-linux-x86-64.so.2) continue ;;
    esac
    [[ "$file" == */velkox-desktop.so ]] && grep -qxF "$needed" <<<"$gtk_libraries" && continue
    fail "$name needs $needed, which is neither the C library nor GTK 3's"
  done
done < <(find "$work/velkox-${version}-linux-x86_64" -type f -print0)
[ "$elves" = 2 ] || fail "$tarball holds $elves ELF files, not velkox and its module"

echo "-- $zip"
# Every entry's name, and whether its general purpose flag has bit 11 (the
# name is UTF-8) set, from the zip's central directory.
perl -e '
  local $/; my $z = <STDIN>;
  my $eocd = rindex($z, "PK\x05\x06");
  my ($count, $size, $offset) = unpack("x10 v V V", substr($z, $eocd, 22));
  for (1 .. $count) {
    my ($flags, $nlen, $xlen, $clen) = unpack("x8 v x18 v v v", substr($z, $offset, 46));
    print substr($z, $offset + 46, $nlen), "\t", ($flags & 0x800 ? "utf8" : "legacy"), "\n";
    $offset += 46 + $nlen + $xlen + $clen;
  }' <"$dist/$zip" | sort >"$work/zip.names"
printf '%s\t%s\n' LICENSE.txt legacy VelkoX.exe legacy お読みください.txt utf8 | sort >"$work/zip.expected"
diff "$work/zip.expected" "$work/zip.names" >&2 ||
  fail "$zip: names or their UTF-8 flags differ from what Explorer needs (left: expected)"
mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$dist/$zip")
guide="$work/zip/お読みください.txt"
if [ -f "$guide" ]; then
  [ "$(head -c3 "$guide" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "the guide has no UTF-8 BOM"
  ! tr -d '\r' <"$guide" | cmp -s - "$guide" || fail "the guide has no CRLF line ends"
  [ "$(grep -c $'\r$' "$guide")" = "$(wc -l <"$guide")" ] || fail "the guide has a line without CR"
  iconv -f UTF-8 -t UTF-8 "$guide" >/dev/null || fail "the guide is not UTF-8"
fi
cmp -s "$work/zip/LICENSE.txt" "$root/LICENSE" || fail "LICENSE.txt is not the LICENSE"

echo "-- velkox --help in English and Japanese, and the manual pages"
# The help follows the locale: each program finds its catalogue from its own
# folder, the tarball's in its share/locale, the package's in /usr/share/locale.
locale -a 2>/dev/null | grep -qx 'ja_JP.utf8' ||
  fail "no ja_JP.UTF-8 locale to check the Japanese help with (scripts/test makes it)"
for program in "$velkox" "$work/deb/usr/bin/velkox"; do
  LC_ALL=ja_JP.UTF-8 "$program" --help | head -1 | grep -qxF '使い方: velkox' ||
    fail "${program#"$work/"} --help under ja_JP.UTF-8 is not Japanese"
  LC_ALL=C.UTF-8 "$program" --help | head -1 | grep -qxF 'Usage: velkox' ||
    fail "${program#"$work/"} --help under C.UTF-8 is not English"
done
for page in man1/velkox.1.gz ja/man1/velkox.1.gz; do
  case $page in
    ja/*) LC_ALL=ja_JP.UTF-8 "$velkox" --help >"$work/help" ;;
    *) LC_ALL=C.UTF-8 "$velkox" --help >"$work/help" ;;
  esac
  zcat "$work/deb/usr/share/man/$page" >"$work/page"
  # The options, both ways.
  help_options=$(grep -o -- '--[a-z-]*' "$work/help" | sort -u | tr '\n' ' ')
  page_options=$(grep -o -- '\\-\\-[a-z-]*' "$work/page" | sed 's/\\-/-/g' | sort -u | tr '\n' ' ')
  [ "$help_options" = "$page_options" ] ||
    fail "$page: options $page_options; --help: $help_options"
  # Each exit status --help names is in the page's exit status section
  # (after the section heading, a .TP and a bold number per status).
  statuses=$(sed -n 's/^\(終了コード\|Exit status\): //p' "$work/help" | grep -o '[0-9]\+' | tr '\n' ' ')
  [ -n "$statuses" ] || fail "--help names no exit status"
  section=$(awk '/^\.SH (EXIT STATUS|終了コード)/ {on = 1; next} /^\.SH/ {on = 0} on' "$work/page")
  for status in $statuses; do
    grep -qx "\.B $status" <<<"$section" || fail "$page: no exit status $status"
  done
  # The page itself renders without a complaint from man. groff 1.22 knows
  # no place to break a line of Japanese, which has no spaces, and says so;
  # man shows those lines broken at the screen's edge, as lintian accepts.
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$work/page" 2>&1 >/dev/null |
    grep -v -e "can't break line" -e 'cannot adjust line' || true)
  [ -z "$warnings" ] || fail "$page: man warns: $warnings"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
