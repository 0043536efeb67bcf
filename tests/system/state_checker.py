"""Guests that stay up and check replayed states: the host writes each
state onto a guest's data disk (only where it differs from what the disk
holds, state_disk) and asks it to check; the guest forgets its cached
blocks, mounts the disk and reports the digest of the store it recovered;
the host then asks it to run the store checks, or, for a store already
checked under the same or a stricter rule (recovered_stores), only to
unmount. check_states spreads a scenario's states over --jobs guests.

Unless --no-prune, qemu traces each guest's reads (read_sets): a state
whose contents equal a mounted state's in every sector that state's guest
read is equivalent to it and is not mounted; then a seeded sample of the
equivalent states (the guard) is mounted anyway, and each must report its
equivalent's digest, else the run fails: "pruning unsound".
"""

import os
import queue
import random
import resource
import tempfile
import threading

from guest import CHECK_TIMEOUT, RUN_TIMEOUT, Fault
from read_sets import Equivalence, RangeSet, guard_sample, parse_requests
from recovered_stores import DIGEST_MARKER, parse_digest
from scenarios import REPLAY_IDS, STATE_NEXT_ID
from state_disk import StateDisk, UntracedChange
from store_checks import identities


class HarnessFault(Fault):
    """A fault of the test harness, not of what it tests: never let pass
    by --keep-going."""


class PruningUnsound(HarnessFault):
    """A state found equivalent to a mounted one recovered to another
    store."""


