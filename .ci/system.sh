#!/usr/bin/env bash
# The system test: the device image booted on an AArch64 kernel under
# qemu-system-aarch64, the record store on ext4 and on f2fs, random power
# cuts, a dm-log-writes replay of every flush point with the writes between
# flushes reordered, torn and shorn, and the lying-disk control
# (tests/system/system_test.py says what it checks, docs/system-test.md the
# crash model). First, with no machine, the tests of the crash model and
# the log reader on made-up logs (tests/system/test_crash_model.py), of the
# recovered-store digest, of the replay guests' disks, of the read sets
# that spare the mounts of equivalent states, of the provisioning job's
# checks and of the scenarios' job grammar against the guest's copy of it
# (tests/system/test_scenarios.py). Each scenario's runs on a host store,
# held to its rules without a machine, are checked by the README's test
# command (ctest: system_scenario_runs), which builds the host
# close_record they need.
#
#   bash .ci/system.sh [--cuts N] [--fs ext4,f2fs] [--no-replay] [--no-provision]
#       [--seed S] [--scenario TEXT] [--sample] [--reordered N] [--torn N]
#       [--shorn N] [--no-digest] [--no-prune] [--guard PERCENT] [--keep-going]
#       [--torn-within-blocks]
#       [--dry-run] [--keep-logs DIR]
#       [--kernel IMAGE [--modules DIR] [--config FILE]] [--device-sysroot DIR]
#
# --cuts N   random power cuts per file system (default: system_test.py's).
# --scenario TEXT: replay only the scenarios whose name holds TEXT.
# Every state of the crash model is mounted or equivalent to a mounted
# state (it equals it in every sector that state's guest read; a seeded
# sample of those is mounted anyway and must recover to the same store),
# and every distinct store they recover to checked (once under each rule,
# or once under the stricter).
# "Two writes on a fresh store" is replayed on the sample that --sample
# takes; --exhaustive takes every state of it too.
# --no-prune: mounts every state, as before the read sets.
# --guard PERCENT: the share of the equivalent states mounted anyway
#            (default 2, at least 20 per scenario and file system; 100
#            mounts every one, which shows the pruning sound on a run).
# --sample   for quick runs by hand: every prefix state and a seeded sample
#            of the others; --reordered N, --torn N, --shorn N: the sample
#            per scenario and file system (defaults: system_test.py's).
# --no-digest: checks every state, not only one of each recovered store.
# --keep-going: checks on after a fault, and counts the faulty states.
# --no-control: leaves out the lying-disk control.
# --no-provision: leaves out the provisioning command's run on the image.
# --torn-within-blocks: as system_test.py takes it.
# --dry-run  logs the scenarios and lists the states it would check (kind,
#            rule, digest of the disk image, what) instead of checking them.
# --keep-logs DIR: saves each scenario's log and starting image under
#            DIR/FS/ (a path under the checkout, or absolute), for
#            system_test.py --from-logs DIR --dry-run, which needs no machine.
# --kernel, --modules, --config, --device-sysroot: an integrator's own
#            kernel and NVRAM libraries instead of Debian's kernel and the
#            stand-in (see tests/system/build_image.sh).
# Installs what it needs; the kernel, busybox and dmsetup come from Debian's
# arm64 packages. Work directory: build-system, under the checkout.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin system

image_args=() test_args=()
while (($#)); do
  case $1 in
    --kernel | --modules | --config | --device-sysroot) image_args+=("$1" "$2"); shift 2 ;;
    --cuts | --fs | --seed | --scenario | --reordered | --torn | --shorn | \
      --control-states | --guard)
      test_args+=("$1" "$2"); shift 2 ;;
    --keep-logs) test_args+=("$1" "$(realpath -m "$2")"); shift 2 ;;
    --no-replay | --no-cuts | --exhaustive | --sample | --no-digest | --no-prune | \
      --keep-going | --no-control | --no-provision | --dry-run | \
      --torn-within-blocks)
      test_args+=("$1"); shift ;;
    *) echo "system: unknown argument $1" >&2; exit 2 ;;
  esac
done

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
fi
apt_install g++ cmake make python3 qemu-system-arm e2fsprogs \
  f2fs-tools cpio kmod xz-utils zstd g++-aarch64-linux-gnu libc6-dev-arm64-cross \
  binutils-aarch64-linux-gnu

work=$root/build-system
mkdir -p "$work"

step "the crash model and the log reader on made-up logs (tests/system/test_crash_model.py)"
python3 tests/system/test_crash_model.py 2>&1
step "the recovered-store digest, the replay guests' disks and the read sets on made-up stores, states and reads"
python3 tests/system/test_recovered_stores.py 2>&1
python3 tests/system/test_state_disk.py 2>&1
python3 tests/system/test_read_sets.py 2>&1
step "the provisioning job's checks on made-up consoles (tests/system/test_provision_check.py)"
python3 tests/system/test_provision_check.py 2>&1
step "the scenarios' job grammar and records against the guest's /init (tests/system/test_scenarios.py)"
python3 tests/system/test_scenarios.py 2>&1

step "the tool built for this host, for the reference outputs"
cmake -S . -B "$work/host" >"$work/host.log"
cmake --build "$work/host" -j2 --target nvram_helper >>"$work/host.log"

step "device image: the kernel, Debian arm64 busybox, device-mode build"
bash tests/system/build_image.sh --work "$work" "${image_args[@]}"

step "boots, power cuts, replayed crash states and the lying-disk control"
/usr/bin/python3 tests/system/system_test.py --image "$work/image" \
  --host-tool "$work/host/tool/nvram_helper" --work "$work/run" \
  "${test_args[@]}"
step "system test done"
