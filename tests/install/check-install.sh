#!/bin/bash
# check-install.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER CMAKE [SANITIZER_FLAGS SUPPRESSIONS [C_LINK_FLAGS]]
#
# Installs the build into a scratch prefix, checks the files and each
# library's exports, and builds hosts against that prefix alone with the
# build's own compilers: for libTessaloop3 a C program through pkg-config and
# a C++ program through find_package; for libtessaloop the examples
# (examples/c through pkg-config, examples/cpp through find_package), run on
# the demo song under tests/support/with-jack.sh and checked by
# check_host_output.py.
#
# The hosts of a sanitized build are built with its -fsanitize flags
# (SANITIZER_FLAGS): an instrumented library built by clang takes the
# sanitizer's runtime from the program that loads it. They link in the
# suppressions every test program carries (SUPPRESSIONS, a source file), and
# run with the sanitizers' options of the caller's environment. C_LINK_FLAGS
# go on the C hosts' link lines (the sanitizer's C++ runtime, see
# CMakeLists.txt).
set -euo pipefail
build=$1 root=$2 cc=$3 cxx=$4 cmake=$5 sanitize=${6:-} suppressions=${7:-} c_link=${8:-}
here=$root/tests/install
song=$root/data/demo/tessaloop-demo.mid
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

for file in lib/libTessaloop3.so include/tessaloop3.h lib/pkgconfig/tessaloop3.pc \
            lib/cmake/Tessaloop3/Tessaloop3Config.cmake lib/cmake/Tessaloop3/Tessaloop3ConfigVersion.cmake \
            lib/libtessaloop.so lib/libtessaloop.so.1 include/tessaloop/tessaloop.h include/tessaloop/tessaloop.hpp \
            lib/pkgconfig/tessaloop.pc lib/cmake/Tessaloop/TessaloopConfig.cmake \
            lib/cmake/Tessaloop/TessaloopConfigVersion.cmake; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

# exports LIBRARY EXPECTED: what the library exports is exactly EXPECTED.
exports() {
  local exported
  exported=$(nm -D --defined-only "$prefix/lib/$1" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$exported" != "$2" ]; then
    echo "$1 exports differ:"; echo "  got:      $exported"; echo "  expected: $2"; exit 1
  fi
}
# libTessaloop3: exactly the twenty functions, and nothing else of ours.
exports libTessaloop3.so "TSLAddDLS TSLAddList TSLConfigDlg TSLDeleteList TSLFlushList TSLFree TSLGetSMFDatas \
TSLGetStatus TSLLoadFile TSLMasterVolume TSLPause TSLPitchDepth TSLPlay TSLReadList TSLReadMemory TSLSendReset \
TSLSetDevice TSLStop TSLTempoDepth TSLViewList"
# libtessaloop: exactly the functions its header declares.
declared=$(sed -n 's/^TSL_HOST_API .*[ *]\(tsl_[a-z0-9_]*\)(.*/\1/p' "$prefix/include/tessaloop/tessaloop.h" | sort)
[ "$(echo "$declared" | wc -l)" -ge 30 ] || { echo "tessaloop.h: declarations not found: $declared"; exit 1; }
exports libtessaloop.so "$(echo "$declared" | tr '\n' ' ' | sed 's/ $//')"

warnings=(-Wall -Wextra -pedantic -Werror)
flags=()
link=()
read -ra c_link <<<"$c_link"
if [ -n "$sanitize" ]; then
  read -ra flags <<<"$sanitize"
  # (two functions returning text: nothing to instrument, and nothing a C
  # program cannot link)
  "$cxx" -c "$suppressions" -o "$work/suppressions.o"
  link=("$work/suppressions.o")
fi
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export LD_LIBRARY_PATH=$prefix/lib

# pkg-config and CMake find the prefix, and nothing of the source tree.
for flag in $(pkg-config --cflags --libs tessaloop3 tessaloop); do
  case $flag in
  -I* | -L*)
    [[ $(realpath "${flag:2}") == "$(realpath "$prefix")"/* ]] || { echo "pkg-config gave $flag"; exit 1; } ;;
  esac
done
# find_package_host NAME SOURCE_DIR: configures and builds a CMake host
# against the prefix.
find_package_host() {
  "$cmake" -S "$2" -B "$work/$1" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${warnings[*]} ${flags[*]}" \
    -DCMAKE_EXE_LINKER_FLAGS="${link[*]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  "$cmake" --build "$work/$1" >/dev/null
  if grep -F -e "$root/library" -e "$build" "$work/$1/compile_commands.json"; then
    echo "$1 was compiled with the source or build tree's headers"; exit 1
  fi
}

# libTessaloop3: a C host through pkg-config prints what it printed on every
# platform; a C++ host through find_package.
"$cc" -std=c99 "${warnings[@]}" "${flags[@]}" "$here/host.c" -o "$work/host" $(pkg-config --cflags --libs tessaloop3) \
  "${link[@]}" "${c_link[@]}"
out=$("$work/host")
want=$(cat "$here/host-output.txt")
[ "$out" = "$want" ] || { echo "C host printed: $out"; echo "expected:       $want"; exit 1; }
find_package_host consumer "$here/consumer"
out=$("$work/consumer/consumer")
[ "$out" = "3 " ] || { echo "C++ host printed: '$out'"; exit 1; }

# libtessaloop: the examples, as a user builds them.
mkdir "$work/c"
make -s -C "$work/c" -f "$root/examples/c/Makefile" CC="$cc" CFLAGS="${warnings[*]} ${flags[*]}" LDLIBS="${link[*]} ${c_link[*]}"
find_package_host cpp "$root/examples/cpp"
for host in c cpp; do
  if ! "$root/tests/support/with-jack.sh" "$work/$host/host" "$song" "$work/$host.wav" >"$work/$host.out"; then
    echo "examples/$host/host failed; it printed:"; cat "$work/$host.out"; exit 1
  fi
done
/usr/bin/python3 "$here/check_host_output.py" "$song" "$work/c.out" "$work/cpp.out" "$work/c.wav" "$work/cpp.wav"
echo "install, exports, hosts and examples: ok"
