#!/usr/bin/env bash
# The AArch64 device build, on a host through qemu-user:
#  1. cross-builds the project and runs its whole test suite under emulation,
#     in parallel (the command-line tests start the tool through the
#     emulator too);
#  2. installs it into a staging tree and reports the stripped sizes of the
#     tool and of the shared helper library;
#  3. builds the consumer example against the staged package, through the
#     CMake package and through pkg-config, and runs it under emulation;
#  4. device mode: builds the host stand-in under the device's library link
#     names into a scratch sysroot, builds the tool against it with
#     -DNVRAM_PLATFORM=device as a device build would, in both link modes
#     (over libnvramhelper.so.1, the default; static) and the default link
#     mode again as a Release build, installs each
#     stripped, checks its hardening (.ci/elf_check.sh), its needed
#     libraries and search paths, prints its stripped sizes (and fails when
#     the default link mode is over budget in either build type: tool
#     256 KiB, library 96 KiB, and what nvram_helper and nvram_provision
#     load together 168 KiB), and
#     runs a write and a read under emulation.
#  5. checks that the device library keeps the binary interface recorded in
#     abi/ (.ci/abi.sh --arch aarch64).
# Installs what it needs. Work directories: build-aarch64*, under the
# checkout.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin cross
. "$root/.ci/sample_identity.sh"

apt_install g++ cmake make googletest pkg-config \
  g++-aarch64-linux-gnu libc6-dev-arm64-cross binutils-aarch64-linux-gnu \
  qemu-user

triple=aarch64-linux-gnu
toolchain=$root/cmake/toolchain-$triple.cmake
qemu=(qemu-aarch64 -L "/usr/$triple")
work=$root/build-aarch64-work
rm -rf "$work"
mkdir -p "$work"

step "cross build and full test suite under qemu-user"
cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DBUILD_TESTING=ON -DNVRAM_STATIC_TESTS=ON -DNVRAM_WERROR=ON >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build build-aarch64 -j2
readelf -h build-aarch64/tool/nvram_helper | grep -q 'Machine:.*AArch64' ||
  fail "the tool is not an AArch64 binary"
# In parallel, as the host suite runs: the tests share no file or port, and
# their time limits are scaled for emulation (NVRAM_TEST_TIME_SCALE).
ctest --test-dir build-aarch64 --output-on-failure -j"$(nproc)"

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
consumer_launcher=("${qemu[@]}")
for find in cmake pkg-config; do
  PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_LIBDIR=$stage/usr/lib/pkgconfig \
    consumer_check "$work/consumer-$find" "$find" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$stage" \
    -DCMAKE_PREFIX_PATH=/usr
done
consumer_launcher=()

step "device mode: the tool against device libraries in a scratch sysroot"
sysroot=$work/sysroot
standin_sysroot "$work/device-standin" "$sysroot"