class StateChecker:
    """One guest that stays up and checks each state of `disk` (a Disk)
    written onto its data disk, until close(); use() hands it the states
    of another scenario (the guest's job does not depend on it). With
    `stores` (a RecoveredStores), a state whose recovered store needs no
    check is only mounted; without, every state is checked. With `trace`,
    qemu traces the guest's reads and writes: check() leaves the read set
    of the state in `reads` (a RangeSet of sectors of the data disk), and
    the next state is written only where it or the guest changed the
    disk."""

    def __init__(self, replay, scenario, disk, role="replay", stores=None,
                 trace=False):
        handle, self.path = tempfile.mkstemp(
            prefix="nvram-system-check-", suffix=".img",
            dir=replay.args.scratch)
        os.close(handle)
        self.trace_path, self.trace_at, self.device = None, 0, None
        if trace:
            self.trace_path = self.path + ".trace"
            open(self.trace_path, "wb").close()
        self.digest, self.reads = None, None
        # The disk file holds the scenario's starting image before the
        # machine that opens it boots.
        self.state_disk, self.vm = None, None
        self.use(replay, scenario, disk, stores)
        self.role = role
        self.vm = replay.vm(dict(JOB="replay", FS=replay.fs,
                                 NEXT=STATE_NEXT_ID,
                                 **identities(REPLAY_IDS)),
                            [("data", self.path)],
                            "%s, %s" % (scenario.name, role),
                            job_name=os.path.basename(self.path) + ".job",
                            trace=self.trace_path)
        self.job_path = os.path.join(replay.work,
                                     os.path.basename(self.path) + ".job")

    def use(self, replay, scenario, disk, stores):
        """Takes the states of `disk`, a scenario's, from here on: its
        data disk holds the scenario's starting image again (the guest
        waits unmounted for the next state, and drops its cached blocks
        before it mounts one)."""
        self.replay, self.scenario, self.stores = replay, scenario, stores
        self.disk = disk
        if self.state_disk is not None:
            self.state_disk.close()
        self.state_disk = StateDisk(self.path, disk.start, disk.touched())
        # The sectors the guest wrote since its disk was last written, as
        # qemu traced them (a RangeSet); None while they are not known (no
        # trace, a disk written anew, or a check that did not end as it
        # should).
        self.written = None
        self.used_from = self.processor_seconds()

    def processor_seconds(self):
        """The guest's processor time so far (0 before it starts)."""
        return self.vm.processor_seconds() if self.vm is not None else 0.0

    def traced(self, wrote):
        """The requests that qemu traced since the last call: the reads as
        (device, first sector, count); the writes' sectors are added to
        the RangeSet `wrote`. A line not yet whole is left for the next
        call."""
        with open(self.trace_path, "rb") as f:
            f.seek(self.trace_at)
            data = f.read()
        whole = data.rfind(b"\n") + 1
        self.trace_at += whole
        reads, writes = parse_requests(data[:whole].decode("utf-8",
                                                           "replace"))
        for _, first, count in writes:
            wrote.add(first, count)
        return reads

    def read_set(self, reads):
        """The sectors of the data disk among `reads`: the guest read its
        job disk at boot alone, so every read made while it checks a
        state is of one disk, the data disk."""
        devices = {device for device, _, _ in reads}
        if self.device is None and len(devices) == 1:
            self.device = devices.pop()
        if not reads or devices - {self.device}:
            raise Fault("%s: pruning: the guest's reads of its data disk "
                        "cannot be told (traced: %d reads of %d disks)" %
                        (self.vm.tag, len(reads), len(devices)), self.vm)
        return RangeSet((first, count) for _, first, count in reads)

    def write_state(self, image):
        """Writes the state's compact image on the guest's disk: where the
        guest's writes since the last state are known from the trace,
        only there and where states differ. Writes that the trace missed
        raise HarnessFault."""
        guest_wrote, self.written = self.written, None
        try:
            self.state_disk.write(image, guest_wrote)
        except UntracedChange as error:
            raise HarnessFault("%s: %s (a fault of the test harness)" %
                               (self.vm.tag, error), self.vm)

    def check(self, state, what, image=None, guard=None):
        """Writes `state` (its compact image `image`, when given) on the
        guest's disk, has it mounted and, when its recovered store needs
        it, checked, held to the scenario's rule before or after the
        acknowledgement; whether it was checked. A state that does not
        mount, and a check that fails, raise Fault. With `guard` (the
        name and digest of the mounted state it was found equivalent to),
        the state is only mounted, and a digest other than that raises
        PruningUnsound."""
        vm, scenario, acked = self.vm, self.scenario, state.acked
        if image is None:
            image = self.disk.compact_image(state)
        self.write_state(image)
        vm.wait_for("@@ ready", RUN_TIMEOUT)
        wrote = RangeSet()
        if self.trace_path:
            # From here on the guest's writes are known; its reads before
            # the mount are none of this state's.
            self.traced(wrote)
        first = len(vm.lines)
        vm.send("check")
        digested = vm.wait_for(("@@ " + DIGEST_MARKER, "@@ checked"),
                               CHECK_TIMEOUT, line=True)
        vm.tag = "%s %s, %s" % (self.replay.fs, scenario.name, what)
        run, digest = True, None
        self.digest, self.reads = None, None
        if digested.startswith("@@ " + DIGEST_MARKER):
            try:
                digest = parse_digest(digested[3:])
            except ValueError as error:
                raise Fault("%s: %s" % (vm.tag, error), vm)
            if guard is not None:
                run = False
            elif self.stores is not None:
                run = self.stores.take(state.kind, digest, acked)
            vm.send("check" if run else "unmount")
            vm.wait_for("@@ checked", CHECK_TIMEOUT)
        reads = None
        if self.trace_path:
            reads = self.traced(wrote)
            # Every write of this check is in `wrote` once its "checked"
            # came: the next state's disk is rewritten by it.
            self.written = wrote
        if guard is not None:
            name, expected = guard
            if digest is None or digest != expected:
                raise PruningUnsound(
                    "%s: pruning unsound (a fault of the test harness): "
                    "it recovered to another store (digest %s...) than the "
                    "state it was found equivalent to by its read set, %s "
                    "(digest %s...)" % (vm.tag, (digest or "none")[:16],
                                        name, expected[:16]), vm)
            return False
        if self.trace_path:
            self.reads = self.read_set(reads)
        self.digest = digest
        outputs, markers = vm.transcript(first)
        if not run:
            errors = [m for m in markers if m.startswith("error")]
            if errors:
                raise Fault("%s: the guest reported: %s" %
                            (vm.tag, "; ".join(errors)), vm)
            return False
        records, backup, backup_needed = scenario.rule(acked)
        try:
            self.replay.checker.check(
                vm, outputs, markers, records, STATE_NEXT_ID,
                backup_needed=backup_needed, backup_candidates=backup)
        except Fault:
            if self.stores is not None:
                self.stores.verdict(digest, acked, True)
            raise
        if self.stores is not None:
            self.stores.verdict(digest, acked, False)
        return True

    def close(self, clean):
        """Powers the guest off (`clean`: asks it to, else kills it) and
        removes its disk."""
        try:
            if clean:
                self.vm.wait_for("@@ ready", RUN_TIMEOUT)
                self.vm.send("done")
                self.vm.finish(RUN_TIMEOUT)
        finally:
            if self.vm.proc.poll() is None:
                self.vm.kill()
            self.state_disk.close()
            os.unlink(self.path)
            os.unlink(self.job_path)
            if self.trace_path:
                os.unlink(self.trace_path)


