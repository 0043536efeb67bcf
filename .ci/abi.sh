#!/usr/bin/env bash
# The binary interface of libnvramhelper, kept: compares a built shared
# library with the ABI recorded in abi/ (libabigail's abidw/abidiff) and
# fails on any difference.
#
#   .ci/abi.sh [--arch x86_64|aarch64] [--library FILE] [--update]
#
#   --arch      which record to use: x86_64 (the host build, the default) or
#               aarch64 (the device build, -DNVRAM_PLATFORM=device).
#   --library   the built, unstripped library (libnvramhelper.so.<major> or
#               its real file). Without it the script builds one: the host
#               library in build-abi/, or the device library against the
#               stand-in sysroot (platform/device_standin) in
#               build-abi-aarch64/.
#   --update    records the library's ABI instead of checking it, when the
#               policy allows (see below); commit the files it writes.
#
# Files, per soname S (libnvramhelper.so.<major>) and architecture A:
#   abi/S.A.abi     abidw's record of the library's interface: the functions
#                   it exports and the types they reach; only the public
#                   header include/mw/utils/NVRamHelper counts as public.
#   abi/S.versions  one line "A <major>.<minor>" per record: the library
#                   version whose interface the record holds.
#
# The check fails when
#   - the library's soname is not libnvramhelper.so.<major of its version>,
#     or there is no record for that soname and architecture;
#   - abidiff reports any change from the record: an incompatible one (a
#     removed or changed function or type) needs a new soname, and an
#     addition must come with a new record and a new minor version, in the
#     same commit; the message says which of the two it found;
#   - the record describes another major.minor version than the library's.
# --update refuses an incompatible change under the same soname, and an
# addition while the record already belongs to the library's minor version
# (raise the minor version in CMakeLists.txt first).
#
# Installs what it needs (abigail-tools; for an aarch64 build, the cross
# toolchain).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin abi

arch=x86_64
library=
update=0
while (($#)); do
  case $1 in
    --arch) arch=$2; shift 2 ;;
    --library) library=$2; shift 2 ;;
    --update) update=1; shift ;;
    *) echo "usage: $0 [--arch x86_64|aarch64] [--library FILE] [--update]"; exit 2 ;;
  esac
done
case $arch in
  x86_64) machine='Advanced Micro Devices X86-64' ;;
  aarch64) machine='AArch64' ;;
  *) echo "abi: unknown architecture '$arch'"; exit 2 ;;
esac

ci_name="abi ($arch)"
packages=()
command -v abidiff >/dev/null || packages+=(abigail-tools)
if [[ -z $library ]]; then
  packages+=(g++ cmake make)
  [[ $arch == aarch64 ]] &&
    packages+=(g++-aarch64-linux-gnu libc6-dev-arm64-cross binutils-aarch64-linux-gnu)