# Both link modes of the tool: "shared" (the default: over
# libnvramhelper.so.1 and the shared C++ runtime) and "static"
# (-DNVRAM_STATIC_TOOL=ON: static helper and C++ runtime). Each is built,
# installed stripped (cmake --install --strip, as for a device image) into a
# staging tree of its own, checked and run. "release" is the shared link
# mode built -DCMAKE_BUILD_TYPE=Release: the budgets hold in every build
# type that docs/building.md offers (the default RelWithDebInfo, Release and
# MinSizeRel; MinSizeRel is the smallest, so it is not built here).
# A stripped tool's size moves in steps of 64 KiB: ld ends the RELRO part
# of the data segment on a 64 KiB page boundary, and when the code ends
# within that part's size (about 3 KiB) below a 64 KiB boundary, the file
# takes 64 KiB of zeros before the data. The tool's code and data are about
# 130 KiB: the budget allows that step and catches a tool that links in
# what it should not (the static runtime is over 1 MiB).
budget_tool=$((256 * 1024))
budget_lib=$((96 * 1024))
# What the two commands load from their files: the sum of the file sizes of
# their PT_LOAD segments, a file counted once (nvram_provision is a link to
# nvram_helper, one executable under two names).
budget_commands=$((168 * 1024))
loaded_bytes() {  # file
  local sum=0 size
  for size in $("$triple-readelf" -lW "$1" | awk '$1 == "LOAD" { print $5 }'); do
    sum=$((sum + size))
  done
  echo "$sum"
}
# The file that STAGE/usr/bin/NAME is, its symbolic links followed inside
# the staging tree (an absolute target names a path on the device).
staged_file() {  # stage, name
  local file=$1/usr/bin/$2 target hops=0
  while [[ -L $file ]] && ((hops++ < 8)); do
    target=$(readlink "$file")
    if [[ $target == /* ]]; then file=$1$target; else file=${file%/*}/$target; fi
  done
  echo "$file"
}
dynamic_entries() {  # file, tag
  readelf -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]/\1/p" | tr '\n' ' '
}
# Sorted names of the functions and data that the helper's own objects
# define (not the inline and template code they share with every user, nor
# the standard library's: names in namespace std and the local statics of
# its functions, since the compiler may give any object a local clone of a
# std template, a string constructor's .isra copy say, which is no copy of
# the helper's code).
helper_symbols() {
  for object in "$1"/helper/CMakeFiles/nvramhelper.dir/*.o; do
    "$triple-nm" --defined-only "$object"
  done | awk '$2 ~ /^[TtDdBbRr]$/ && $3 !~ /^_ZZ?(N[rVK]*)?St/ { print $3 }' |
    sort -u
}
for mode in shared static release; do
  build=$work/device-$mode
  static=OFF link=shared build_type=()
  [[ $mode == static ]] && static=ON link=static
  [[ $mode == release ]] && build_type=(-DCMAKE_BUILD_TYPE=Release)
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DNVRAM_PLATFORM=device -DNVRAM_DEVICE_SYSROOT="$sysroot" -DNVRAM_WERROR=ON \
    -DNVRAM_STATIC_TOOL=$static "${build_type[@]}" >"$build-configure.log" ||
    { cat "$build-configure.log"; exit 1; }
  grep 'NVRAM platform: device libraries' "$build-configure.log"
  cmake --build "$build" -j2
  if [[ $mode == shared ]]; then
    # The device library keeps its recorded binary interface (abi/).
    bash .ci/abi.sh --arch aarch64 --library "$build/helper/libnvramhelper.so.1"
  fi
  device_stage=$build-stage
  DESTDIR=$device_stage cmake --install "$build" --prefix /usr --strip >/dev/null
  device_tool_file=$device_stage/usr/bin/nvram_helper
  device_lib=$(readlink -f "$device_stage/usr/lib/libnvramhelper.so")

  # Hardening of the device build, as installed.
  bash .ci/elf_check.sh --cross "$triple" --binary "$device_tool_file" \
    --binary "$device_lib" --objects "$build/helper" --objects "$build/tool"

  needed=$(dynamic_entries "$device_lib" NEEDED)
  for lib in libnvram.so libfile_op.so; do
    [[ " $needed" == *" $lib "* ]] || fail "libnvramhelper does not need $lib: $needed"
  done
  echo "libnvramhelper.so needs: $needed"
  tool_needed=$(dynamic_entries "$device_tool_file" NEEDED)
  if [[ $link == shared ]]; then
    [[ " $tool_needed" == *" libnvramhelper.so.1 "* ]] ||
      fail "the $mode tool does not need libnvramhelper.so.1: $tool_needed"
    # The tool calls the library's NVRamHelper and carries no copy of the
    # helper's code: none of the symbols that the helper's objects define
    # is defined in the tool (checked on the unstripped build).
    copied=$(comm -12 <(helper_symbols "$build") <("$triple-nm" --defined-only \
      "$build/tool/nvram_helper" | awk '{ print $3 }' | sort -u))
    [[ -z $copied ]] || fail "the $mode tool carries the helper's own code: $copied"
    imported=$("$triple-nm" -D --undefined-only "$device_tool_file" |
      grep -c '_ZN15kelo_middleware11NVRamHelper.*@NVRAMHELPER_1' || true)
    ((imported > 0)) || fail "the $mode tool imports no NVRamHelper operation"
    echo "nvram_helper ($mode) imports $imported NVRamHelper operations from" \
      "libnvramhelper.so.1 and defines none of the helper's symbols"
  else
    for lib in libnvram.so libfile_op.so; do
      [[ " $tool_needed" == *" $lib "* ]] ||
        fail "the $mode tool does not need $lib: $tool_needed"
    done
  fi
  echo "nvram_helper ($mode) needs: $tool_needed"
  # Installed into the device's standard library directory, found by its
  # loader without a search path: no RPATH or RUNPATH at all.
  if readelf -d "$device_tool_file" "$device_lib" | grep -E 'R(UN)?PATH'; then
    fail "an installed binary keeps a search path"
  fi

  tool_size=$(stat -c %s "$device_tool_file")
  lib_size=$(stat -c %s "$device_lib")
  echo "device mode, $mode tool, stripped AArch64: nvram_helper $tool_size bytes," \
    "libnvramhelper.so.1 $lib_size bytes"
  # The station's command is a program: an ELF file, or a link to one.
  loaded=0 files=()
  for command in nvram_helper nvram_provision; do
    file=$(staged_file "$device_stage" "$command")
    [[ -f $file ]] || fail "the device build installs no bin/$command"
    [[ $(head -c 4 "$file" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] ||
      fail "bin/$command is no ELF program: $(file -b "$file" 2>/dev/null || true)"
    id=$(stat -c %d:%i "$file")
    [[ " ${files[*]} " == *" $id "* ]] && continue
    files+=("$id")
    loaded=$((loaded + $(loaded_bytes "$file")))
  done
  echo "device mode, $mode tool: nvram_helper and nvram_provision load" \
    "$loaded bytes (${#files[@]} file(s))"
  if [[ $link == shared ]]; then
    ((loaded <= budget_commands)) ||
      fail "nvram_helper and nvram_provision ($mode) load $loaded bytes, over their budget of $budget_commands"
    ((tool_size <= budget_tool)) ||
      fail "nvram_helper ($tool_size bytes) is over its budget of $budget_tool"
    ((lib_size <= budget_lib)) ||
      fail "libnvramhelper.so.1 ($lib_size bytes) is over its budget of $budget_lib"
  fi

  # The device's loader finds its libraries in its system directories; here
  # those are the scratch sysroot's and the staging tree's.
  store=$(mktemp -d)
  trap 'rm -rf "$store"' EXIT
  device_tool() {
    NVRAM_STORE_DIR=$store LD_LIBRARY_PATH=$device_stage/usr/lib:$sysroot/usr/lib \
      "${qemu[@]}" "$device_tool_file" "$@"
  }
  write_out=$(device_tool -w cadmira "$sample_config")
  [[ "$write_out" == *"Write NVRAM Success" ]] ||
    fail "device-mode ($mode) write gave: $write_out"
  read_out=$(device_tool -r)
  expected=$sample_read_report
  [[ "$read_out" == "$expected" ]] ||
    fail "device-mode ($mode) read gave:
$read_out
expected:
$expected"
  [[ -f $store/backup.bin ]] || fail "device-mode ($mode) write made no backup"
  rm -rf "$store"
  echo "device-mode tool ($mode): write and read back through the sysroot's libnvram"
done

step "done"
echo "cross job took $((SECONDS - ci_start)) s"
