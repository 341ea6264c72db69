#!/bin/bash
# check-install.sh BUILD_DIR SOURCE_DIR C_COMPILER CMAKE
set -euo pipefail
build=$1 here=$2 cc=$3 cmake=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

for file in lib/libTessaloop3.so include/tessaloop3.h lib/pkgconfig/tessaloop3.pc \
            lib/cmake/Tessaloop3/Tessaloop3Config.cmake; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

# Exactly the twenty functions, and nothing else of ours, are exported.
expected="TSLAddDLS TSLAddList TSLConfigDlg TSLDeleteList TSLFlushList TSLFree TSLGetSMFDatas TSLGetStatus \
TSLLoadFile TSLMasterVolume TSLPause TSLPitchDepth TSLPlay TSLReadList TSLReadMemory TSLSendReset TSLSetDevice \
TSLStop TSLTempoDepth TSLViewList"
exported=$(nm -D --defined-only "$prefix/lib/libTessaloop3.so" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$exported" != "$expected" ]; then
  echo "exported symbols differ:"; echo "  got:      $exported"; echo "  expected: $expected"; exit 1
fi

# A C host, built with what pkg-config says and nothing else.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror "$here/host.c" -o "$work/host" $(pkg-config --cflags --libs tessaloop3)
out=$(LD_LIBRARY_PATH=$prefix/lib "$work/host")
want=$(cat "$here/host-output.txt")
[ "$out" = "$want" ] || { echo "C host printed: $out"; echo "expected:       $want"; exit 1; }

# A C++ host through find_package.
"$cmake" -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
"$cmake" --build "$work/consumer" >/dev/null
out=$(LD_LIBRARY_PATH=$prefix/lib "$work/consumer/consumer")
[ "$out" = "3 " ] || { echo "C++ host printed: '$out'"; exit 1; }
echo "install, exports and hosts: ok"
