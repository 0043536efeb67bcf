#!/usr/bin/env python3
"""The device image on an AArch64 kernel: power cuts and every crash state.

Boots the image that build_image.sh made with qemu-system-aarch64 (the
virt machine, software emulation), the record store on a virtio disk that
holds an ext4 or an f2fs file system, and checks four things:

  cuts    A loop of "-w" runs with changing identities and of "-r" runs
          that restore deleted records is killed at random moments. After
          every cut the machine boots again and checks the store (see
          Store checks below), then goes on with the loop until the next cut.
  replay  Single runs are logged by a dm-log-writes target in the guest:
          "-w" on a populated store, "-w" on a fresh one, two "-w" on a
          fresh one (each acknowledged), "-r" that restores a record, and
          a record closed through the NVRAM library with no backup after
          it (SCENARIOS). Here on the host the log is
          replayed onto the starting image: every prefix of it, and every
          state (with --sample, a seeded sample) that a disk which
          reorders, tears and shears the writes between two flushes may
          leave (the crash model, docs/system-test.md). Guests that stay
          up mount each state and report a digest of the store it
          recovered to; a store is checked once under each rule, or once
          under the stricter rule (--no-digest: every state is checked).
          A state that equals a mounted one in every sector that state's
          guest read is equivalent to it and not mounted (read_sets;
          --no-prune mounts every state); a seeded sample of those is
          mounted anyway and must give its equivalent's store.
  control The log of the write on a populated store is replayed as a
          disk that ignores flushes would leave it: that must show a fault
          on every file system, or the test fails.
  provision The station's command, nvram_provision, under the image's
          busybox sh: a pass and a failed write, by their exit statuses
          (provision_check).

The disk is a raw file opened by qemu with cache=unsafe: every write that
the guest's kernel submitted and qemu completed is in the host's page
cache and survives the kill; what the guest had not yet written (its own
page cache, requests still queued) is lost. That is a disk whose volatile
cache never loses a completed write; disks that reorder or drop completed
writes before a flush are what the replay covers.

Store checks: the file system mounts; "-r" prints a whole report whose
every field (Wi-Fi address, Bluetooth address, product-information text,
information version) comes from an identity that may be there: the last
one acknowledged ("Write NVRAM Success" seen before the cut) or the one of
the run that the cut interrupted; backup.bin is intact (magic, lengths,
CRC-32); with the identity records deleted, "-r" restores them from it
under the same rule; the next "-w" prints exactly what the host build of
the tool prints for it, and "-r" then reports it exactly.

This file parses the command line and runs them. The host side's
modules, each opening with what it holds:

  dm_log          the reader of dm-log-writes logs
  crash_model     windows, reordered, torn, shorn and prefix states of a
                  log, and those of a disk that ignores flushes
  disk_states     disk images of states, their digests, the distinct-state
                  tally, saved logs and the --dry-run listing
  guest           one boot of the image (Vm), job disks, Fault
  store_checks    identities, the host tool's reference outputs, the checks
                  of a store
  scenarios       the logged runs and what each field may hold; the job
                  grammar of the runs and the records' numbers
  host_runs       each scenario's runs on a host store, checked without
                  a machine (test_scenario_runs.py)
  power_cuts      the random power cuts
  state_disk      a guest's data disk, rewritten only where states differ
  recovered_stores  the recovered stores' digests: which states to check
  state_checker   guests that stay up and check replayed states
  replay          logging, choosing and checking states; the lying-disk
                  control
  provision_check nvram_provision on the image

Exit status 0 when no fault was found; the report goes to stdout.
--dry-run lists the states instead of checking them; with --from-logs (the
logs that --keep-logs saved) it needs no machine.
"""

import argparse
import os
import random
import sys
from concurrent.futures import ThreadPoolExecutor

import provision_check
from crash_model import TORN_WITHIN_BLOCKS_FS
from guest import Fault, Vm, job_disk, mkfs, report_fault
from power_cuts import run_cuts
from replay import run_replays
from store_checks import Reference, identity


