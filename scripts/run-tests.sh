#!/bin/bash
# Sets the machine up, builds, and runs every test. Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-debian.sh"
"$root/scripts/build.sh"
ctest --test-dir "${TSL_BUILD_DIR:-$root/build}" --output-on-failure -j"$(nproc)" "$@"
