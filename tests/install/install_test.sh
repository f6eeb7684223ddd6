#!/usr/bin/env bash
# Installs the runtime into a scratch prefix and builds a program outside the
# repository against it twice: with find_package(zozo) and with pkg-config.
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d /tmp/zozo-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/zozo/zozo_ogl.h"
libdir=$(dirname "$(find "$prefix" -name 'libzozo.so' | head -n 1)")
test -n "$libdir"
test -f "$libdir/cmake/zozo/zozoConfig.cmake"
test -f "$libdir/pkgconfig/zozo.pc"

# The outside program keeps no file of ours but its own source.
cp -r "$src/tests/install/outside" "$work/outside"
sanitize_flags=""
case "${ZOZO_SANITIZE:-}" in
  address) sanitize_flags="-fsanitize=address,undefined" ;;
  thread) sanitize_flags="-fsanitize=thread" ;;
esac

cmake -S "$work/outside" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$sanitize_flags" -DCMAKE_EXE_LINKER_FLAGS="$sanitize_flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
out=$(cd "$work" && HOME=$work ZOZO_HOME=$work LD_LIBRARY_PATH="$libdir" "$work/cmake-build/outside" 2>"$work/err1")
echo "$out" | grep -q "outside program saw frame 3" || { echo "find_package build: $out"; cat "$work/err1"; exit 1; }

export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc $sanitize_flags -o "$work/outside-pc" "$work/outside/outside.c" $(pkg-config --cflags --libs zozo)
out=$(cd "$work" && HOME=$work ZOZO_HOME=$work LD_LIBRARY_PATH="$libdir" "$work/outside-pc" 2>"$work/err2")
echo "$out" | grep -q "outside program saw frame 3" || { echo "pkg-config build: $out"; cat "$work/err2"; exit 1; }
echo "installed runtime works from outside (find_package and pkg-config)"
