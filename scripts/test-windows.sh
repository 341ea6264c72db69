#!/bin/bash
# Checks the export table of the 32-bit Tessaloop3.dll and runs the Windows
# test programs under Wine, each build in a Wine prefix of its own:
# build-windows/ (32-bit) where this machine can run 32-bit programs, and
# build-windows64/ when it has been built. A kernel without 32-bit emulation
# (ia32_emulation off) cannot run the 32-bit Wine at all: then the 64-bit
# build of the same sources is the one tested, and it must exist. Extra
# arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
# No window system: Wine's programs must not look for one.
unset DISPLAY WAYLAND_DISPLAY

"$root/scripts/check-exports.sh" "$root/build-windows/library/Tessaloop3.dll"

can_run_32bit() {
  /usr/lib/wine/wine --version >/dev/null 2>&1
}

run_suite() { # build folder, Wine architecture, loader, server
  local build=$1 winearch=$2 loader=$3 server=$4
  shift 4
  export WINEARCH=$winearch WINEPREFIX=$build/wine-prefix
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX"
    "$loader" wineboot.exe --init >/dev/null 2>&1 || true
  fi
  # One wineserver for the whole run. Left to itself it exits a few seconds
  # after its last client, and a test program starting in that moment dies
  # with "recvmsg: Connection reset by peer" before its first line runs.
  "$server" -p 2>/dev/null || true
  echo "== Windows tests in $build"
  local rc=0
  # A test program that fails is run once more: Wine itself now and then
  # loses a program at its start or its exit (a crash after every test of the
  # program has passed). Its output shows in the log either way.
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --repeat until-pass:2 "$@" || rc=$?
  "$server" -k 2>/dev/null || true
  return $rc
}

ran=0
if can_run_32bit; then
  run_suite "$root/build-windows" win32 /usr/lib/wine/wine /usr/lib/wine/wineserver32 "$@"
  ran=1
else
  echo "This machine cannot run 32-bit programs (no 32-bit emulation in its kernel):"
  echo "the 32-bit test programs are built, not run."
fi
if [ -d "$root/build-windows64" ]; then
  run_suite "$root/build-windows64" win64 /usr/lib/wine/wine64 /usr/lib/wine/wineserver64 "$@"
  ran=1
fi
if [ $ran -eq 0 ]; then
  echo "No Windows build could be tested here: build the 64-bit one (scripts/build-windows.sh x86_64)." >&2
  exit 1
fi
