#!/bin/bash
# run-fuzz.sh SECONDS [BUILD_DIR]: builds the fuzzer with clang (address and
# undefined-behaviour sanitizers) and runs it for SECONDS from a seed corpus
# of generated songs and the real files of Debian's MIDI packages.
set -euo pipefail
seconds=${1:-120}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${2:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTSL_BUILD_FUZZERS=ON -DTSL_SANITIZE=address,undefined -DTSL_BUILD_BENCHMARKS=OFF -DTSL_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target tsl_fuzz_smf
corpus=$build/fuzz-corpus
mkdir -p "$corpus"
/usr/bin/python3 "$here/make_seeds.py" "$corpus"
cp /usr/share/games/openttd/baseset/openmsx/*.mid /usr/share/planetblupi/music/*.mid "$corpus/" 2>/dev/null || true
"$build/tests/fuzz/tsl_fuzz_smf" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus"
