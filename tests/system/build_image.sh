#!/usr/bin/env bash
# Builds the device image of the system test, the way an integrator builds
# one: the device's NVRAM libraries (here the stand-in sysroot, storing its
# records under /data/nvram), the tool and the helper library built in
# device mode and installed stripped, the C and C++ runtime of the cross
# toolchain, busybox, dmsetup, and the kernel modules that the virtio disk,
# ext4, f2fs and dm-log-writes need, packed as an initramfs; and the kernel
# to boot it with.
#
#   tests/system/build_image.sh --work DIR [--debs DIR]
#       [--kernel IMAGE [--modules DIR] [--config FILE]] [--device-sysroot DIR]
#
# --debs      Debian arm64 packages to take the kernel, its modules,
#             busybox-static and dmsetup from (default DIR/debs, filled
#             by `apt-get download` when a package is missing).
# --kernel    an AArch64 kernel Image to boot instead of Debian's;
# --modules   its lib/modules/<version> directory (with modules.dep, or
#             depmod is run on a copy; modules may be compressed); not
#             needed when the kernel has the drivers built in;
# --config    its configuration (default: config-<version> next to it, or
#             the one embedded in it); says which drivers are built in
#             (tests/system/kernel_modules.py).
# --device-sysroot
#             the device's own NVRAM libraries and headers
#             (<dir>/usr/lib/libnvram.so, libnvram_custom.so, libfile_op.so,
#             <dir>/usr/include/nvram_lib.h ...) instead of the stand-in.
#             Their store must be /data/nvram, on the disk the test cuts.
#
# Output: DIR/image/Image (the kernel) and DIR/image/initrd.cpio.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

work='' debs='' kernel='' modules='' config='' device_sysroot=''
while (($#)); do
  case $1 in
    --work) work=$2; shift 2 ;;
    --debs) debs=$2; shift 2 ;;
    --kernel) kernel=$2; shift 2 ;;
    --modules) modules=$2; shift 2 ;;
    --config) config=$2; shift 2 ;;
    --device-sysroot) device_sysroot=$2; shift 2 ;;
    *) echo "build_image: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $work ]] || { echo "build_image: --work DIR is needed" >&2; exit 2; }
if [[ -z $kernel && -n $modules$config ]]; then
  echo "build_image: --modules and --config go with --kernel" >&2; exit 2
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
debs=${debs:-$work/debs}
mkdir -p "$debs"

triple=aarch64-linux-gnu
toolchain=$root/cmake/toolchain-$triple.cmake
target_root=/usr/$triple

# The store lives on the disk under test, mounted at /data.
store_dir=/data/nvram

# 1. The device's NVRAM libraries: the integrator's, or the stand-in built
#    under their link names (the sysroot builder CI uses too).
if [[ -z $device_sysroot ]]; then
  device_sysroot=$work/sysroot
  bash "$root/platform/device_standin/build_sysroot.sh" \
    --build "$work/device-standin" --sysroot "$device_sysroot" \
    --store-dir "$store_dir" --build-type RelWithDebInfo \
    --log "$work/device-standin.log"
fi

# 2. The tool and the helper library, device mode, installed stripped.
rootfs=$work/rootfs
rm -rf "$rootfs"
cmake -S "$root" -B "$work/device" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DNVRAM_PLATFORM=device -DNVRAM_DEVICE_SYSROOT="$device_sysroot" \
  -DNVRAM_WERROR=ON >"$work/device.log"
cmake --build "$work/device" -j2 >>"$work/device.log"
DESTDIR=$rootfs cmake --install "$work/device" --prefix /usr --strip \
  >>"$work/device.log"
# The image needs the programs and the libraries, not the development files.
rm -rf "${rootfs:?}/usr/include" "${rootfs:?}/usr/lib/cmake" \
  "${rootfs:?}/usr/lib/pkgconfig" "${rootfs:?}/usr/share"
