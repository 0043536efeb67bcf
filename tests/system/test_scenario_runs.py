#!/usr/bin/env python3
"""Each scenario of the replay checked without a machine (host_runs): its
runs on a host store with the host build of the tool and of close_record,
the starting store held to the rule before the first acknowledgement and
the store after each logged run to the rule of the acknowledgements so
far, by the checks the machine's replay uses. Then the checker itself, on
made-up scenarios whose rules are wrong and on runs that fail.

The programs are named by the environment, as CTest gives them
(tests/system/CMakeLists.txt): NVRAM_HELPER_TOOL, NVRAM_CLOSE_RECORD and,
in a cross build, NVRAM_TOOL_LAUNCHER (the emulator's words). By hand,
after `cmake --build build --target nvram_helper close_record`:

  NVRAM_HELPER_TOOL=build/tool/nvram_helper \\
  NVRAM_CLOSE_RECORD=build/tests/system/close_record \\
      python3 tests/system/test_scenario_runs.py
"""

import os
import shlex
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guest import Fault  # noqa: E402
from host_runs import HostRuns  # noqa: E402
from scenarios import SCENARIOS, Scenario, parse_runs  # noqa: E402
from store_checks import same, wifi_address  # noqa: E402


def programs():
    """The tool, close_record and the launcher's words, from the
    environment; fails when a program is not named or not there."""
    named = []
    for name in ("NVRAM_HELPER_TOOL", "NVRAM_CLOSE_RECORD"):
        path = os.environ.get(name, "")
        if not os.path.isfile(path):
            raise SystemExit("%s=%r: no such program (see this file's "
                             "docstring)" % (name, path))
        named.append(os.path.abspath(path))
    return named + [shlex.split(os.environ.get("NVRAM_TOOL_LAUNCHER", ""))]


TOOL, CLOSE_RECORD, LAUNCHER = programs()
RUNS = HostRuns(TOOL, CLOSE_RECORD, LAUNCHER)
BY_NAME = {scenario.name: scenario for scenario in SCENARIOS}


class EveryScenario(unittest.TestCase):
    def test_every_scenario(self):
        """The starting store and the store after each logged run pass
        the scenario's rule of that moment."""
        for scenario in SCENARIOS:
            with self.subTest(scenario.name):
                logged = parse_runs(scenario.logged)
                checked = RUNS.check(scenario)
                self.assertEqual(
                    [what for what, _ in checked],
                    ["the starting store"] +
                    ["after " + run.word for run in logged])
                acked = [0]
                for run in logged:
                    acked.append(acked[-1] + run.acknowledged)
                self.assertEqual([n for _, n in checked], acked)
                self.assertEqual(acked[-1], scenario.acks())


class Checker(unittest.TestCase):
    """The check on made-up scenarios: each wrong rule, and each run that
    fails, is a Fault that names the scenario, the moment and what is
    wrong."""

    def assert_fault(self, scenario, *parts, runs=RUNS):
        with self.assertRaises(Fault) as raised:
            runs.check(scenario)
        message = str(raised.exception)
        for part in ("host %s, " % scenario.name,) + parts:
            self.assertIn(part, message)
        self.assertIsNotNone(raised.exception.vm)
        self.assertTrue(raised.exception.vm.lines)
        return message

    def test_wrong_rule_after_the_acknowledgement(self):
        """A rule that expects the old identity after the write."""
        scenario = BY_NAME["write on a populated store"]._replace(
            after=same({1}))
        self.assert_fault(scenario, "after w:2 (1 acknowledged)",
                          "the read report is not made of identities "
                          "wifi [1], bt [1], info [1], ver [1]")

    def test_wrong_rule_for_one_field(self):
        """Every field but one right: the Wi-Fi address the close stored
        is not the one the rule expects."""
        scenario = BY_NAME["record closed without a backup"]._replace(
            after=dict(same({1}), wifi={1}))
        self.assert_fault(scenario, "after c:%s (1 acknowledged)" %
                          wifi_address(2), "wifi [1], bt [1]")

    def test_wrong_rule_before(self):
        """The starting store is held to the rule before the first
        acknowledgement."""
        scenario = BY_NAME["write on a populated store"]._replace(
            before=same({2}))
        self.assert_fault(scenario, "the starting store (0 acknowledged)",
                          "the read report is not made of identities")

    def test_wrong_rule_between(self):
        scenario = BY_NAME["two writes on a fresh store"]._replace(
            between=same({2}))
        self.assert_fault(scenario, "after w:1 (1 acknowledged)",
                          "the read report is not made of identities")

    def test_wrong_rule_of_the_backup(self):
        """The records restored from the backup after the close hold the
        old address: a backup rule that expects the new one fails."""
        scenario = BY_NAME["record closed without a backup"]._replace(
            backup_after=same({2}))
        self.assert_fault(scenario, "1 acknowledged",
                          "the records restored from the backup are not "
                          "made of identities")

    def test_wrong_identity_in_a_run(self):
        """The runs, not the rules, are wrong: a write of identity 3
        where the rule expects 2."""
        scenario = BY_NAME["write on a fresh store"]._replace(logged="w:3")
        self.assert_fault(scenario, "after w:3 (1 acknowledged)")

    def test_run_without_success(self):
        """A logged run that reports no success would leave no "acked"
        mark: a read of a fresh store fails."""
        scenario = Scenario("read of a fresh store", None, "r:42",
                            same({0}), same({0}))
        self.assert_fault(scenario, "r:42: the run reported no success",
                          "Read NVRAM Failed")

    def test_identity_the_job_lacks(self):
        scenario = Scenario("write of identity 9", None, "w:9", same({0}),
                            same({9}))
        self.assert_fault(scenario, "w:9: the guest's job holds no "
                          "identity 9")

    def test_programs_that_lie(self):
        """close_record stand-ins: one that prints "closed" and stores
        nothing fails the rule after it; one that stores the address but
        exits with a status other than 0 is a fault of its own."""
        scenario = BY_NAME["record closed without a backup"]
        with tempfile.TemporaryDirectory() as work:
            real = shlex.join(LAUNCHER + [CLOSE_RECORD])
            cases = [
                ("echo closed", "1 acknowledged"),
                ('%s "$@"; exit 3' % real,
                 "c:%s exited with status 3" % wifi_address(2)),
            ]
            for n, (body, part) in enumerate(cases):
                with self.subTest(body):
                    fake = os.path.join(work, "close_record_%d" % n)
                    with open(fake, "w") as f:
                        f.write("#!/bin/sh\n%s\n" % body)
                    os.chmod(fake, stat.S_IRWXU)
                    runs = HostRuns(TOOL, CLOSE_RECORD, LAUNCHER)
                    runs.close_record = [fake]
                    self.assert_fault(scenario, part, runs=runs)


if __name__ == "__main__":
    unittest.main()
