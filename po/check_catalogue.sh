#!/bin/sh
# Checks that each language's catalogue translates every text that the Linux
# program's sources mark (Tr, Marked), and no text they no longer have.
# Usage: check_catalogue.sh XGETTEXT MSGCMP SOURCE_DIR LANGUAGE...
set -eu
xgettext=$1 msgcmp=$2 source=$3
shift 3
template=$(mktemp)
trap 'rm -f "$template"' EXIT
cd "$source"
find patch/entry_posix.cpp host/posix -name '*.cpp' | LC_ALL=C sort |
  "$xgettext" --from-code=UTF-8 --language=C++ -k --keyword=Tr --keyword=Marked \
    --files-from=- -o - | sed 's/charset=CHARSET/charset=UTF-8/' >"$template"
for language in "$@"; do
  # Each text of the sources is in the catalogue, translated...
  "$msgcmp" "po/$language.po" "$template"
  # ... and the catalogue has no text the sources lost.
  "$msgcmp" "$template" "po/$language.po" --use-untranslated
done
