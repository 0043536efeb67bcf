#!/usr/bin/env bash
# Builds a scratch AArch64 device sysroot: the host stand-in cross-built
# under the device libraries' link names (this directory's CMakeLists.txt)
# and installed stripped, as a device-mode build (-DNVRAM_PLATFORM=device)
# finds the device's own NVRAM libraries. The CI scripts (.ci/lib.sh's
# standin_sysroot) and the system test's image (tests/system/build_image.sh)
# build theirs with it; an integrator may run it alone.
#
#   platform/device_standin/build_sysroot.sh --build DIR --sysroot DIR
#       [--store-dir PATH] [--build-type TYPE] [--log FILE]
#       [-- CMAKE ARGS...]
#
# --build       the stand-in's build directory (kept, for rebuilds).
# --sysroot     the sysroot, removed and made anew: DIR/usr/lib/libnvram.so,
#               libfile_op.so, libnvram_custom.so (with their versioned
#               files) and DIR/usr/include/nvram_lib.h and the rest.
# --store-dir   the directory the stand-in keeps its records in when
#               NVRAM_STORE_DIR is unset (default: the stand-in's own,
#               NVRAM_STANDIN_DEFAULT_DIR in CMakeLists.txt).
# --build-type  CMAKE_BUILD_TYPE (default: none, the compiler's defaults).
# --log         the file that takes the build's output (default: DIR.log
#               beside the build directory), made anew.
# CMAKE ARGS    further options of the stand-in's configuration.
#
# Quiet on success. On a failure, prints the end of the log and the command
# that failed, and exits 1. Needs cmake and the aarch64-linux-gnu cross
# compiler (cmake/toolchain-aarch64-linux-gnu.cmake names it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

build='' sysroot='' log=''
cmake_args=()
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --sysroot) sysroot=$2; shift 2 ;;
    --store-dir) cmake_args+=(-DNVRAM_STANDIN_DEFAULT_DIR="$2"); shift 2 ;;
    --build-type) cmake_args+=(-DCMAKE_BUILD_TYPE="$2"); shift 2 ;;
    --log) log=$2; shift 2 ;;
    --) shift; cmake_args+=("$@"); break ;;
    *) echo "build_sysroot: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $build && -n $sysroot ]] ||
  { echo "build_sysroot: --build DIR and --sysroot DIR are needed" >&2; exit 2; }
log=${log:-$build.log}

# quietly COMMAND...: runs COMMAND with its output added to the log; on a
# failure prints the end of the log and exits.
quietly() {
  "$@" >>"$log" 2>&1 || {
    tail -n 60 "$log"
    echo "build_sysroot: failed: $* (log: $log)"
    exit 1
  }
}

mkdir -p "$(dirname "$log")"
rm -f "$log"
quietly cmake -S "$here" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64-linux-gnu.cmake" \
  ${cmake_args[@]+"${cmake_args[@]}"}
quietly cmake --build "$build" -j2
rm -rf "${sysroot:?}"
mkdir -p "$sysroot"
sysroot=$(cd "$sysroot" && pwd)
quietly cmake --install "$build" --prefix "$sysroot/usr" --strip
