#!/bin/bash
# run.sh BUILD_DIR [SECONDS]: the CPU benchmark of playing through a JACK
# port, with a JACK server (dummy driver) and jack_midi_dump receiving.
set -euo pipefail
build=${1:?build dir}
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../tests/support/with-jack.sh" bash -c "
  jack_midi_dump >/dev/null 2>&1 & dump=\$!
  for i in \$(seq 50); do jack_lsp | grep -q midi-monitor && break; sleep 0.1; done
  '$build/bench/play_cpu/tsl_bench_play_cpu' --seconds $seconds --port midi-monitor
  status=\$?
  kill \$dump
  exit \$status"
