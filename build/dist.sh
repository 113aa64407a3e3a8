#!/usr/bin/env bash
# ./veldra dist: the packer for Linux and for 64-bit Windows, each one program that carries both
# launcher stubs (built beforehand into BUILD) and a static multithreaded zstd, packaged with the
# CMake package, a README of their options and the licenses by build/release.sh.
# usage: dist.sh ROOT BUILD DEPS DEST; prints the names of the files it wrote.
set -euo pipefail
root="$1" build="$2" deps="$3" dest="$4"
linux="$build/dist-linux" windows="$build/dist-windows"
packer=(-S "$root/build/packer" -DCMAKE_BUILD_TYPE=Release -DVELDRA_PACKER_TESTS=OFF
        -DVELDRA_CARRY_STUBS_FROM="$build" -DVELDRA_ZSTD_FROM_SOURCE=ON)
[ -f "$linux/CMakeCache.txt" ] || cmake "${packer[@]}" -B "$linux" >/dev/null
[ -f "$windows/CMakeCache.txt" ] ||
  cmake "${packer[@]}" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" >/dev/null
cmake --build "$linux" -j 2 >/dev/null
cmake --build "$windows" -j 2 >/dev/null
zstd_source="$(find "$deps/zstd-src" -maxdepth 1 -mindepth 1 -type d -name 'libzstd-*' | head -n1)"
written="$(bash "$root/build/release.sh" "$root" "$linux/veldra-packer" "$windows/veldra-packer.exe" \
  "$zstd_source/LICENSE" "$build/dist-stage" "$dest")"
tr ' ' '\n' <<<"$written" | xargs -n1 basename | paste -sd' '
