#!/bin/bash
# Configures and builds into build/ (or $TSL_BUILD_DIR) with the given extra
# CMake options. TSL_WARNINGS_AS_ERRORS=ON (as CI sets it) fails the build on
# any compiler warning.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSL_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTSL_WARNINGS_AS_ERRORS="${TSL_WARNINGS_AS_ERRORS:-OFF}" "$@" >/dev/null
cmake --build "$build"
