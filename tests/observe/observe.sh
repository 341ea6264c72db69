#!/bin/bash
# What a host observes of a fixed set of runs, as hashes: each song is
# rendered offline on the built-in synthesizer (0), the synthesizer port
# (-1100) and the performance (-1000), and played on virtual time through the
# MIDI-out player to a recording port and through the port player to
# recording port services; every run follows the same script of calls (see
# Observe.cpp) and reads the status every 5 ms.
#
#   tests/observe/observe.sh [BUILD_DIR]            prints "hash  file" lines
#   tests/observe/observe.sh BUILD_DIR --check F    compares them with F
#
# The hashes change only when something a host hears or reads changes: a
# change that should not alter either must leave them as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
observe=$build/tests/observe/tsl_observe
[ -x "$observe" ] || { echo "no $observe: build the tests first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/tests/observe/make_songs.py" "$work"
cp "$root/data/demo/tessaloop-demo.mid" "$work/demo.mid"
dls=$root/tests/data/dls/bank8.dls

# name song options start-tick
runs=(
  "demo-loop demo 1 0"
  "marker-loop marker 41 0"
  "marker-seek marker 21 2500"
  "tempo-firstnote tempo 7 0"
  "tempo-once tempo 0 0"
  "dls-loop dls 1 0"
)
for entry in "${runs[@]}"; do
  read -r name song options start <<<"$entry"
  file=$work/$song.mid
  for device in 0 -1100 -1000; do
    "$observe" render "$device" "$file" "$options" "$start" "$work/$name@$device" "$dls"
  done
  "$observe" midi "$file" "$options" "$start" "$work/$name@midi"
  "$observe" port "$file" "$options" "$start" "$work/$name@port"
done

hashes=$(cd "$work" && sha256sum -- *.wav *.status *.midi *.port | sort -k2)
if [ "${2:-}" = "--check" ]; then
  if ! diff <(echo "$hashes") "$3"; then
    echo "what a host observes changed (above: < now, > before)" >&2
    exit 1
  fi
  echo "what a host observes is unchanged ($(echo "$hashes" | wc -l) files)"
else
  echo "$hashes"
fi
