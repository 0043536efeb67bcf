"""The replay: each scenario's run logged by dm-log-writes in the guest,
the log checked against the logged disk, and the states of the crash model
(crash_model) reduced to the distinct ones (disk_states), sampled (or all,
with --exhaustive) and checked by guests that stay up (state_checker).
Then the lying-disk control: the log of CONTROL_SCENARIO replayed as a disk
that ignores flushes would leave it, which must show a fault.
"""

import os
import random
import shutil
import time
from concurrent.futures import ThreadPoolExecutor

from crash_model import (STATE_KINDS, TORN_WITHIN_BLOCKS_FS, crash_states,
                         lying_disk_states, prefix_states, shorn_states,
                         windows)
from disk_states import Disk, Tally, list_states, load_log, save_log
from dm_log import ACKED, LogError, read_log
from guest import (BOOT_TIMEOUT, LOG_DISK_BYTES, LOG_RUN_TIMEOUT,
                   Fault, Vm, job_disk, mkfs, new_file, report_fault)
from recovered_stores import RecoveredStores
from scenarios import CONTROL_SCENARIO, REPLAY_IDS, SCENARIOS
from state_checker import Checkers, check_states
from store_checks import StoreCheck, identities


class Replay:
    """The replay on one file system, one scenario at a time: run() logs
    it and checks (or lists) its states, control() the lying-disk
    control's. `tally` counts the states by kind."""

    def __init__(self, args, ref, fs, work, rng, checkers):
        self.args, self.ref, self.fs, self.work = args, ref, fs, work
        self.rng = rng
        self.checkers = checkers  # the checking guests (Checkers)
        self.checker = StoreCheck(ref)
        self.tally = Tally()
        # The stores the states recovered to, and which were checked.
        self.stores = RecoveredStores(check_every_state=args.no_digest)
        # With --keep-going: by kind of state, how many showed a fault, and
        # the first fault.
        self.faulty = {}
        self.size = args.disk_mib << 20
        self.log = None  # the entries and the starting image, once logged
        self.exhaustive = args.exhaustive  # every state, or a sample
        # Processor seconds of the checks: the host's, the guests'.
        self.processor = [0.0, 0.0]
        self.read_sets = 0  # distinct read sets of the mounted states

    def vm(self, job, disks, tag, job_name="job.img", trace=None):
        return Vm(self.args,
                  [("job", job_disk(self.work, job, job_name))] + disks,
                  "%s %s" % (self.fs, tag), trace=trace)

    def run(self, scenario, check=True):
        """Logs the scenario's run (or, with --from-logs, reads its saved
        log) and checks the states of its log: every prefix, and the
        reordered, torn and shorn states of the sample (or all of them
        with --exhaustive). With --dry-run it lists them instead; without
        `check` it only chooses them (the log is for the control)."""
        self.obtain_log(scenario)
        entries, start_image = self.log
        # A store checked under one rule needs no check under another
        # only where the scenario says its rule covers it.
        self.stores.covers = scenario.covers
        acks = sum(1 for e in entries if e.is_mark and e.mark == ACKED)
        if acks != scenario.acks():
            raise Fault("%s %s: the log holds %d \"acked\" marks, not %d" %
                        (self.fs, scenario.name, acks, scenario.acks()))
        disk = Disk(start_image, entries)
        within_blocks = (self.args.torn_within_blocks or
                         self.fs in TORN_WITHIN_BLOCKS_FS)
        windows_found = windows(entries)
        reordered, torn = crash_states(entries, windows_found, self.rng,
                                       within_blocks)
        covers = scenario.covers
        prefixes = self.tally.keep_distinct(prefix_states(entries), disk,
                                            covers)
        reordered = self.tally.keep_distinct(reordered, disk, covers)
        torn = self.tally.keep_distinct(torn, disk, covers)
        self.exhaustive = self.args.exhaustive and (
            scenario.whole or self.args.every_scenario_whole)
        if not self.exhaustive:
            reordered = self.sample(reordered, self.args.reordered)
            torn = self.sample(torn, self.args.torn)
        # After the others, so that a seed gives the same reordered and
        # torn states as before shorn states were drawn.
        shorn = self.tally.keep_distinct(
            shorn_states(entries, windows_found, self.rng, within_blocks),
            disk, covers)
        if not self.exhaustive:
            shorn = self.sample(shorn, self.args.shorn)
        states = prefixes + reordered + torn + shorn
        if not check:
            return len(entries)
        self.tally.checked.update(state.kind for state in states)
        if self.args.dry_run:
            list_states(self.fs, scenario, disk, states)
        else:
            check_states(self, scenario, disk, states, self.stores)
        return len(entries)

    def obtain_log(self, scenario):
        """Logs the scenario's run, or with --from-logs reads its saved
        log, into self.log (once)."""
        if self.log is not None:
            return
        if self.args.from_logs:
            try:
                self.log = load_log(self.args.from_logs, self.fs, scenario)
            except (LogError, OSError) as error:
                raise Fault("%s %s: %s" % (self.fs, scenario.name, error))
        else:
            self.log = self.log_scenario(scenario)

    def log_scenario(self, scenario):
        """Logs the scenario's run on its starting image and checks the log
        against the logged disk; the log's entries and the starting image.
        With --keep-logs, saves both (save_log)."""
        start = self.starting_image(scenario)
        logged = os.path.join(self.work, "logged.img")
        shutil.copyfile(start, logged)
        entries = self.log_run(scenario, logged)
        with open(start, "rb") as f:
            start_image = f.read()
        self.verify_log(scenario, entries, start_image, logged)
        if self.args.keep_logs:
            save_log(self.args.keep_logs, self.fs, scenario,
                     os.path.join(self.work, "log.img"), start)
        return entries, start_image

    def sample(self, states, count):
        if len(states) <= count:
            return states
        picked = sorted(self.rng.sample(range(len(states)), count))
        return [states[i] for i in picked]

    def control_states(self):
        """The states of the lying-disk control: the log replayed as a disk
        that ignores every flush and FUA would leave it after the
        acknowledgement. Each entry left out, latest first, then random
        subsets."""
        return lying_disk_states(self.log[0], self.rng,
                                 self.args.control_states)

    def control(self, scenario):
        """Checks the states of the lying-disk control (control_states):
        some state must show a fault; the first fault ends it. The number
        of the state and what it found, or raises Fault. With --dry-run it
        lists the states instead, and returns (0, "")."""
        entries, start_image = self.log
        states = self.control_states()
        disk = Disk(start_image, entries)
        if self.args.dry_run:
            list_states(self.fs, scenario, disk, states)
            return 0, ""
        # Its guest is not given back: a state that shows a fault may
        # leave it in any state.
        checker = self.checkers.take(self, scenario, disk, None, 1,
                                     "lying-disk control")[0]
        try:
            for n, state in enumerate(states):
                try:
                    checker.check(state, state.what)
                except Fault as fault:
                    return n + 1, str(fault).split("\n")[0]
        finally:
            checker.close(clean=False)
        raise Fault("%s %s: the lying-disk control found no fault in %d "
                    "states" % (self.fs, scenario.name, len(states)))

    def starting_image(self, scenario):
        """The disk before the logged run: a fresh file system, on which
        the scenario's prepare runs ran."""
        start = os.path.join(self.work, "start.img")
        mkfs(self.fs, start, self.size)
        if scenario.prepare:
            vm = self.vm(dict(JOB="prepare", FS=self.fs,
                              RUNS=scenario.prepare, **identities(REPLAY_IDS)),
                         [("data", start)], scenario.name + ", prepare")
            vm.finish(BOOT_TIMEOUT)
            if "finished" not in vm.transcript()[1]:
                raise Fault("%s: prepare did not finish" % vm.tag, vm)
        return start

    def log_run(self, scenario, data):
        """Runs the scenario's logged run on `data` under dm-log-writes; the
        log's entries."""
        log = os.path.join(self.work, "log.img")
        new_file(log, LOG_DISK_BYTES)
        vm = self.vm(dict(JOB="log", FS=self.fs, RUNS=scenario.logged,
                          **identities(REPLAY_IDS)),
                     [("data", data), ("log", log)],
                     scenario.name + ", logged run")
        vm.finish(LOG_RUN_TIMEOUT)
        _, markers = vm.transcript()
        if any(m.startswith("error") for m in markers) or \
                "finished" not in markers:
            raise Fault("%s: the logged run failed" % vm.tag, vm)
        try:
            entries = read_log(log)
        except LogError as error:
            raise Fault("%s: %s" % (vm.tag, error), vm)
        acks = sum(1 for e in entries if e.is_mark and e.mark == ACKED)
        if acks != scenario.acks():
            raise Fault("%s: the logged runs were acknowledged %d times, "
                        "not %d" % (vm.tag, acks, scenario.acks()), vm)
        return entries

    def verify_log(self, scenario, entries, start_image, logged):
        """The whole log replayed onto the starting image must give the
        logged disk as it ended."""
        image = bytearray(start_image)
        for entry in entries:
            entry.apply(image)
        with open(logged, "rb") as f:
            if f.read() != bytes(image):
                raise Fault("%s %s, logged run: replaying the whole log does "
                            "not give the logged disk" % (self.fs,
                                                          scenario.name))


