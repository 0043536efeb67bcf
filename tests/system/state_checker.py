"""Guests that stay up and check replayed states: the host writes each
state onto a guest's data disk (only where it differs from what the disk
holds, state_disk) and asks it to check; the guest forgets its cached
blocks, mounts the disk and reports the digest of the store it recovered;
the host then asks it to run the store checks, or, for a store already
checked under the same or a stricter rule (recovered_stores), only to
unmount. check_states spreads a scenario's states over --jobs guests.
"""

import os
import queue
import tempfile
import threading

from guest import CHECK_TIMEOUT, RUN_TIMEOUT, Fault
from recovered_stores import DIGEST_MARKER, parse_digest
from scenarios import REPLAY_IDS, STATE_NEXT_ID
from state_disk import StateDisk
from store_checks import identities


class StateChecker:
    """One guest that stays up and checks each state of `disk` (a Disk)
    written onto its data disk, until close(). With `stores` (a
    RecoveredStores), a state whose recovered store needs no check is
    only mounted; without, every state is checked."""

    def __init__(self, replay, scenario, disk, role="replay", stores=None):
        self.replay, self.scenario, self.stores = replay, scenario, stores
        self.disk = disk
        handle, self.path = tempfile.mkstemp(
            prefix="nvram-system-check-", suffix=".img",
            dir=replay.args.scratch)
        os.close(handle)
        self.state_disk = StateDisk(self.path, disk.start, disk.touched())
        self.vm = replay.vm(dict(JOB="replay", FS=replay.fs,
                                 NEXT=STATE_NEXT_ID,
                                 **identities(REPLAY_IDS)),
                            [("data", self.path)],
                            "%s, %s" % (scenario.name, role),
                            job_name=os.path.basename(self.path) + ".job")
        self.job_path = os.path.join(replay.work,
                                     os.path.basename(self.path) + ".job")

    def check(self, state, what):
        """Writes `state` on the guest's disk, has it mounted and, when
        its recovered store needs it, checked, held to the scenario's rule
        before or after the acknowledgement; whether it was checked. A
        state that does not mount, and a check that fails, raise Fault."""
        vm, scenario, acked = self.vm, self.scenario, state.acked
        self.state_disk.write(self.disk.compact_image(state))
        vm.wait_for("@@ ready", RUN_TIMEOUT)
        first = len(vm.lines)
        vm.send("check")
        digested = vm.wait_for(("@@ " + DIGEST_MARKER, "@@ checked"),
                               CHECK_TIMEOUT, line=True)
        vm.tag = "%s %s, %s" % (self.replay.fs, scenario.name, what)
        run, digest = True, None
        if digested.startswith("@@ " + DIGEST_MARKER):
            try:
                digest = parse_digest(digested[3:])
            except ValueError as error:
                raise Fault("%s: %s" % (vm.tag, error), vm)
            if self.stores is not None:
                run = self.stores.take(state.kind, digest, acked)
            vm.send("check" if run else "unmount")
            vm.wait_for("@@ checked", CHECK_TIMEOUT)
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


def check_states(replay, scenario, disk, states, stores):
    """Checks the states in --jobs guests that stay up, each taking the
    next state when it is free; raises the first Fault found, or with
    --keep-going counts the faulty states in replay.faulty by kind."""
    pending = queue.Queue()
    for state in states:
        pending.put(state)
        stores.hand(state.kind)
    failures = []

    def work(checker):
        while not failures:
            try:
                state = pending.get_nowait()
            except queue.Empty:
                return
            try:
                what = "%s state, %s" % (state.kind, state.what)
                checker.check(state, what)
            except Fault as fault:
                if not replay.args.keep_going:
                    failures.append(fault)
                else:
                    replay.faulty.setdefault(state.kind, [0, fault])[0] += 1
                if checker.vm.proc.poll() is not None:
                    return
            except Exception as failure:  # handed to the main thread
                failures.append(failure)

    checkers = [StateChecker(replay, scenario, disk, "replay %d" % (k + 1),
                             stores)
                for k in range(max(1, min(replay.args.jobs, len(states))))]
    try:
        threads = [threading.Thread(target=work, args=(c,))
                   for c in checkers]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        for checker in checkers:
            checker.close(clean=not failures)
    if failures:
        raise failures[0]