fi
((${#packages[@]} == 0)) || apt_install "${packages[@]}"

# Builds the library when none was given. Debugging information is needed:
# the default build type, RelWithDebInfo, carries it.
if [[ -z $library ]]; then
  if [[ $arch == x86_64 ]]; then
    cmake -S . -B build-abi -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-abi --target nvramhelper_shared -j2 >/dev/null
    library="build-abi/helper/libnvramhelper.so"
  else
    toolchain=$root/cmake/toolchain-aarch64-linux-gnu.cmake
    work="build-abi-aarch64"
    standin_sysroot "$work/sysroot-build" "$root/$work/sysroot"
    cmake -S . -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DNVRAM_PLATFORM=device -DNVRAM_DEVICE_SYSROOT="$root/$work/sysroot" >/dev/null
    cmake --build "$work/build" --target nvramhelper_shared -j2 >/dev/null
    library=$work/build/helper/libnvramhelper.so
  fi
fi
[[ -f $library ]] || fail "no library at $library"

# The library's version from its real file name, libnvramhelper.so.X.Y.Z.
real=$(basename "$(readlink -f "$library")")
[[ $real =~ ^libnvramhelper\.so\.([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] ||
  fail "$library is not libnvramhelper.so.<major>.<minor>.<patch> ($real)"
major=${BASH_REMATCH[1]}
version=${BASH_REMATCH[1]}.${BASH_REMATCH[2]}

elf_headers=$(readelf -h -S "$library")
grep -q "Machine:[[:space:]]*$machine\$" <<<"$elf_headers" ||
  fail "$library is not an $arch library"
# abidiff would compare a stripped library by its symbols alone.
grep -q "\.debug_info" <<<"$elf_headers" ||
  fail "$library has no debugging information: use the unstripped build-tree library"
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == "libnvramhelper.so.$major" ]] ||
  fail "the soname is '$soname', not libnvramhelper.so.$major (version $version)"

record=abi/$soname.$arch.abi
versions=abi/$soname.versions
header=include/mw/utils/NVRamHelper
recorded_version=
[[ -f $versions ]] && recorded_version=$(awk -v a="$arch" '$1 == a { print $2 }' "$versions")

# What abidiff says of the library against the record: "same", "addition"
# (functions added, nothing else changed) or "break" (anything else), with
# its report in $report. Bit 8 of abidiff's status is an incompatible
# change, bit 4 any change; a change other than an addition is one that
# --no-added-syms still reports, and is taken as a break too (a changed
# return type, say, is not flagged incompatible by abidiff).
compare() {
  local options=(--fail-no-debug-info --exported-interfaces-only --hf2 "$header")
  local status=0 rest=0
  report=$(abidiff "${options[@]}" "$record" "$library" 2>&1) || status=$?
  ((status & 3)) && fail "abidiff could not compare: $report"
  if ((status == 0)); then
    verdict='same'
    return
  fi
  abidiff "${options[@]}" --no-added-syms "$record" "$library" >/dev/null 2>&1 || rest=$?
  ((rest & 3)) && fail "abidiff could not compare without additions"
  if ((status & 8)) || ((rest != 0)); then
    verdict='break'
  else
    verdict='addition'
  fi
}

write_record() {
  mkdir -p abi
  # Paths of the compilation units relative to the checkout, so that the
  # record does not depend on where it was made.
  abidw --exported-interfaces-only --header-file "$header" --no-corpus-path \
    --no-comp-dir-path --no-show-locs --type-id-style hash "$library" |
    sed "s|path='$root/|path='|" >"$record"
  {
    echo "# Library version (major.minor) whose interface each abi/$soname.<arch>.abi"
    echo "# holds; written by .ci/abi.sh --update."
    if [[ -f $versions ]]; then grep -v -e '^#' -e "^$arch " "$versions" || true; fi
    echo "$arch $version"
  } >"$versions.new"
  mv "$versions.new" "$versions"
  echo "abi ($arch): recorded the interface of $soname $version in $record"
}

if ((update)); then
  if [[ ! -f $record ]]; then
    write_record
    exit 0
  fi
  compare
  case $verdict in
    same) ;;
    break)
      echo "$report"
      fail "an incompatible change keeps the soname $soname: raise the major version" \
        "in CMakeLists.txt (a new soname) and record that" ;;
    addition)
      [[ $recorded_version != "$version" ]] ||
        fail "functions were added but the version is still $version, the recorded one:" \
          "raise the minor version in CMakeLists.txt first" ;;
  esac
  write_record
  exit 0
fi

[[ -f $record ]] ||
  fail "no recorded interface for $soname on $arch ($record): a new soname is recorded with .ci/abi.sh --update"
[[ -n $recorded_version ]] || fail "$versions names no version for $arch"
compare
case $verdict in
  break)
    echo "$report"
    fail "INCOMPATIBLE change of $soname against $record: keep the interface, or" \
      "raise the major version (a new soname) and record it" ;;
  addition)
    echo "$report"
    if [[ $recorded_version == "$version" ]]; then
      fail "functions were added, but the version is still $version: a compatible" \
        "addition raises the minor version in CMakeLists.txt and re-records the interface" \
        "(.ci/abi.sh --update, both architectures) in the same commit"
    fi
    fail "functions were added and the version is $version, but the record is of" \
      "$recorded_version: re-record it (.ci/abi.sh --update, both architectures) in the same commit" ;;
  same)
    [[ $recorded_version == "$version" ]] ||
      fail "the library is version $version but $record is recorded for $recorded_version:" \
        "re-record it (.ci/abi.sh --update) in the same commit as the version change" ;;
esac
echo "abi ($arch): $soname $version keeps the recorded interface ($record), $((SECONDS - ci_start)) s"
