"""A guest that stays up and checks replayed states: the host writes each
state's disk image onto its data disk and asks it to check; it forgets its
cached blocks, mounts the disk, runs the store checks, and waits for the
next.
"""

import os
import tempfile

from guest import CHECK_TIMEOUT, RUN_TIMEOUT, new_file
from scenarios import REPLAY_IDS, STATE_NEXT_ID
from store_checks import identities


class StateChecker:
    """One guest that stays up and checks each state written onto its data
    disk, until close()."""

    def __init__(self, replay, scenario, role="replay"):
        self.replay, self.scenario = replay, scenario
        handle, self.path = tempfile.mkstemp(
            prefix="nvram-system-check-", suffix=".img",
            dir=replay.args.scratch)
        os.close(handle)
        new_file(self.path, replay.size)
        self.vm = replay.vm(dict(JOB="replay", FS=replay.fs,
                                 NEXT=STATE_NEXT_ID,
                                 **identities(REPLAY_IDS)),
                            [("data", self.path)],
                            "%s, %s" % (scenario.name, role),
                            job_name=os.path.basename(self.path) + ".job")
        self.job_path = os.path.join(replay.work,
                                     os.path.basename(self.path) + ".job")

    def check(self, image, acked, what):
        """Writes `image` on the guest's disk and checks it, held to the
        scenario's rule before or after the acknowledgement."""
        vm, scenario = self.vm, self.scenario
        with open(self.path, "r+b") as f:
            f.write(image)
        vm.wait_for("@@ ready", RUN_TIMEOUT)
        first = len(vm.lines)
        vm.send("check")
        vm.wait_for("@@ checked", CHECK_TIMEOUT)
        vm.tag = "%s %s, %s" % (self.replay.fs, scenario.name, what)
        outputs, markers = vm.transcript(first)
        records, backup = scenario.allowed(acked)
        self.replay.checker.check(
            vm, outputs, markers, records, STATE_NEXT_ID,
            backup_needed=scenario.prepare is not None or acked,
            backup_candidates=backup)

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
            os.unlink(self.path)
