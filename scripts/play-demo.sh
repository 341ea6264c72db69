#!/bin/bash
# The main job: sets the machine up, builds, and plays the demo song in a loop
# on the built-in synthesizer (Ctrl-C stops it). Where no sound device can be
# opened, renders two passes of its loop to a WAV file instead and says where.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-debian.sh"
"$root/scripts/build.sh" >/dev/null
player=$root/build/tools/tessaloop-play
song=$root/data/demo/tessaloop-demo.mid
wav=${TSL_DEMO_WAV:-$root/build/tessaloop-demo.wav}

# Exit code 3: the built-in synthesizer found no audio output.
set +e
"$player" --loop --wide-bend "$song" "$@"
status=$?
set -e
if [ "$status" -ne 3 ]; then
  exit "$status"
fi
echo "No sound device here: rendering two passes of the loop to a WAV file instead."
"$player" --loop --loops 2 --wide-bend --wav "$wav" "$song" "$@" | tail -n 1
echo "The demo song is in $wav"
