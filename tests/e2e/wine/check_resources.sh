#!/bin/bash
# Reads VelkoX.exe's resources back out of the program with icoutils'
# wrestool: the manifest (asInvoker, Common Controls 6, DPI awareness, the
# supported Windows versions, UTF-8 as the active code page), the version
# resource (names, version, copyright, Japanese) and the application icon
# (the tree's velkox.ico).
#
# Usage: check_resources.sh VelkoX.exe velkox.ico VERSION
set -euo pipefail
exe=$1 ico=$2 version=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}

wrestool -l "$exe" >"$work/list"

# The manifest: type 24, id 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID).
wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest" || true
# Comments are no settings.
manifest=$(perl -0pe 's/<!--.*?-->//gs; s/\s+/ /g' "$work/manifest")
for wanted in \
  'level="asInvoker"' \
  'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
  'publicKeyToken="6595b64144ccf1df"' \
  '>true/pm</dpiAware>' \
  '>PerMonitorV2, PerMonitor</dpiAwareness>' \
  '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' \
  '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' \
  '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' \
  '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
  grep -qF -- "$wanted" <<<"$manifest" || fail "the manifest lacks $wanted"
done
# UTF-8 as the ANSI code page, so that the ANSI calls carry every character
# of a folder's name: one activeCodePage, in the 2019 namespace and under the
# asm.v3 application's windowsSettings, where Windows reads it.
acp='<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>'
code_pages=$(grep -oi '<activeCodePage[^>]*>[^<]*</activeCodePage>' <<<"$manifest" || true)
settings=$(grep -o '<application xmlns="urn:schemas-microsoft-com:asm.v3"> *<windowsSettings>.*</windowsSettings>' \
  <<<"$manifest" || true)
[ "$code_pages" = "$acp" ] && grep -qF -- "$acp" <<<"$settings" ||
  fail "no single UTF-8 activeCodePage under the asm.v3 windowsSettings: ${code_pages:-none}"

# The version resource: type 16, in Japanese (language 1041).
grep -q -- '--type=16 --name=1 --language=1041 ' "$work/list" ||
  fail "no version resource in Japanese (1041): $(grep -- '--type=16' "$work/list" || echo none)"
wrestool -x --raw --type=16 "$exe" >"$work/version" || true
perl -e '
  # Walks the VS_VERSIONINFO tree: each node is its length, its value length,
  # its type (1: text), a UTF-16LE key, its value and its children, each part
  # aligned to 32 bits. Prints the fixed versions and path=value for texts.
  local $/; my $d = <STDIN>;
  sub align { ($_[0] + 3) & ~3 }
  sub walk {
    my ($off, $end, $path) = @_;
    while ($off + 6 <= $end) {
      my ($len, $vlen, $type) = unpack("v3", substr($d, $off, 6));
      last if $len < 6;
      my $p = $off + 6; my $key = "";
      while ($p + 2 <= length($d) && (my $c = unpack("v", substr($d, $p, 2)))) { $key .= chr($c); $p += 2 }
      $p = align($p + 2);
      my $bytes = $type == 1 ? 2 * $vlen : $vlen;
      my $value = substr($d, $p, $bytes);
      if ($key eq "VS_VERSION_INFO" && unpack("V", $value) == 0xFEEF04BD) {
        my @v = unpack("V4", substr($value, 8, 16));
        printf "FILEVERSION=%d.%d.%d.%d\n", $v[0] >> 16, $v[0] & 0xffff, $v[1] >> 16, $v[1] & 0xffff;
        printf "PRODUCTVERSION=%d.%d.%d.%d\n", $v[2] >> 16, $v[2] & 0xffff, $v[3] >> 16, $v[3] & 0xffff;
      } elsif ($type == 1) {
        (my $text = pack("C*", unpack("v*", $value))) =~ s/\0.*//s;
        print "$path$key=$text\n";
      } elsif ($key eq "Translation") {
        printf "%sTranslation=%04X,%04X\n", $path, unpack("v2", $value);
      }
      walk(align($p + $bytes), $off + $len, $key eq "VS_VERSION_INFO" ? "" : "$path$key/");
      $off = align($off + $len);
    }
  }
  walk(0, length($d), "");
' <"$work/version" >"$work/version.txt"
v4="$version.0"
# The strings in the table for Japanese (0411) in Unicode (04B0, 1200).
strings=StringFileInfo/041104B0
for wanted in "FILEVERSION=$v4" "PRODUCTVERSION=$v4" "$strings/ProductName=VelkoX" \
  "$strings/FileDescription=VelkoX" "$strings/FileVersion=$version" \
  "$strings/ProductVersion=$version" \
  "$strings/LegalCopyright=Copyright (c) 2026 the VelkoX authors" \
  "$strings/OriginalFilename=VelkoX.exe" VarFileInfo/Translation=0411,04B0; do
  grep -qxF -- "$wanted" "$work/version.txt" || fail "the version resource lacks $wanted"
done

# The icon: the group with the lowest id, as Explorer picks it, holds the
# images of the tree's velkox.ico.
first_group=$(sed -n 's/^--type=14 --name=\([0-9]*\) .*/\1/p' "$work/list" | sort -n | head -1)
if [ -z "$first_group" ]; then
  fail "no icon"
else
  mkdir "$work/exe" "$work/tree" "$work/from_exe" "$work/from_tree"
  wrestool -x --type=14 --name="$first_group" "$exe" >"$work/exe/icon.ico"
  cp "$ico" "$work/tree/icon.ico"
  icotool -x -o "$work/from_exe" "$work/exe/icon.ico"
  icotool -x -o "$work/from_tree" "$work/tree/icon.ico"
  diff -r "$work/from_tree" "$work/from_exe" >/dev/null ||
    fail "the icon is not velkox.ico: $(icotool -l "$work/icon.ico" | tr '\n' ';')"
fi

if [ "$failures" -gt 0 ]; then
  cat "$work/version.txt" >&2
  exit 1
fi
echo "manifest, version and icon found in $exe"
