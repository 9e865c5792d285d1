#!/bin/sh
# WinFMP.dll built from a copy of the sources in another folder must equal,
# byte for byte, the one this build tree made: no time stamp, no build path,
# nothing of the machine's state gets into it.
#
#   reproducible_dll.sh SOURCE BUILT_DLL WORKDIR
set -eu
src=$1
built=$2
work=$3

rm -rf "$work"
mkdir -p "$work/another-place"
copy=$work/another-place/winfmp-sources
mkdir "$copy"
(cd "$src" && tar --exclude=./build --exclude=./out --exclude=./.git -cf - .) | (cd "$copy" && tar -xf -)
cmake -S "$copy" -B "$copy/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$copy/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DWINFMP_TESTS=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$copy/build" --target winfmp_dll -j 2 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

other=$copy/build/bin/WinFMP.dll
sha256sum "$built" "$other"
if ! cmp "$built" "$other"; then
    echo "WinFMP.dll differs between $src and $copy" >&2
    exit 1
fi
rm -rf "$work"
