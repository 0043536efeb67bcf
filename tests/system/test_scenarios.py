#!/usr/bin/env python3
"""Tests of what the scenarios are made of, without a machine: the job
grammar and the acknowledgement of scenarios.py on made-up words and
outputs, the scenarios' and the power cuts' words in it, and its copies
elsewhere held to agree with it: the shell copy in
the guest's /init (guest_init.sh: the words run_words runs, the lines
run_logged acknowledges, the record files it deletes, the records its
CHECK step restores) and the LIDs of platform/include/nvram_lids.h.

  python3 tests/system/test_scenarios.py
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import power_cuts  # noqa: E402
import scenarios as sc  # noqa: E402
from store_checks import PRODUCT  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
GUEST_INIT = os.path.join(HERE, "guest_init.sh")
LIDS_HEADER = os.path.join(HERE, "..", "..", "platform", "include",
                           "nvram_lids.h")


def shell_function(text, name):
    """The body of the shell function `name` in `text`: from its opening
    line to the first line that is "}"."""
    found = re.search(r"^%s\(\) \{.*?\n(.*?)^\}$" % re.escape(name), text,
                      re.S | re.M)
    if found is None:
        raise AssertionError("guest_init.sh has no function %s" % name)
    return found.group(1)


def case_arms(body):
    """The arms of the case statements in a shell function's body, as
    (patterns, commands): the patterns split at "|", each unquoted."""
    arms = []
    for found in re.finditer(r"^\s*([^()\n]+)\)\n?(.*?);;", body,
                             re.S | re.M):
        patterns = [p.strip().replace('"', "")
                    for p in found.group(1).split("|")]
        arms.append((patterns, found.group(2)))
    return arms


class Grammar(unittest.TestCase):
    def test_words(self):
        cases = [
            ("w:2", sc.Run("w:2", "w", identity=2)),
            ("r:42", sc.Run("r:42", "r", lids=(42,))),
            ("d:1,42,48", sc.Run("d:1,42,48", "d", lids=(1, 42, 48))),
            ("c:06:00:0a:Bc:00:02",
             sc.Run("c:06:00:0a:Bc:00:02", "c", address="06:00:0a:Bc:00:02")),
        ]
        for word, run in cases:
            with self.subTest(word):
                self.assertEqual(sc.parse_run(word), run)
        self.assertEqual(sc.parse_runs("w:1  d:42\nr:42"),
                         [sc.parse_run(w) for w in ("w:1", "d:42", "r:42")])
        self.assertEqual(sc.parse_runs(None), [])

    def test_words_refused(self):
        for word in ["w", "w:", "w:0", "w:x", "x:1", "W:1", "r:", "r:42,",
                     "r:+42", "d:43", "r:4 2", "c:06:00:00:00:00",
                     "c:06-00-00-00-00-02", "c:06:00:00:00:00:0g",
                     "c:06:00:00:00:00:002"]:
            with self.subTest(word):
                with self.assertRaises(ValueError):
                    sc.parse_run(word)

    def test_acknowledged(self):
        """Every run but a deletion is acknowledged, and a scenario's
        acks() counts them."""
        runs = sc.parse_runs("w:1 d:42 r:42 c:06:00:00:00:00:02")
        self.assertEqual([r.acknowledged for r in runs],
                         [True, False, True, True])
        scenario = sc.Scenario("made up", None,
                               "w:1 d:42 r:42 c:06:00:00:00:00:02",
                               sc.same({0}), sc.same({1}))
        self.assertEqual(scenario.acks(), 3)

    def test_reports_success(self):
        cases = [
            ("Write NVRAM Success\n", True),
            ("unsigned int size 4, Write NVRAM Success\n", True),
            ("product info:\n...\nRead NVRAM Success\n", True),
            ("closed\n", True),
            ("closed", True),
            ("", False),
            ("Read NVRAM Success\nextra\n", False),
            ("Read NVRAM Failed\n", False),
            ("Write NVRAM Failed\n", False),
            (" Read NVRAM Success\n", False),
            ("failed at close\n", False),
            ("closed now\n", False),
        ]
        for output, success in cases:
            with self.subTest(output):
                self.assertEqual(sc.reports_success(output), success)

    def test_every_scenario(self):
        """Each scenario's words parse, and write only identities that
        the guest's job holds."""
        for scenario in sc.SCENARIOS:
            with self.subTest(scenario.name):
                runs = (sc.parse_runs(scenario.prepare) +
                        sc.parse_runs(scenario.logged))
                self.assertTrue(sc.parse_runs(scenario.logged))
                for run in runs:
                    if run.kind == "w":
                        self.assertIn(run.identity, sc.REPLAY_IDS)
        self.assertIn(sc.STATE_NEXT_ID, sc.REPLAY_IDS)

    def test_power_cut_words(self):
        """The power cuts' jobs are words of the same grammar."""
        runs = sc.parse_runs(" ".join(power_cuts.PREPARE_RUNS))
        self.assertEqual([run.kind for run in runs], ["w", "r", "w", "r"])
        for lids in power_cuts.LOOP_DELETIONS:
            with self.subTest(lids):
                self.assertEqual(sc.parse_run("r:" + lids).kind, "r")


