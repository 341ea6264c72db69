#!/bin/bash
# Installs everything Tessaloop needs to build, run and test on Debian 12.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  # libraries
  libfluidsynth-dev librtmidi-dev libsndfile1-dev libjack-jackd2-dev libcli11-dev qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # running: the default General MIDI SoundFont, fonts for the window's Japanese texts
  timgm6mb-soundfont fonts-ipafont-gothic
  # tests: a JACK server, an X server without a display (xvfb-run needs xauth),
  # reference tools, real songs
  jackd2 xvfb xauth fluidsynth python3-mido python3-numpy openttd-openmsx planetblupi-music-midi
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
