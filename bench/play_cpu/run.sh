#!/bin/bash
# run.sh BUILD_DIR [SECONDS] [--synth-port | --performance]: the CPU
# benchmark of playing through a JACK MIDI port (jack_midi_dump receiving), or
# through the synthesizer port or performance heard on JACK, with a JACK
# server (dummy driver).
set -euo pipefail
build=${1:?build dir}
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
if [ "${3:-}" = --synth-port ] || [ "${3:-}" = --performance ]; then
  exec "$here/../../tests/support/with-jack.sh" \
    "$build/bench/play_cpu/tsl_bench_play_cpu" --seconds "$seconds" "$3"
fi
exec "$here/../../tests/support/with-jack.sh" bash -c "
  jack_midi_dump >/dev/null 2>&1 & dump=\$!
  for i in \$(seq 50); do jack_lsp | grep -q midi-monitor && break; sleep 0.1; done
  '$build/bench/play_cpu/tsl_bench_play_cpu' --seconds $seconds --port midi-monitor
  status=\$?
  kill \$dump
  exit \$status"