def run_replays(args, ref, fs, work):
    """Replays the chosen scenarios, then, unless --no-control, the
    lying-disk control on the log of CONTROL_SCENARIO: when --scenario
    leaves that scenario out, its run is logged for the control alone and
    its states are not checked. The checking guests stay up from one
    scenario to the next, and each scenario's run is logged while the one
    before it is checked. The number of faulty states that --keep-going
    let pass."""
    checkers = Checkers(trace=not (args.no_prune or args.no_digest))
    plan = []
    for scenario in SCENARIOS:
        chosen = not args.scenario or any(t in scenario.name
                                          for t in args.scenario)
        control = scenario.name == CONTROL_SCENARIO and not args.no_control
        if chosen or control:
            # A generator of its own, so that a scenario's states follow
            # from the seed whatever else runs.
            plan.append((scenario, chosen, control, Replay(
                args, ref, fs, work, random.Random(
                    "%d %s %s" % (args.seed, fs, scenario.name)), checkers)))
    faulty, clean = 0, False

    def log(k):
        scenario, _, _, replay = plan[k]
        return ahead.submit(replay.obtain_log, scenario)

    # Each scenario's run is logged in `ahead` while the scenario before it
    # is checked: a logging boot takes one machine, the checks two. Leaving
    # the block waits for a logging still under way.
    with ThreadPoolExecutor(1) as ahead:
        logged = log(0) if plan else None
        try:
            for k, (scenario, chosen, control, replay) in enumerate(plan):
                began = time.monotonic()
                logged.result()  # raises what the logging raised
                if k + 1 < len(plan):
                    logged = log(k + 1)
                entries = replay.run(scenario, check=chosen)
                if not chosen:
                    print("%s: %s: %d log entries, logged for the "
                          "lying-disk control alone" %
                          (fs, scenario.name, entries))
                else:
                    faulty += report_tally(args, fs, scenario, replay,
                                           entries, began)
                if control:
                    began = time.monotonic()
                    states, found = replay.control(scenario)
                    if args.dry_run:
                        continue
                    print("%s: lying-disk control: a fault, as it must, in "
                          "state %d (%.0f s): %s" %
                          (fs, states, time.monotonic() - began, found))
            clean = True
        finally:
            checkers.close(clean)
    return faulty


