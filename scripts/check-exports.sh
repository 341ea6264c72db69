#!/bin/bash
# The DLL exports exactly the twenty functions of tessaloop3.h, by their
# plain names (no stdcall decoration), and nothing else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dll=$1
expected=$(grep -oE 'TSLAPI (TSL[A-Za-z]+)\(' "$root/library/api/tessaloop3.h" | sed -E 's/TSLAPI (TSL[A-Za-z]+)\(/\1/' | sort)
actual=$(i686-w64-mingw32-objdump -p "$dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ {table=1; next} table && /^[ \t]*\[/ {print $NF; next} table {table=0}' |
  sort)
if [ "$(echo "$expected" | wc -l)" -ne 20 ]; then
  echo "tessaloop3.h does not declare twenty functions" >&2
  exit 1
fi
if [ "$expected" != "$actual" ]; then
  echo "Exports of $dll differ from tessaloop3.h:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "$dll exports the twenty functions by their plain names"

# Each is __stdcall: the import library names it with the size of its
# arguments (_TSLPlay@12), which is what a stdcall caller links against.
import_library=${dll}.a
if [ -f "$import_library" ]; then
  decorated=$(i686-w64-mingw32-nm "$import_library" | awk '$2 == "T" && $3 ~ /^_TSL[A-Za-z]+@[0-9]+$/ {print $3}' |
    sed -E 's/^_(TSL[A-Za-z]+)@[0-9]+$/\1/' | sort -u)
  if [ "$decorated" != "$expected" ]; then
    echo "The import library $import_library does not name the twenty functions as stdcall:" >&2
    diff <(echo "$expected") <(echo "$decorated") >&2 || true
    exit 1
  fi
  echo "$import_library names them as stdcall functions"
fi