DEFAULT_CUTS = 30  # random power cuts per file system
DEFAULT_LOOP_RUNS = 4  # writes in the loop that a cut interrupts
DEFAULT_DISK_MIB = 64  # the store's disk
# With --sample, the replayed states beyond the prefixes, per scenario and
# file system: a seeded sample of the model's reordered, torn and shorn
# states.
DEFAULT_REORDERED = 40
DEFAULT_TORN = 20
DEFAULT_SHORN = 20
DEFAULT_CONTROL_STATES = 40  # the most the lying-disk control tries
DEFAULT_JOBS = 2  # guests checking replayed states at once


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--image",
                        help="directory with Image and initrd.cpio")
    parser.add_argument("--host-tool",
                        help="the tool built for this host, for reference "
                             "outputs")
    parser.add_argument("--work")
    parser.add_argument("--scratch", default=None,
                        help="where replayed states go (default: /dev/shm "
                             "when it exists, else --work)")
    parser.add_argument("--fs", default="ext4,f2fs")
    parser.add_argument("--cuts", type=int, default=DEFAULT_CUTS,
                        help="random power cuts per file system (default "
                             "%(default)s)")
    parser.add_argument("--loop-runs", type=int, default=DEFAULT_LOOP_RUNS,
                        help="writes in each loop that a cut interrupts")
    parser.add_argument("--no-replay", action="store_true")
    parser.add_argument("--no-cuts", action="store_true")
    parser.add_argument("--scenario", action="append", default=None,
                        help="replay only the scenarios whose name holds "
                             "this text (repeatable)")
    parser.add_argument("--sample", action="store_true",
                        help="check every prefix state and a seeded "
                             "sample of the reordered, torn and shorn "
                             "states (--reordered, --torn, --shorn) "
                             "instead of every state of the model")
    for kind, default in [("reordered", DEFAULT_REORDERED),
                          ("torn", DEFAULT_TORN), ("shorn", DEFAULT_SHORN)]:
        parser.add_argument("--" + kind, type=int, default=None,
                            help="%s states sampled per scenario and file "
                                 "system (default %d); implies --sample" %
                                 (kind, default))
    parser.add_argument("--exhaustive", action="store_true",
                        help="every prefix, reordered, torn and shorn "
                             "state of the model: the default, but for "
                             "the scenarios sampled by default (two writes "
                             "on a fresh store), which it takes whole too")
    parser.add_argument("--no-prune", action="store_true",
                        help="mount every state, also those equivalent by "
                             "their read sets to a mounted one")
    parser.add_argument("--guard", type=float, default=2, metavar="PERCENT",
                        help="the share of the equivalent states mounted "
                             "anyway, at least 20 per scenario and file "
                             "system where there are as many (default 2; "
                             "100 mounts every one)")
    parser.add_argument("--no-digest", action="store_true",
                        help="check every state mounted, not only the "
                             "first of each distinct recovered store under "
                             "each rule (the digest is still taken, and a "
                             "recovered store whose checks disagree is a "
                             "fault)")
    parser.add_argument("--torn-within-blocks", action="store_true",
                        help="tear writes inside a 4 KiB block, and shear "
                             "them in 512-byte units, on every file system "
                             "(by default only on %s; ext4 does not "
                             "survive all of these)" %
                             ", ".join(TORN_WITHIN_BLOCKS_FS))
    parser.add_argument("--keep-going", action="store_true",
                        help="check every state of a scenario even after a "
                             "fault, and count the faulty states by kind")
    parser.add_argument("--no-provision", action="store_true",
                        help="skip the station's provisioning command "
                             "(provision_check.py)")
    parser.add_argument("--no-control", action="store_true",
                        help="skip the lying-disk control")
    parser.add_argument("--control-states", type=int,
                        default=DEFAULT_CONTROL_STATES,
                        help="states the lying-disk control may try "
                             "(default %(default)s)")
    parser.add_argument("--jobs", type=int,
                        default=min(DEFAULT_JOBS, os.cpu_count() or 1),
                        help="guests that check replayed states at once "
                             "(default: %d, or fewer processors)" %
                             DEFAULT_JOBS)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--disk-mib", type=int, default=DEFAULT_DISK_MIB)
    parser.add_argument("--qemu", default="qemu-system-aarch64")
    parser.add_argument("--dry-run", action="store_true",
                        help="list the states that the replay would check "
                             "(kind, rule, digest of the disk image, what "
                             "it is) instead of checking them; no cuts")
    parser.add_argument("--keep-logs", metavar="DIR",
                        help="save each scenario's log and starting image "
                             "under DIR/FS/")
    parser.add_argument("--from-logs", metavar="DIR",
                        help="take the logs that --keep-logs saved in DIR "
                             "instead of logging runs; with --dry-run, "
                             "needs no machine")
    args = parser.parse_args()
    if not args.dry_run:
        for name in ("image", "host_tool", "work"):
            if getattr(args, name) is None:
                parser.error("--%s is needed" % name.replace("_", "-"))
    counts = [args.reordered, args.torn, args.shorn]
    sample = args.sample or any(n is not None for n in counts)
    if sample and args.exhaustive:
        parser.error("--exhaustive goes with none of --sample, --reordered, "
                     "--torn, --shorn")
    # Given, --exhaustive takes every state of the scenarios that are
    # otherwise sampled too (Scenario.whole).
    args.every_scenario_whole = args.exhaustive
    args.exhaustive = not sample
    defaults = [DEFAULT_REORDERED, DEFAULT_TORN, DEFAULT_SHORN]
    args.reordered, args.torn, args.shorn = [
        d if n is None else n for n, d in zip(counts, defaults)]
    if args.dry_run:
        args.no_cuts = True
        args.no_provision = True
    if args.scratch is None:
        args.scratch = "/dev/shm" if os.path.isdir("/dev/shm") else args.work
    return args