class GuestCopy(unittest.TestCase):
    """guest_init.sh's shell copy of the grammar, the acknowledgement and
    the records against scenarios.py."""

    @classmethod
    def setUpClass(cls):
        with open(GUEST_INIT) as f:
            cls.text = f.read()

    def test_run_words(self):
        """One arm for each kind of word; each but d:'s runs its program
        under run_logged, d: only deletes, r: deletes and then reads."""
        arms = case_arms(shell_function(self.text, "run_words"))
        kinds = {}
        for patterns, commands in arms:
            self.assertEqual(len(patterns), 1, patterns)
            self.assertRegex(patterns[0], r"^[a-z]:\*$")
            kinds[patterns[0][0]] = commands
        self.assertEqual(sorted(kinds), sorted(sc.RUN_KINDS))
        for kind, commands in kinds.items():
            with self.subTest(kind):
                run = sc.Run("", kind)
                self.assertEqual("run_logged" in commands, run.acknowledged)
                self.assertEqual("delete_records" in commands,
                                 kind in ("d", "r"))
        self.assertIn("nvram_helper -w %s " % PRODUCT, kinds["w"])
        self.assertIn("nvram_helper -r", kinds["r"])
        self.assertLess(kinds["r"].index("delete_records"),
                        kinds["r"].index("run_logged"))
        self.assertIn("close_record", kinds["c"])

    def test_acknowledgement(self):
        """run_logged marks "acked" after the lines of ACK_PATTERNS, the
        last line of the run's output."""
        body = shell_function(self.text, "run_logged")
        self.assertIn("case $(tail -n 2 /tmp/out | head -n 1) in", body)
        arms = case_arms(body)
        self.assertEqual(len(arms), 1)
        patterns, commands = arms[0]
        self.assertEqual(tuple(patterns), sc.ACK_PATTERNS)
        self.assertIn("mark acked", commands)

    def test_records(self):
        """The store's directory, its record files and backup file, and
        the records the CHECK step deletes."""
        self.assertIn("\nstore=/data/%s\n" % sc.STORE_DIR, self.text)
        deleting = shell_function(self.text, "delete_records")
        found = re.search(r'rm -f "\$store/(\S+)"', deleting)
        self.assertIsNotNone(found)
        self.assertEqual(found.group(1).replace("$lid", "42"),
                         sc.record_file(42))
        check = shell_function(self.text, "check_store")
        self.assertIn('"$store/%s"' % sc.BACKUP_FILE, check)
        self.assertEqual(re.findall(r"delete_records (\S+)", check),
                         [",".join(map(str, sc.IDENTITY_LIDS))])


class LidsHeader(unittest.TestCase):
    def test_records(self):
        """RECORDS has the LIDs the device's header names, and an
        identity's records are among them."""
        with open(LIDS_HEADER) as f:
            header = f.read()
        lids = {int(n) for n in re.findall(r"\b\w+_LID = (\d+),", header)}
        self.assertEqual(lids, set(sc.RECORDS))
        self.assertLessEqual(set(sc.IDENTITY_LIDS), set(sc.RECORDS))
        self.assertEqual(sc.record_file(48), "48.bin")


if __name__ == "__main__":
    unittest.main()
