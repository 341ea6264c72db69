#!/bin/bash
# The DLL exports exactly the twenty functions of tessaloop3.h, by their
# plain names (no stdcall decoration), and nothing else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dll=$1
expected=$(grep -oE 'TSLAPI (TSL[A-Za-z]+)\(' "$root/library/api/tessaloop3.h" | sed -E 's/TSLAPI (TSL[A-Za-z]+)\(/\1/' | sort)
actual=$(i686-w64-mingw32-objdump -p "$dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ {table=1; next} table && /^\s*\[/ {print $NF} table && /^$/ {exit}' | sort)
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
