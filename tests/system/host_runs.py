"""A scenario's runs on the host, without a machine: the host build of the
tool (and of close_record, over the stand-in) runs each word of the
scenario on a store in a directory of the host, as guest_init.sh's
run_words runs it on the guest's data disk, and the stores the runs leave
are checked as a replayed state is: the guest's CHECK step, done here on a
copy of the store, and StoreCheck under the scenario's rule. The starting
store (after the `prepare` runs) is held to the rule before the first
acknowledgement; the store after each logged word to the rule of the
acknowledgements so far, so after each acknowledged run to that
acknowledgement's rule. A logged run that should be acknowledged must
report success (scenarios.reports_success), as its "acked" mark needs.

This shows that the scenario's words run and that its rules hold for the
stores its runs leave when each finishes: a rule that expects the wrong
identity fails here. Only the machine shows the rest: the states a power
cut leaves inside a run and those a disk that reorders, tears or shears
the writes between flushes leaves (the crash model), the file systems'
recovery, the guest's own shell and programs, and the log's marks.
"""

import os
import shutil
import subprocess
import tempfile

from guest import Fault
from scenarios import (BACKUP_FILE, IDENTITY_LIDS, REPLAY_IDS, STATE_NEXT_ID,
                       STORE_DIR, parse_runs, record_file, reports_success)
from store_checks import PRODUCT, Reference, StoreCheck, identity


class HostConsole:
    """Stands for the machine in a Fault: its tag, and the lines of the
    runs so far, as a guest's console would show them."""

    def __init__(self, tag):
        self.tag = tag
        self.lines = []


class HostRuns:
    """Runs scenarios' words on host stores and checks the stores they
    leave. `tool`: the host build of nvram_helper; `close_record`: the
    host build of close_record; `launcher`: the words that run a program
    of the build (an emulator in a cross build), none on the host."""

    def __init__(self, tool, close_record, launcher=()):
        # The words that start each program.
        self.tool = [*launcher, tool]
        self.close_record = [*launcher, close_record]
        self.ref = Reference(tool, launcher)
        self.checker = StoreCheck(self.ref)

    def program(self, console, store, label, argv):
        """Runs a program of the build on `store` (standard error into its
        output, as on the guest's console); its output. Any exit status
        but 0 raises Fault: the tool and close_record report failure in
        their output."""
        env = dict(os.environ, NVRAM_STORE_DIR=store)
        done = subprocess.run(argv, env=env,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        console.lines += ["@@ run " + label] + done.stdout.splitlines() + \
            ["@@ end " + label]
        if done.returncode != 0:
            raise Fault("%s: %s exited with status %d" %
                        (console.tag, label, done.returncode), console)
        return done.stdout

    @staticmethod
    def say(console, markers, marker):
        """A marker of the CHECK step, as the guest's "@@ " line."""
        console.lines.append("@@ " + marker)
        markers.append(marker)

    def delete_records(self, console, store, lids, markers=None):
        for lid in lids:
            path = os.path.join(store, record_file(lid))
            if os.path.lexists(path):
                os.unlink(path)
        self.say(console, [] if markers is None else markers,
                 "deleted " + ",".join(map(str, lids)))

    def run(self, console, data, run):
        """Runs one word (a scenarios.Run) on the store on `data`, as
        run_words does; the output of its program (None for d:)."""
        store = os.path.join(data, STORE_DIR)
        if run.kind == "w":
            if run.identity not in REPLAY_IDS:
                raise Fault("%s: %s: the guest's job holds no identity %d "
                            "(REPLAY_IDS)" % (console.tag, run.word,
                                              run.identity), console)
            return self.program(console, store, run.word,
                                [*self.tool, "-w", PRODUCT,
                                 identity(run.identity)])
        if run.kind == "c":
            return self.program(console, store, run.word,
                                [*self.close_record, run.address])
        self.delete_records(console, store, run.lids)
        if run.kind == "r":
            return self.program(console, store, run.word,
                                [*self.tool, "-r"])
        return None

    def check_store(self, console, scenario, acked, data, scratch):
        """The guest's CHECK step on a copy of the store on `data` (in
        `scratch`), held by StoreCheck to the scenario's rule after
        `acked` acknowledgements; raises Fault."""
        copy = os.path.join(scratch, "check")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(data, copy, symlinks=True)
        store = os.path.join(copy, STORE_DIR)
        markers = []
        self.say(console, markers, "mounted")
        read = [*self.tool, "-r"]
        outputs = {"check-read": self.program(console, store, "check-read",
                                              read)}
        backup = os.path.join(store, BACKUP_FILE)
        if os.path.isfile(backup):
            with open(backup, "rb") as f:
                self.say(console, markers, "backup " + f.read().hex())
        else:
            self.say(console, markers, "backup missing")
        self.delete_records(console, store, IDENTITY_LIDS, markers)
        outputs["restore-read"] = self.program(console, store,
                                               "restore-read", read)
        outputs["next-write"] = self.program(
            console, store, "next-write",
            [*self.tool, "-w", PRODUCT, identity(STATE_NEXT_ID)])
        outputs["next-read"] = self.program(console, store, "next-read",
                                            read)
        records, backup_rule, backup_needed = scenario.rule(acked)
        self.checker.check(console, outputs, markers, records, STATE_NEXT_ID,
                           backup_needed=backup_needed,
                           backup_candidates=backup_rule)

    def check(self, scenario):
        """Runs the scenario on a fresh host store and checks it: the
        starting store, and the store after each logged word. The
        checks made, as (what, acknowledgements); raises Fault."""
        checked = []
        with tempfile.TemporaryDirectory(prefix="nvram-scenario-") as work:
            data = os.path.join(work, "data")
            os.mkdir(data)
            console = HostConsole("host %s, prepare" % scenario.name)
            for run in parse_runs(scenario.prepare):
                self.run(console, data, run)
            acked = 0
            what = "the starting store"
            for run in [None] + parse_runs(scenario.logged):
                if run is not None:
                    console.tag = "host %s, %s" % (scenario.name, run.word)
                    output = self.run(console, data, run)
                    if run.acknowledged:
                        if not reports_success(output):
                            raise Fault(
                                "%s: the run reported no success, so the "
                                "log would hold no \"acked\" mark for it:\n"
                                "%s" % (console.tag, output), console)
                        acked += 1
                    what = "after %s" % run.word
                console.tag = "host %s, %s (%d acknowledged)" % (
                    scenario.name, what, acked)
                self.check_store(console, scenario, acked, data, work)
                checked.append((what, acked))
        return checked
