#!/bin/bash
# Makes the players' zip from a Windows build with CPack, as scripts/release
# does, and unpacks it into ZIPDIR/unpacked for the tests.
#
# Usage: unpack_zip.sh CPACK BUILDDIR ZIPDIR
set -euo pipefail
# The zip holds a file with a Japanese name: CMake's archive code and unzip
# name it only under a UTF-8 locale, which the caller may not have set.
export LC_ALL=C.UTF-8
cpack=$1 build=$2 zip_dir=$3
rm -rf "$zip_dir"
mkdir -p "$zip_dir/unpacked"
(cd "$build" && "$cpack" -G ZIP -B "$zip_dir" >"$zip_dir/cpack.log")
zips=("$zip_dir"/VelkoX-*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "cpack made no single zip: ${zips[*]}" >&2; exit 1; }
unzip -q "${zips[0]}" -d "$zip_dir/unpacked"
ls -l "$zip_dir/unpacked"
