#!/usr/bin/env bash
# The AArch64 device build, on a host through qemu-user:
#  1. cross-builds the project and runs its whole test suite under emulation
#     (the command-line tests start the tool through the emulator too);
#  2. installs it into a staging tree and reports the stripped sizes of the
#     tool and of the shared helper library;
#  3. builds the consumer example against the staged package, through the
#     CMake package and through pkg-config, and runs it under emulation;
#  4. device mode: builds the host stand-in under the device's library link
#     names into a scratch sysroot, builds the tool against it with
#     -DNVRAM_PLATFORM=device as a device build would, and runs it.
# Installs what it needs. Work directories: build-aarch64*, under the
# checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$SECONDS

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=600 "$@"; }
apt_get update -qq
apt_get install -y -qq g++ cmake make googletest pkg-config \
  g++-aarch64-linux-gnu libc6-dev-arm64-cross binutils-aarch64-linux-gnu \
  qemu-user >/dev/null

triple=aarch64-linux-gnu
toolchain=$root/cmake/toolchain-$triple.cmake
qemu=(qemu-aarch64 -L /usr/$triple)
work=$root/build-aarch64-work
rm -rf "$work"
mkdir -p "$work"

step() { echo "-- $* ($((SECONDS - start)) s)"; }
fail() { echo "cross: $*"; exit 1; }

step "cross build and full test suite under qemu-user"
cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DBUILD_TESTING=ON -DNVRAM_WERROR=ON >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build build-aarch64 -j2
readelf -h build-aarch64/tool/nvram_helper | grep -q 'Machine:.*AArch64' ||
  fail "the tool is not an AArch64 binary"
ctest --test-dir build-aarch64 --output-on-failure

step "install into a staging tree"
stage=$work/stage
DESTDIR=$stage cmake --install build-aarch64 --prefix /usr >/dev/null
strip_size() {
  "$triple-strip" -o "$work/stripped" "$1"
  stat -c %s "$work/stripped"
}
tool_size=$(strip_size "$stage/usr/bin/nvram_helper")
lib_size=$(strip_size "$(readlink -f "$stage/usr/lib/libnvramhelper.so")")
echo "stripped AArch64 nvram_helper:         $tool_size bytes"
echo "stripped AArch64 libnvramhelper.so.1:  $lib_size bytes"

step "consumer against the staged package, run under qemu-user"
for find in cmake pkg-config; do
  PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_LIBDIR=$stage/usr/lib/pkgconfig \
    cmake -S examples/consumer -B "$work/consumer-$find" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$stage" \
    -DCMAKE_PREFIX_PATH=/usr -DNVRAM_CONSUMER_FIND="$find" >/dev/null
  cmake --build "$work/consumer-$find"
  examples/consumer/run_check.sh "$work/consumer-$find/nvram_consumer" "${qemu[@]}"
done

step "device mode: the tool against device libraries in a scratch sysroot"
sysroot=$work/sysroot
cmake -S platform/device_standin -B "$work/device-standin" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
cmake --build "$work/device-standin" -j2
cmake --install "$work/device-standin" --prefix "$sysroot/usr" >/dev/null
cmake -S . -B "$work/device" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DNVRAM_PLATFORM=device -DNVRAM_DEVICE_SYSROOT="$sysroot" -DNVRAM_WERROR=ON \
  >"$work/device-configure.log" || { cat "$work/device-configure.log"; exit 1; }
grep 'NVRAM platform: device libraries' "$work/device-configure.log"
cmake --build "$work/device" -j2
device_stage=$work/device-stage
DESTDIR=$device_stage cmake --install "$work/device" --prefix /usr >/dev/null
device_lib=$(readlink -f "$device_stage/usr/lib/libnvramhelper.so")
needed=$(readelf -d "$device_lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
for lib in libnvram.so libfile_op.so; do
  [[ " $needed" == *" $lib "* ]] || fail "libnvramhelper does not need $lib: $needed"
done
echo "libnvramhelper.so needs: $needed"
tool_needed=$(readelf -d "$device_stage/usr/bin/nvram_helper" |
  sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
for lib in libnvram.so libfile_op.so; do
  [[ " $tool_needed" == *" $lib "* ]] || fail "nvram_helper does not need $lib: $tool_needed"
done
echo "nvram_helper needs: $tool_needed"
if readelf -d "$device_stage/usr/bin/nvram_helper" "$device_lib" | grep -E 'R(UN)?PATH' |
    grep -q -e "$sysroot" -e "$root"; then
  fail "an installed binary keeps a path into the build or the sysroot"
fi
# The device's loader finds its libraries in its system directories; here
# those are the scratch sysroot's.
store=$(mktemp -d)
trap 'rm -rf "$store"' EXIT
device_tool() {
  NVRAM_STORE_DIR=$store LD_LIBRARY_PATH=$sysroot/usr/lib \
    "${qemu[@]}" "$device_stage/usr/bin/nvram_helper" "$@"
}
flag=0123456789abcdef0123456789abcdef0123
key=${flag}${flag}
key=${key:0:72}
write_out=$(device_tool -w cadmira \
  "CDM123456789012,654321,aa:bb:cc:dd:ee:ff,02:a7:3c:f0:4d:5e,$flag,$key")
[[ "$write_out" == *"Write NVRAM Success" ]] ||
  fail "device-mode write gave: $write_out"
read_out=$(device_tool -r)
expected="product info:CDM123456789012:$flag:$key
info ver:654321
SN: CDM123456789012
ver: 654321
BTMAC: aa:bb:cc:dd:ee:ff
WIFIMAC: 02:a7:3c:f0:4d:5e
FLAG: $flag
KEY: $key
Read NVRAM Success"
[[ "$read_out" == "$expected" ]] ||
  fail "device-mode read gave:
$read_out
expected:
$expected"
[[ -f $store/backup.bin ]] || fail "device-mode write made no backup"
echo "device-mode tool: write and read back through the sysroot's libnvram"

step "done"
echo "cross job took $((SECONDS - start)) s"
