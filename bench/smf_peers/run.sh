#!/bin/bash
# run.sh [BUILD_DIR] [REPETITIONS]: the side-by-side benchmark of SMF readers.
# Builds the C++ peers (Release), installs the npm peer (npm ci), writes
# corpus B, then runs every reader over both corpora, each in its own process,
# and prints the table. Every figure is a median over passes through the
# whole corpus: REPETITIONS of them (11 unless given), or fewer, but at least
# 3, when a reader has spent 10 s of CPU time (PeerHarness.h).
#
# Corpus A: the songs of Debian's openttd-openmsx and planetblupi-music-midi.
# Corpus B: one generated song of 16 tracks and about 8 MB (make_big_song.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
repetitions=${2:-11}
python=/usr/bin/python3  # the one with python3-mido

# The build's packages, then the peers' (not needed by the build or the
# tests, so the set-up leaves them out): portsmf, libsmf, and Node with npm
# for midi-file (Debian's nodejs comes without npm).
"$root/scripts/setup-debian.sh"
peer_packages=()
for package in libportsmf-dev libsmf-dev nodejs; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || peer_packages+=("$package")
done
command -v npm >/dev/null || peer_packages+=(npm)
if [ ${#peer_packages[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${peer_packages[@]}" >/dev/null
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
elif [ ! -d "$build/bench/smf_peers" ]; then
  # configured before this benchmark was added
  cmake "$build" >/dev/null
fi
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  echo "note: $build is not a Release build; the figures are not comparable" >&2
fi
build_log=$(mktemp)
if ! nice cmake --build "$build" --target tsl_bench_smf_peers -j2 >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"
peers_dir=$build/bench/smf_peers

node_ready=0
if command -v npm >/dev/null; then
  if [ -f "$here/node/node_modules/midi-file/package.json" ] ||
    (cd "$here/node" && npm ci --no-audit --no-fund --loglevel=error >/dev/null); then
    node_ready=1
  else
    echo "note: npm ci failed (is the npm registry reachable?); midi-file is left out" >&2
  fi
else
  echo "note: npm is missing; midi-file is left out" >&2
fi

corpus_b=$peers_dir/corpus-b.mid
if [ ! -f "$corpus_b" ] || [ "$here/make_big_song.py" -nt "$corpus_b" ]; then
  "$python" "$here/make_big_song.py" "$corpus_b"
fi
mapfile -t corpus_a < <(ls /usr/share/games/openttd/baseset/openmsx/*.mid /usr/share/planetblupi/music/*.mid 2>/dev/null || true)
if [ ${#corpus_a[@]} -eq 0 ]; then
  echo "corpus A is missing: install openttd-openmsx and planetblupi-music-midi (scripts/setup-debian.sh)" >&2
  exit 1
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT
run_corpus() {
  local corpus=$1
  shift
  local program
  for program in tessaloop portsmf libsmf memory_scan; do
    if [ -x "$peers_dir/tsl_bench_peer_$program" ]; then
      echo "corpus=$corpus $("$peers_dir/tsl_bench_peer_$program" "$repetitions" "$@")" >>"$results"
    else
      echo "note: tsl_bench_peer_$program was not built; it is left out" >&2
    fi
  done
  if [ $node_ready -eq 1 ]; then
    echo "corpus=$corpus $(node "$here/node/midi_file_peer.js" "$repetitions" "$@")" >>"$results"
  fi
  if "$python" -c 'import mido' 2>/dev/null; then
    echo "corpus=$corpus $("$python" "$here/mido_peer.py" "$repetitions" "$@")" >>"$results"
  else
    echo "note: $python has no mido (python3-mido); mido is left out" >&2
  fi
}
run_corpus A "${corpus_a[@]}"
run_corpus B "$corpus_b"
"$python" "$here/table.py" "$results"
