#!/bin/bash
# VelkoX.exe must run from a bare copy: it may import only DLLs that every
# Windows (and Wine) has. Usage: check_imports.sh OBJDUMP VelkoX.exe
set -euo pipefail
objdump=$1
exe=$2
allowed='^(kernel32|user32|gdi32|advapi32|comdlg32|msvcrt)\.dll$'
mapfile -t imports < <("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')
if [ "${#imports[@]}" -eq 0 ]; then
  echo "no imports read from $exe" >&2
  exit 1
fi
status=0
for dll in "${imports[@]}"; do
  if [[ ! "${dll,,}" =~ $allowed ]]; then
    echo "unexpected DLL: $dll" >&2
    status=1
  fi
done
printf 'imports: %s\n' "${imports[*]}"
exit "$status"