def first_boots(args, ref, fs, work, lines):
    """The boots of `fs` that need no log: the provisioning command's and
    the power cuts, reported into `lines`; the number of faults found, and
    whether one of them stopped the boots (the replay is then left out, as
    after a fault of the replay itself)."""
    say = lines.append
    faults = 0
    try:
        if not args.no_provision:
            faults += provision_check.run(args, fs, work, Vm, job_disk, mkfs,
                                          identity, say)
        if not args.no_cuts:
            # A generator of its own, so that the cuts follow from the seed
            # whatever else runs at the same time.
            run_cuts(args, ref, fs, work,
                     random.Random("%d %s cuts" % (args.seed, fs)), say)
    except Fault as fault:
        report_fault(fault, say)
        return faults + 1, True
    return faults, False


def main():
    args = parse_args()
    if args.seed is None:
        args.seed = random.randrange(1 << 32)
    if args.from_logs and args.dry_run:
        ref, kernel = None, "none (the logs saved in %s)" % args.from_logs
    else:
        os.makedirs(args.work, exist_ok=True)
        ref = Reference(os.path.abspath(args.host_tool))
        with open(os.path.join(args.image, "kernel-version")) as f:
            kernel = f.read().strip()
    print("system test: seed %d, kernel %s" % (args.seed, kernel))
    file_systems = args.fs.split(",")
    works = {fs: None for fs in file_systems}
    if args.work:
        for fs in file_systems:
            works[fs] = os.path.join(args.work, fs)
            os.makedirs(works[fs], exist_ok=True)
    # The first boots of every file system run at once, one machine each
    # (a cut's boot takes one processor, where the replay's checks below
    # take two), and are reported in order.
    lines = {fs: [] for fs in file_systems}
    with ThreadPoolExecutor(len(file_systems)) as pool:
        first = {fs: pool.submit(first_boots, args, ref, fs, works[fs],
                                 lines[fs])
                 for fs in file_systems}
    faults = 0
    for fs in file_systems:
        for line in lines[fs]:
            print(line)
        found, stopped = first[fs].result()
        faults += found
        if stopped:
            continue
        try:
            if not args.no_replay:
                faults += run_replays(args, ref, fs, works[fs])
        except Fault as fault:
            faults += 1
            report_fault(fault)
    print("system test: faults found: %d" % faults)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
