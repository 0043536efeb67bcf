#!/usr/bin/env bash
# The system test on a second kernel, given as an integrator gives their
# own: the newest of Debian's arm64 kernel packages (flavour arm64) other
# than the one that linux-image-arm64 depends on, passed to .ci/system.sh
# with --kernel, --modules and --config, for a short run: a few random cuts,
# one replayed scenario and the lying-disk control on each file system (the
# control's scenario, "write on a populated store", is logged for it alone
# and its states are not checked). First the tests of the image's kernel
# drivers on made-up module trees (tests/system/test_kernel_modules.py).
#
#   bash .ci/system_kernel.sh [--cuts N] [--scenario TEXT] [--seed S]
#
# --cuts N         random power cuts per file system (default 4).
# --scenario TEXT  the replayed scenario (default: the read that restores a
#                  record, the shortest).
# Work directory: build-system-kernel (the package), then build-system
# (.ci/system.sh).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin system_kernel

cuts=4 scenario="read that restores" extra=()
while (($#)); do
  case $1 in
    --cuts) cuts=$2; shift 2 ;;
    --scenario) scenario=$2; shift 2 ;;
    --seed) extra+=("$1" "$2"); shift 2 ;;
    *) echo "system_kernel: unknown argument $1" >&2; exit 2 ;;
  esac
done

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
fi
apt_install python3 kmod xz-utils zstd

step "the image's kernel drivers on made-up module trees (tests/system/test_kernel_modules.py)"
python3 tests/system/test_kernel_modules.py 2>&1

# The kernel packages of the generic arm64 flavour, by release
# (linux-image-<release>, or its -unsigned twin): the newest release other
# than the default one.
default=$(apt-cache depends linux-image-arm64:arm64 |
  sed -n 's/^ *Depends: \(linux-image-[^:]*\).*/\1/p' | head -n1)
[[ -n $default ]] || fail "no kernel behind linux-image-arm64"
default_release=${default#linux-image-}
default_release=${default_release%-unsigned}
release=$(apt-cache search --names-only '^linux-image-[0-9]' | awk '{print $1}' |
  grep -E '^linux-image-[0-9]+\.[0-9]+[.-][0-9][0-9a-z.+~]*(-[0-9]+)?-arm64(-unsigned)?$' |
  sed 's/^linux-image-//; s/-unsigned$//' | sort -uV | grep -vxF "$default_release" |
  tail -n1)
[[ -n $release ]] || fail "no arm64 kernel besides $default"
package=linux-image-$release
if apt-cache show "$package-unsigned:arm64" >/dev/null 2>&1; then
  package=$package-unsigned
fi
step "second kernel: $package (Debian's newest arm64 kernel besides the default $default)"

work=$root/build-system-kernel
mkdir -p "$work/debs"
deb=$(find "$work/debs" -maxdepth 1 -name "${package}_*_arm64.deb" | sort -V | tail -n1)
if [[ -z $deb ]]; then
  (cd "$work/debs" && apt_get download "$package:arm64" >/dev/null 2>&1) ||
    fail "cannot download $package:arm64"
  deb=$(find "$work/debs" -maxdepth 1 -name "${package}_*_arm64.deb" | sort -V | tail -n1)
fi
# Unpacked once for each package file.
if [[ $(cat "$work/unpacked/.deb" 2>/dev/null) != "$(basename "$deb")" ]]; then
  rm -rf "$work/unpacked"
  dpkg-deb -x "$deb" "$work/unpacked"
  basename "$deb" >"$work/unpacked/.deb"
fi
kernel=$(find "$work/unpacked/boot" -name 'vmlinuz-*' | head -n1)
config=$(find "$work/unpacked/boot" -name 'config-*' | head -n1)
modules=$(find "$work/unpacked"/lib/modules "$work/unpacked"/usr/lib/modules \
  -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n1 || true)
[[ -n $kernel && -n $config && -n $modules ]] ||
  fail "$deb lacks a kernel, its config or its modules"

step "the system test on $package: $cuts cuts, the replayed \"$scenario\" and the lying-disk control on each file system"
bash .ci/system.sh --kernel "$kernel" --modules "$modules" --config "$config" \
  --cuts "$cuts" --scenario "$scenario" "${extra[@]}"
step "second kernel done"
