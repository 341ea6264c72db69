#!/bin/bash
# Installs the cross builds' tools on a fresh Debian 12 machine and builds the
# library and the Windows test programs:
#   i686 (the default): Tessaloop3.dll, 32-bit, in build-windows/;
#   x86_64: the same sources for 64-bit Windows, in build-windows64/;
#   all: both.
# TSL_WINDOWS_BUILD_DIR overrides the folder of a single build. Extra
# arguments go to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-i686}
[ $# -gt 0 ] && shift
"$root/scripts/setup-windows.sh"
case $arch in
  all)
    "$0" i686 "$@"
    exec "$0" x86_64 "$@"
    ;;
  i686) build=${TSL_WINDOWS_BUILD_DIR:-$root/build-windows} ;;
  x86_64) build=${TSL_WINDOWS_BUILD_DIR:-$root/build-windows64} ;;
  *)
    echo "usage: $0 [i686|x86_64|all] [cmake options...]" >&2
    exit 2
    ;;
esac
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch-mingw32.cmake" \
  -DTSL_WARNINGS_AS_ERRORS="${TSL_WARNINGS_AS_ERRORS:-OFF}" "$@" >/dev/null
cmake --build "$build"
echo "Built $build/library/Tessaloop3.dll ($arch)"