def report_tally(args, fs, scenario, replay, entries, began):
    """Prints what a scenario's replay checked: by kind, the states the
    model gave, those with distinct disk images, those mounted (all the
    distinct ones, or the sample), those distinct after recovery, those
    checked; whether every state mounted and every distinct recovered
    store was checked; the faults that --keep-going let pass. The number
    of faults."""
    faulty = 0
    tally, stores = replay.tally, replay.stores
    took = "" if args.dry_run else ", %.0f s" % (time.monotonic() - began)
    prune = not (args.no_prune or args.no_digest or args.dry_run)
    print("%s: %s: %d log entries, %d windows; states given / distinct "
          "images / %s%s / distinct recovered stores / checked: %s%s" %
          (fs, scenario.name, entries, len(windows(replay.log[0])),
           ("chosen" if prune else "mounted") if replay.exhaustive
           else "sampled",
           " / mounted / equivalent" if prune else "",
           ", ".join("%s %d/%d/%d%s/%d/%d" % (
               kind, tally.given[kind], tally.distinct[kind],
               tally.checked[kind],
               "/%d/%d" % (stores.mounted[kind], stores.equivalents[kind])
               if prune else "", stores.distinct[kind],
               stores.checked[kind]) for kind in STATE_KINDS), took))
    if args.dry_run:
        return 0
    mounts = sum(stores.mounted.values()) + sum(stores.guarded.values())
    host, guests = replay.processor
    print("%s: %s: %d mounts%s; processor time %.0f s (host %.0f s, "
          "guests %.0f s), %.2f s per mount" % (
              fs, scenario.name, mounts,
              " (%d of the guard: %s; %d distinct read sets)" % (
                  sum(stores.guarded.values()),
                  ", ".join("%s %d" % (kind, stores.guarded[kind])
                            for kind in STATE_KINDS), replay.read_sets)
              if prune else "", host + guests, host, guests,
              (host + guests) / max(mounts, 1)))
    every = "state" if replay.exhaustive else "state of the sample"
    print("%s: %s: %s, %s%s" % (
        fs, scenario.name,
        ("every %s mounted or equivalent to a mounted state, the guard's "
         "each to its equivalent's store" % every if prune else
         "every %s mounted" % every)
        if stores.every_state_mounted() else "NOT every state mounted (%s)"
        % stores.counts(STATE_KINDS),
        "every distinct recovered store checked"
        if stores.every_store_checked() else
        "NOT every distinct recovered store checked",
        " (every state checked: --no-digest)" if args.no_digest else ""))
    for kind, (count, fault) in sorted(replay.faulty.items()):
        print("%s: %s: %d %s states with a fault; the first:" %
              (fs, scenario.name, count, kind))
        report_fault(fault)
        faulty += count
    if replay.faulty:
        print("%s: %s: %d distinct recovered stores with a fault" %
              (fs, scenario.name, stores.faulty_stores()))
    undecided = stores.undecided()
    if undecided:
        print("%s: %s: FAULT: the digest did not decide the checks of %d "
              "recovered stores: %s" % (fs, scenario.name, len(undecided),
                                        ", ".join(undecided)))
        faulty += len(undecided)
    return faulty
