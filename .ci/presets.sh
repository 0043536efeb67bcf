#!/usr/bin/env bash
# CMakePresets.json: fails when CMake cannot read it, and when a configure
# preset does not configure exactly as the long command that it stands for
# (the README's commands, the cross build, the device build and the
# sanitizer builds): each preset and its long form are configured into
# scratch directories and their caches compared, paths aside. The device
# preset takes its sysroot from NVRAM_DEVICE_SYSROOT, here the stand-in's
# (platform/device_standin). Configures only; builds nothing but that
# sysroot. Installs what it needs. Work directory: build-presets, under the
# checkout.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin presets

apt_install g++ cmake make googletest \
  g++-aarch64-linux-gnu libc6-dev-arm64-cross binutils-aarch64-linux-gnu

work=$root/build-presets
rm -rf "$work"
mkdir -p "$work"

cmake --list-presets=all
cmake --workflow --list-presets >/dev/null

toolchain=cmake/toolchain-aarch64-linux-gnu.cmake
sysroot=$work/sysroot
standin_sysroot "$work/sysroot-build" "$sysroot"

# The cache entries, with the build directory's own path taken out.
cache() {
  grep -v -e '^#' -e '^//' -e '^$' "$1/CMakeCache.txt" | sed "s|$1|<build>|g" | sort
}

status=0
check() {  # preset, then the long form's options after -S . -B <dir>
  local preset=$1
  shift
  cmake --preset "$preset" -B "$work/preset-$preset" >"$work/$preset.log" 2>&1 ||
    { cat "$work/$preset.log"; echo "presets: '$preset' does not configure"; status=1; return; }
  cmake -S . -B "$work/long-$preset" "$@" >"$work/$preset-long.log" 2>&1 ||
    { cat "$work/$preset-long.log"; echo "presets: the long form of '$preset' does not configure"; status=1; return; }
  if diff -u <(cache "$work/long-$preset") <(cache "$work/preset-$preset"); then
    echo "presets: '$preset' configures as: cmake -S . -B <dir> $*"
  else
    echo "presets: '$preset' configures otherwise than: cmake -S . -B <dir> $*"
    status=1
  fi
}

check default -DBUILD_TESTING=OFF
check test -DBUILD_TESTING=ON
check aarch64 -DCMAKE_TOOLCHAIN_FILE=$toolchain -DBUILD_TESTING=ON -DNVRAM_STATIC_TESTS=ON
NVRAM_DEVICE_SYSROOT=$sysroot check device -DCMAKE_TOOLCHAIN_FILE=$toolchain \
  -DNVRAM_PLATFORM=device -DNVRAM_DEVICE_SYSROOT="$sysroot"
check sanitize -DBUILD_TESTING=ON -DNVRAM_SANITIZE=ON -DNVRAM_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
check tsan -DBUILD_TESTING=ON -DNVRAM_SANITIZE_THREAD=ON -DNVRAM_WERROR=ON -DCMAKE_BUILD_TYPE=Debug

echo "presets check took $((SECONDS - ci_start)) s"
exit "$status"
