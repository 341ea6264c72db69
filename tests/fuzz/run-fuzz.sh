#!/bin/bash
# run-fuzz.sh SECONDS [BUILD_DIR] [TARGET]: builds the fuzzers with clang
# (address and undefined-behaviour sanitizers) and runs TARGET (smf, playback
# or collection; all three, one after the other, without one) for SECONDS
# each, from the corpus kept in tests/fuzz/corpus/TARGET and the seeds:
#   smf         generated songs and the real files of Debian's MIDI packages
#   playback    the generated songs behind a header of play options and calls
#   collection  the DLS test collections, bank8.dls changed in one thing
#               each (make_dls_seeds.py) and a small SoundFont
# New inputs go to a scratch corpus in the build folder; the repository's
# corpus is only read.
set -euo pipefail
seconds=${1:-120}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${2:-$root/build-fuzz}
targets=${3:-smf playback collection}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTSL_BUILD_FUZZERS=ON -DTSL_SANITIZE=address,undefined -DTSL_BUILD_BENCHMARKS=OFF >/dev/null

# The playback fuzzer's header of options and calls (HeaderSize in
# FuzzPlayback.cpp).
playback_header=64

for target in $targets; do
  cmake --build "$build" --target "tsl_fuzz_$target" -j2
  scratch=$build/fuzz-corpus-$target
  seeds=$build/fuzz-seeds-$target
  rm -rf "$seeds"
  mkdir -p "$scratch" "$seeds"
  case $target in
    smf)
      /usr/bin/python3 "$here/make_seeds.py" "$seeds"
      cp /usr/share/games/openttd/baseset/openmsx/*.mid /usr/share/planetblupi/music/*.mid "$seeds/" 2>/dev/null || true
      max_len=65536
      ;;
    playback)
      /usr/bin/python3 "$here/make_seeds.py" "$seeds" "$playback_header"
      max_len=$((65536 + playback_header))
      ;;
    collection)
      cp "$root"/tests/data/dls/bank8.dls "$root"/tests/data/dls/not-a-dls.dls "$seeds/"
      /usr/bin/python3 "$here/make_dls_seeds.py" "$root/tests/data/dls/bank8.dls" "$seeds"
      /usr/bin/python3 "$here/make_sf2.py" "$seeds/tiny.sf2"
      max_len=65536
      ;;
    *)
      echo "run-fuzz.sh: no fuzzer named $target" >&2
      exit 2
      ;;
  esac
  corpora=("$scratch" "$seeds")
  if [ -d "$here/corpus/$target" ]; then
    corpora+=("$here/corpus/$target")
  fi
  echo "== fuzzing $target for $seconds s"
  # Every input that loads a collection leaves what libinstpatch never frees
  # (suppressed); the list of suppressions would follow each such input.
  # GLib's own slice allocator would hide from AddressSanitizer a write over
  # the heap inside libinstpatch until a later input trips on it.
  (cd "$build" && G_SLICE=always-malloc LSAN_OPTIONS=print_suppressions=0 "$build/tests/fuzz/tsl_fuzz_$target" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${corpora[@]}")
done