rm -f "$rootfs"/usr/lib/*.a
cp -a "$device_sysroot"/usr/lib/lib{nvram,nvram_custom,file_op}.so* \
  "$rootfs/usr/lib/"
# The station's command: the tool by its other name, which /init runs.
[[ -L $rootfs/usr/bin/nvram_provision &&
   $(readlink "$rootfs/usr/bin/nvram_provision") == nvram_helper ]] ||
  { echo "the device install has no usr/bin/nvram_provision -> nvram_helper" >&2; exit 1; }

# 3. Debian's arm64 packages: kernel, busybox, dmsetup and its libraries.
fetch() {  # fetch PACKAGE: its .deb in $debs, downloaded when missing
  local name=$1 file
  file=$(find "$debs" -maxdepth 1 -name "${name}_*_arm64.deb" | sort | tail -n1)
  if [[ -z $file ]]; then
    (cd "$debs" && apt-get download "$name:arm64" >/dev/null 2>&1) ||
      { echo "build_image: cannot download $name:arm64" >&2; exit 1; }
    file=$(find "$debs" -maxdepth 1 -name "${name}_*_arm64.deb" | sort | tail -n1)
  fi
  echo "$file"
}
unpacked=$work/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
for pkg in busybox-static dmsetup libdevmapper1.02.1 libselinux1 libudev1 \
  libpcre2-8-0; do
  dpkg-deb -x "$(fetch "$pkg")" "$unpacked"
done
if [[ -z $kernel ]]; then
  meta=$(fetch linux-image-arm64)
  kpkg=$(dpkg-deb -f "$meta" Depends | tr ',' '\n' | sed -n 's/^ *\(linux-image-[^ ]*\).*/\1/p' | head -n1)
  [[ -n $kpkg ]] || { echo "build_image: no kernel package behind $meta" >&2; exit 1; }
  dpkg-deb -x "$(fetch "$kpkg")" "$unpacked"
  kernel=$(find "$unpacked/boot" -name 'vmlinuz-*' | head -n1)
  modules=$(find "$unpacked"/lib/modules "$unpacked"/usr/lib/modules \
    -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n1 || true)
fi

# 4. The runtime: loader, C and C++ libraries from the cross toolchain,
#    busybox, dmsetup with its libraries.
mkdir -p "$rootfs"/{bin,sbin,lib,etc,proc,sys,dev,data,tmp,run,usr/bin,usr/sbin}
for lib in ld-linux-aarch64.so.1 libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1; do
  cp -L "$target_root/lib/$lib" "$rootfs/lib/$lib"
done
"$triple-strip" --strip-unneeded "$rootfs"/lib/lib*.so.* 2>/dev/null || true
cp "$unpacked/bin/busybox" "$rootfs/bin/busybox"
cp "$unpacked/sbin/dmsetup" "$rootfs/sbin/dmsetup"
for lib in libdevmapper.so.1.02.1 libselinux.so.1 libudev.so.1 libpcre2-8.so.0; do
  cp -L "$(find "$unpacked" -name "$lib" | head -n1)" "$rootfs/lib/$lib"
done

# 5. The drivers the test needs: built in, or modules in load order
#    (dependencies first, decompressed), which /init loads.
module_args=()
if [[ -n $modules ]]; then
  if [[ ! -f $modules/modules.dep ]]; then
    mod_tree=$work/modules
    rm -rf "$mod_tree"
    mkdir -p "$mod_tree/lib/modules"
    # Hard links where the tree allows them: depmod only adds files.
    cp -al "$modules" "$mod_tree/lib/modules/" 2>/dev/null ||
      { rm -rf "$mod_tree/lib/modules"/*; cp -a "$modules" "$mod_tree/lib/modules/"; }
    depmod -b "$mod_tree" "$(basename "$modules")"
    modules=$mod_tree/lib/modules/$(basename "$modules")
  fi
  module_args+=(--modules "$modules")
fi
[[ -z $config ]] || module_args+=(--config "$config")
python3 "$here/kernel_modules.py" --kernel "$kernel" "${module_args[@]}" \
  --rootfs "$rootfs" --version-file "$work/kernel-version"
kversion=$(cat "$work/kernel-version")
install -m 0644 "$here/load_modules.sh" "$rootfs/lib/load_modules.sh"

# 6. The test's own part: /init, close_record (a record written through
#    the NVRAM library alone, with no backup after it) and mount_states (the
#    replay guest's mounts and digests), built hardened like the tool.
install -m 0755 "$here/guest_init.sh" "$rootfs/init"
"$triple-g++" -std=c++17 -O2 -Wall -Wextra -Werror -fstack-protector-strong \
  -D_FORTIFY_SOURCE=2 -fPIE -pie -Wl,-z,relro,-z,now -Wl,-z,noexecstack \
  -I"$device_sysroot/usr/include" "$here/close_record.cc" \
  -L"$device_sysroot/usr/lib" -lnvram -s -o "$rootfs/usr/bin/close_record"
# mount_states needs no library: linked static, it starts without a loader.
"$triple-g++" -std=c++17 -O2 -Wall -Wextra -Werror -fstack-protector-strong \
  -D_FORTIFY_SOURCE=2 -fPIE -static-pie -Wl,-z,relro,-z,now \
  -Wl,-z,noexecstack "$here/store_digest.cc" "$here/mount_states.cc" -s \
  -o "$rootfs/usr/bin/mount_states"

image=$work/image
mkdir -p "$image"
cp "$kernel" "$image/Image"
# Not compressed: the emulated kernel takes about 0.4 s longer to unpack a
# gzip image than to copy a plain one, at every boot.
(cd "$rootfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) \
  >"$image/initrd.cpio"
echo "$kversion" >"$image/kernel-version"
echo "image: kernel $kversion, initramfs $(stat -c %s "$image/initrd.cpio") bytes"
