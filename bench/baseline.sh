#!/bin/sh
# SPDX-License-Identifier: MIT
# A benchmark build of this tree's bench/ over the library of an earlier
# commit, for bench/draw.sh --baseline: the commit's sources are unpacked
# into DIR/src, bench/ is laid over them, and kqdraw (counting the core's
# drawing alone) is built in DIR, with the CMake arguments given (the
# toolchain and sysroot of a target build).
#   bench/baseline.sh COMMIT DIR [CMAKE_ARGUMENTS...]
set -eu
commit=$1
dir=$2
shift 2
top=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$dir/src"
mkdir -p "$dir/src"
git -C "$top" archive "$commit" | tar -x -C "$dir/src"
cp -R "$top/bench/." "$dir/src/bench/"
cmake -S "$dir/src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKQ_SANITIZE=OFF -DKQ_BUILD_BENCH=ON \
    -DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF "$@" >"$dir/configure.log" || { cat "$dir/configure.log" >&2; exit 1; }
targets=kqdraw
grep -q '^build kqinsn' "$dir/build.ninja" && targets="$targets kqinsn"
cmake --build "$dir" --target $targets -j "${JOBS:-$(nproc)}" >"$dir/build.log" || { tail -n 30 "$dir/build.log" >&2; exit 1; }
echo "baseline: $dir/bench/kqdraw of $commit"
