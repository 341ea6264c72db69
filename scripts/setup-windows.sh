#!/bin/bash
# Installs what the Windows builds need on Debian 12: the mingw-w64 cross
# compilers (POSIX threads) for 32-bit (the DLL) and 64-bit Windows, CMake and
# Ninja, Debian's GoogleTest sources, and Wine with its 32-bit part (the i386
# architecture) and its 64-bit part to run the tests. Idempotent.
set -euo pipefail

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
fi
packages=(cmake ninja-build googletest
  g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine32:i386 wine64)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
