"""Random power cuts: a loop of "-w" runs with changing identities and of
"-r" runs that restore deleted records, killed at random moments. After
every cut the machine boots again, checks the store (store_checks), and
goes on with the loop until the next cut; where each cut landed is
counted.
"""

import collections
import os
import time
from typing import NamedTuple, Optional

from guest import BOOT_TIMEOUT, RUN_TIMEOUT, Fault, Vm, job_disk, mkfs
from store_checks import (WRITE_ORDER, StoreCheck, identities,
                          wifi_address)


# The share of cuts that fall while a write writes its records.
SHARE_OF_CUTS_IN_RECORDS = 0.7
# The runs that prepare the cuts' store and time the runs.
PREPARE_RUNS = ["w:1", "r:42", "w:2", "r:1,48"]
# The records that the loop's reads delete, in turn, before reading.
LOOP_DELETIONS = ["42", "1", "48", "1,42,48"]


class Timing(NamedTuple):
    """How long the prepare boot's runs took, in seconds from their start."""
    records_from: float  # a write's first record write, from its start
    write: float  # a whole "-w" run
    read: float  # a whole "-r" run that restores two records


class Outcome(NamedTuple):
    """What one boot's loop did before the cut."""
    durable: int  # the last identity whose write was acknowledged
    inflight: Optional[int]  # the identity of the write the cut interrupted
    where: str  # where the cut landed


class Cuts:
    """The random power cuts on one file system: run() prepares the store,
    cuts `count` boots, and counts in `landed` where the cuts fell."""

    def __init__(self, args, ref, fs, work):
        self.args, self.ref, self.fs, self.work = args, ref, fs, work
        self.checker = StoreCheck(ref)
        self.landed = collections.Counter()
        self.boots = 0
        self.data = os.path.join(self.work, "data.img")

    def boot(self, job):
        self.boots += 1
        return Vm(self.args, [("job", job_disk(self.work, job)),
                              ("data", self.data)],
                  "%s boot %d" % (self.fs, self.boots))

    def run(self, count, rng):
        """Prepares the store, then `count` boots that each check the store
        the cut before left and are cut in turn, and a last boot that only
        checks."""
        mkfs(self.fs, self.data, self.args.disk_mib << 20)
        timing = self.prepare()
        candidates, previous, next_id = {2}, None, 3
        for c in range(count + 1):
            words = self.loop_words(next_id + 1) if c < count else []
            vm = self.boot(dict(JOB="cycle", FS=self.fs, CHECK=1,
                                NEXT=next_id, RUNS=" ".join(words),
                                **identities(
                                    [next_id] + list(range(
                                        next_id + 1,
                                        next_id + 1 + self.args.loop_runs)))))
            if c < count:
                vm.wait_for("@@ loop", BOOT_TIMEOUT)
                time.sleep(self.cut_delay(rng, timing))
                vm.kill()
            else:
                vm.finish(BOOT_TIMEOUT)
            outputs, markers = vm.transcript()
            fields = self.checker.check(vm, outputs, markers, candidates,
                                        next_id, backup_needed=True)
            if previous is not None:
                self.record_landing(vm, fields, previous)
            previous = self.follow(vm, outputs, words, next_id)
            candidates = {previous.durable}
            if previous.inflight:
                candidates.add(previous.inflight)
            next_id = (previous.inflight or previous.durable) + 1

    def prepare(self):
        """Stores identity 1 then 2, and measures how long runs take."""
        vm = self.boot(dict(JOB="prepare", FS=self.fs,
                            RUNS=" ".join(PREPARE_RUNS),
                            **identities([1, 2])))
        took = {}
        for label in PREPARE_RUNS:
            start = vm.wait_for("@@ run " + label, BOOT_TIMEOUT)
            if label == "w:2":
                # The Wi-Fi address's echo comes just before the first
                # record write: the records are written from then on.
                records_from = (vm.wait_for(wifi_address(2), RUN_TIMEOUT) -
                                start)
            took[label] = vm.wait_for("@@ end " + label, RUN_TIMEOUT) - start
        vm.finish(RUN_TIMEOUT)
        outputs, _ = vm.transcript()
        if outputs.get("w:2") != self.ref.write(2):
            raise Fault("%s: the first writes failed:\n%s" %
                        (vm.tag, outputs.get("w:2")), vm)
        return Timing(records_from, took["w:2"], took["r:1,48"])

    def loop_words(self, first):
        """The loop a boot runs until the cut: writes of identities `first`
        on, each followed by a read that restores deleted records."""
        words = []
        for i in range(self.args.loop_runs):
            words.append("w:%d" % (first + i))
            words.append("r:" + LOOP_DELETIONS[i % len(LOOP_DELETIONS)])
        return words

    @staticmethod
    def cut_delay(rng, timing):
        """Seconds from the loop's start to the cut: most cuts fall while
        the loop's first write writes its records, the others anywhere in
        its first two writes and reads."""
        if rng.random() < SHARE_OF_CUTS_IN_RECORDS:
            return rng.uniform(timing.records_from, timing.write)
        return rng.uniform(0, 2 * (timing.write + timing.read))

    def follow(self, vm, outputs, words, durable):
        """Checks the outputs of the loop's runs before the cut, and what
        the cut interrupted."""
        for word in words:
            if word not in outputs:
                break
            out = outputs[word]
            if word.startswith("w:"):
                n = int(word[2:])
                if out is None:
                    return Outcome(durable, n, "write")
                if out != self.ref.write(n):
                    raise Fault("%s: %s printed:\n%s" % (vm.tag, word, out),
                                vm)
                durable = n
            else:
                if out is None:
                    return Outcome(durable, None,
                                   "read that restores records")
                if self.ref.classify(out, {durable}) is None:
                    raise Fault("%s: %s printed:\n%s" % (vm.tag, word, out),
                                vm)
        # A run's "@@ run" line may still be on its way out of the guest's
        # console when the cut comes: the next write counts as interrupted,
        # though its marker was not seen.
        unseen = [w for w in words if w not in outputs]
        if unseen and unseen[0].startswith("w:"):
            return Outcome(durable, int(unseen[0][2:]), "between runs")
        return Outcome(durable, None, "between runs")

    def record_landing(self, vm, fields, previous):
        """Counts where a cut landed: for a write, how many of its record
        writes the store kept (always a prefix of the write order)."""
        inflight, where = previous.inflight, previous.where
        done = [fields[f] == inflight for f in WRITE_ORDER]
        if not inflight or (where != "write" and not any(done)):
            self.landed[where] += 1
            return
        completed = done.index(False) if False in done else len(WRITE_ORDER)
        if any(done[completed:]):
            raise Fault("%s: record writes of identity %d survived out of "
                        "order: %s" % (vm.tag, inflight, fields), vm)
        self.landed["write, %d of %d record writes kept" %
                    (completed, len(WRITE_ORDER))] += 1


def run_cuts(args, ref, fs, work, rng, say=print):
    """Runs the cuts on `fs` and reports, with `say`, where they landed."""
    began = time.monotonic()
    cuts = Cuts(args, ref, fs, work)
    cuts.run(args.cuts, rng)
    say("%s: %d random power cuts, %d boots, %.0f s; where they landed:" %
        (fs, args.cuts, cuts.boots, time.monotonic() - began))
    for where, n in sorted(cuts.landed.items()):
        say("  %-36s %d" % (where, n))