class Checkers:
    """The checking guests of one file system, kept up from one scenario
    to the next: booting one costs about as much as mounting 50 states.
    take() hands out guests for a scenario's states (booting those it
    lacks), give_back() keeps those still up, close() powers them off."""

    def __init__(self, trace):
        self.trace = trace
        self.idle = []
        self.booted = 0  # names each guest in its machine's tag

    def take(self, replay, scenario, disk, stores, count, role="replay"):
        taken = []
        while self.idle and len(taken) < count:
            checker = self.idle.pop()
            checker.use(replay, scenario, disk, stores)
            checker.vm.tag = "%s %s, %s" % (replay.fs, scenario.name,
                                            checker.role)
            taken.append(checker)
        while len(taken) < count:
            self.booted += 1
            taken.append(StateChecker(
                replay, scenario, disk, "%s %d" % (role, self.booted),
                stores, trace=self.trace))
        return taken

    def give_back(self, checkers):
        for checker in checkers:
            if checker.vm.proc.poll() is None:
                self.idle.append(checker)
            else:
                checker.close(clean=False)

    def close(self, clean):
        idle, self.idle = self.idle, []
        for checker in idle:
            checker.close(clean)


def check_states(replay, scenario, disk, states, stores):
    """Checks the states in --jobs guests that stay up, each taking the
    next state when it is free; raises the first Fault found, or with
    --keep-going counts the faulty states in replay.faulty by kind. Unless
    --no-prune (or --no-digest), a state equivalent to a mounted one is
    not mounted, and the guard's sample of those is mounted afterwards.
    Adds the processor time of the host and the guests to
    replay.processor."""
    prune = not (replay.args.no_prune or replay.args.no_digest)
    equivalence = (Equivalence(disk.touched(), scenario.covers) if prune
                   else None)
    failures, pruned = [], []
    pending = queue.Queue()
    for n, state in enumerate(states):
        pending.put((n, state, None))
        stores.hand(state.kind)

    def name(state):
        return "%s state, %s" % (state.kind, state.what)

    def work(checker):
        while not failures:
            try:
                n, state, guard = pending.get_nowait()
            except queue.Empty:
                return
            try:
                image = disk.compact_image(state)
                if prune and guard is None:
                    found = equivalence.find(image, state.acked)
                    if found is not None:
                        pruned.append((n, state, found))
                        stores.equivalent(state.kind)
                        continue
                checker.check(state, name(state), image, guard)
                if prune and guard is None and checker.digest is not None:
                    equivalence.add(name(state), image, checker.reads,
                                    checker.digest, state.acked)
            except HarnessFault as fault:
                failures.append(fault)
            except Fault as fault:
                if not replay.args.keep_going:
                    failures.append(fault)
                else:
                    replay.faulty.setdefault(state.kind, [0, fault])[0] += 1
                if checker.vm.proc.poll() is not None:
                    return
            except Exception as failure:  # handed to the main thread
                failures.append(failure)

    def run(checkers):
        threads = [threading.Thread(target=work, args=(c,))
                   for c in checkers]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    began = resource.getrusage(resource.RUSAGE_SELF)
    checkers = replay.checkers.take(
        replay, scenario, disk, stores,
        max(1, min(replay.args.jobs, len(states))))
    try:
        run(checkers)
        if prune and not failures:
            # The guard: its own generator, so that the seed gives the
            # same sample of the same equivalent states whatever else ran.
            rng = random.Random("%d %s %s guard" % (
                replay.args.seed, replay.fs, scenario.name))
            for n, state, (found, digest, _) in guard_sample(
                    sorted(pruned, key=lambda p: p[0]), rng,
                    replay.args.guard / 100):
                pending.put((n, state, (found, digest)))
                stores.guard(state.kind)
            run([c for c in checkers if c.vm.proc.poll() is None])
    finally:
        ended = resource.getrusage(resource.RUSAGE_SELF)
        replay.processor[0] += (ended.ru_utime - began.ru_utime +
                                ended.ru_stime - began.ru_stime)
        replay.processor[1] += sum(max(0.0, c.processor_seconds() -
                                       c.used_from) for c in checkers)
        if failures:
            for checker in checkers:
                checker.close(clean=False)
        else:
            replay.checkers.give_back(checkers)
        if prune:
            replay.read_sets += len(equivalence.groups)
    if failures:
        raise failures[0]
