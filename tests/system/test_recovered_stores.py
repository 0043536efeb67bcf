#!/usr/bin/env python3
"""Tests of the recovered-store digest without a machine: the guest's
digest (store_digest.cc, through "mount_states digest", built here for the
host) on made-up stores, with made-up file-system counts and mount table,
and the host's choice of the states to check (recovered_stores.py) on
made-up digests.

  python3 tests/system/test_recovered_stores.py
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recovered_stores as rs  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402

SCENARIOS_BY_NAME = {scenario.name: scenario for scenario in SCENARIOS}

HERE = os.path.dirname(os.path.abspath(__file__))
D1, D2, D3 = ("%064x" % n for n in (1, 2, 3))
KINDS = ["prefix", "reordered", "torn"]


class GuestDigest(unittest.TestCase):
    """The guest's digest of a store in a temporary directory. The file
    system's counts come from the file "state/counts" (none when it is
    missing); the mount table from a made-up /proc/mounts."""

    @classmethod
    def setUpClass(cls):
        cls.build = tempfile.mkdtemp()
        cls.program = os.path.join(cls.build, "mount_states")
        subprocess.run(
            [os.environ.get("CXX", "g++"), "-std=c++17", "-O1", "-Wall",
             "-Wextra", "-Werror", os.path.join(HERE, "store_digest.cc"),
             os.path.join(HERE, "mount_states.cc"), "-o", cls.program],
            check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.build)

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        self.reset()

    def reset(self):
        """An empty store in a fresh tree under the same directory."""
        for name in os.listdir(self.tmp):
            shutil.rmtree(os.path.join(self.tmp, name))
        self.mount = os.path.join(self.tmp, "data")
        self.store = os.path.join(self.mount, "nvram")
        self.proc = os.path.join(self.tmp, "proc")
        for d in [self.store, self.proc]:
            os.makedirs(d)
        self.write("proc/mounts", "proc /proc proc rw 0 0\n"
                   "/dev/vdb %s ext4 rw,relatime 0 0\n" % self.mount)
        os.makedirs(os.path.join(self.tmp, "state"))
        self.counts(15000, 16370)

    def counts(self, free_blocks, free_inodes):
        self.write("state/counts", "blocks 16384 %d 14000 inodes 16384 %d\n"
                   % (free_blocks, free_inodes))

    def write(self, name, data, mode="w"):
        path = os.path.join(self.tmp, name)
        with open(path, mode) as f:
            f.write(data)
        return path

    def digest(self):
        return subprocess.run(
            [self.program, "digest", self.mount, self.store,
             "--mounts", os.path.join(self.proc, "mounts"),
             "--counts", os.path.join(self.tmp, "state", "counts")],
            check=True, capture_output=True, text=True).stdout.strip()

    def fill(self, names=("1.bin", "42.bin", "backup.bin", ".lock")):
        for name in names:
            self.write("data/nvram/" + name, name * 3)

    def test_the_same_store_gives_the_same_digest(self):
        # Made again in another order, with other inodes and times.
        self.fill()
        first = self.digest()
        self.assertRegex(first, "^([0-9a-f]{64})+$")
        shutil.rmtree(self.store)
        os.makedirs(self.store)
        self.fill(reversed(("1.bin", "42.bin", "backup.bin", ".lock")))
        self.assertEqual(self.digest(), first)

    def test_what_changes_the_digest(self):
        store = "data/nvram/"

        def rewrite(name, data):
            return lambda: self.write(store + name, data)

        def add_dir():
            os.makedirs(os.path.join(self.store, "sub"))
            self.write(store + "sub/x", "x")

        def replace_by_dir():
            os.unlink(os.path.join(self.store, "1.bin"))
            os.makedirs(os.path.join(self.store, "1.bin"))

        def store_file():
            shutil.rmtree(self.store)
            self.write(store[:-1], "")

        # Each change, made to the filled store, must change its digest.
        cases = {
            "a byte of a record, same size": rewrite("42.bin", "42.bin" * 2 +
                                                     "42.bIn"),
            "a record one byte shorter": rewrite("42.bin", "42.bin" * 2 +
                                                 "42.bi"),
            "a record emptied": rewrite("1.bin", ""),
            "a record gone": lambda: os.unlink(
                os.path.join(self.store, "1.bin")),
            "a record renamed": lambda: os.rename(
                os.path.join(self.store, "1.bin"),
                os.path.join(self.store, "2.bin")),
            "a temporary file": rewrite(".1.bin.tmp.77", ""),
            "the lock file gone": lambda: os.unlink(
                os.path.join(self.store, ".lock")),
            "a symbolic link": lambda: os.symlink(
                "1.bin", os.path.join(self.store, "l")),
            "a directory in the store": add_dir,
            "a record is a directory": replace_by_dir,
            "no store": lambda: shutil.rmtree(self.store),
            "an empty store": lambda: [
                os.unlink(os.path.join(self.store, name))
                for name in os.listdir(self.store)],
            "the store is a file": store_file,
            "free blocks": lambda: self.counts(14999, 16370),
            "free inodes": lambda: self.counts(15000, 16369),
            "mounted read-only": lambda: self.write(
                "proc/mounts", "/dev/vdb %s ext4 ro,relatime 0 0\n" %
                self.mount),
        }
        self.fill()
        seen = {self.digest(): "the filled store"}
        for what, change in cases.items():
            with self.subTest(what):
                self.reset()
                self.fill()
                change()
                digest = self.digest()
                self.assertRegex(digest, "^([0-9a-f]{64})+$")
                self.assertNotIn(digest, seen, "same as " +
                                 seen.get(digest, ""))
                seen[digest] = what

    def test_what_leaves_the_digest_as_it_is(self):
        # What the tool cannot see, or never changes.
        cases = {
            "a record's mode": lambda: os.chmod(
                os.path.join(self.store, "1.bin"), 0o600),
            "a second link to a record, outside the store": lambda: os.link(
                os.path.join(self.store, "1.bin"),
                os.path.join(self.mount, "1.bin")),
            "a record's times": lambda: os.utime(
                os.path.join(self.store, "1.bin"), (1, 1)),
            "a file beside the store": lambda: self.write("data/x", "x"),
        }
        self.fill()
        base = self.digest()
        for what, change in cases.items():
            with self.subTest(what):
                self.reset()
                self.fill()
                change()
                self.assertEqual(self.digest(), base)

    def test_a_file_in_a_directory_of_the_store(self):
        self.fill()
        os.makedirs(os.path.join(self.store, "sub"))
        self.write("data/nvram/sub/x", "abc")
        first = self.digest()
        self.write("data/nvram/sub/x", "abd")
        self.assertNotEqual(self.digest(), first)

    def test_no_digest_when_the_counts_cannot_be_read(self):
        self.fill()
        os.unlink(os.path.join(self.tmp, "state", "counts"))
        self.assertEqual(self.digest(), "none")

    def test_no_digest_without_the_mount_table(self):
        self.fill()
        os.unlink(os.path.join(self.proc, "mounts"))
        self.assertEqual(self.digest(), "none")

    def test_the_files_hashes_are_sha256(self):
        # The guest's own SHA-256 against the host's, on contents whose
        # lengths fall on each side of its 64-byte blocks and of the room
        # for the length in the last one; after the listing's hash, in
        # name order.
        sizes = [0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4099]
        contents = {"%02d.bin" % k: bytes((k * 37 + i * 11) % 256
                                          for i in range(n))
                    for k, n in enumerate(sizes)}
        for name, data in contents.items():
            self.write("data/nvram/" + name, data, "wb")
        digest = self.digest()
        want = "".join(hashlib.sha256(contents[name]).hexdigest()
                       for name in sorted(contents))
        self.assertEqual(digest[64:], want)


class ParseDigest(unittest.TestCase):
    def test_markers(self):
        cases = [("digest " + D1, D1), ("digest " + D1 + D2, D1 + D2),
                 ("digest none", None)]
        for marker, want in cases:
            with self.subTest(marker):
                self.assertEqual(rs.parse_digest(marker), want)

    def test_refused(self):
        for marker in ["digest ", "digest " + D1[:-1], "digest " + D1 + "0",
                       "digest " + D1.upper().replace("0", "A"),
                       "digest " + D1 + " ", "mounted", "digests " + D1]:
            with self.subTest(marker):
                with self.assertRaises(ValueError):
                    rs.parse_digest(marker)


class Choice(unittest.TestCase):
    """Which states are checked: a store once under each rule, unless it
    was checked under the stricter rule already."""

    def decisions(self, states, every=False, covers=None):
        stores = rs.RecoveredStores(check_every_state=every, covers=covers)
        return stores, [stores.take(kind, digest, acked)
                        for kind, digest, acked in states]

    def test_sequences(self):
        P, R = "prefix", "reordered"
        cases = [
            ("the same store twice, laxer rule",
             [(P, D1, False), (R, D1, False)], [True, False]),
            ("the same store twice, stricter rule",
             [(P, D1, True), (R, D1, True)], [True, False]),
            ("laxer then stricter: checked again",
             [(P, D1, False), (R, D1, True)], [True, True]),
            ("stricter then laxer: once",
             [(P, D1, True), (R, D1, False)], [True, False]),
            ("laxer, stricter, then both again",
             [(P, D1, False), (P, D1, True), (R, D1, False), (R, D1, True)],
             [True, True, False, False]),
            ("two stores", [(P, D1, False), (P, D2, False), (R, D1, False)],
             [True, True, False]),
            ("no digest: always checked",
             [(P, None, False), (P, None, False), (R, None, True)],
             [True, True, True]),
        ]
        for what, states, want in cases:
            with self.subTest(what):
                self.assertEqual(self.decisions(states)[1], want)

    def test_three_rules_of_two_acknowledgements(self):
        # Two writes on a fresh store: the rule between the two
        # acknowledgements is not stricter than the one before the first,
        # and the one after the second is stricter than the one between.
        covers = SCENARIOS_BY_NAME["two writes on a fresh store"].covers
        P = "prefix"
        cases = [
            ("before, then between: checked again",
             [(P, D1, 0), (P, D1, 1)], [True, True]),
            ("between, then before: checked again",
             [(P, D1, 1), (P, D1, 0)], [True, True]),
            ("after, then between and before",
             [(P, D1, 2), (P, D1, 1), (P, D1, 0)], [True, False, True]),
            ("between, then after: checked again",
             [(P, D1, 1), (P, D1, 2), (P, D1, 1)], [True, True, False]),
        ]
        for what, states, want in cases:
            with self.subTest(what):
                self.assertEqual(self.decisions(states, covers=covers)[1],
                                 want)

    def test_equivalent_states_count_as_mounted(self):
        stores, _ = self.decisions([("prefix", D1, False)])
        stores.hand("prefix", 3)
        stores.equivalent("prefix")
        self.assertFalse(stores.every_state_mounted())
        self.assertEqual(stores.counts(KINDS), "prefix 1 + 1 equivalent of "
                         "3/1/1, reordered 0/0/0, torn 0/0/0")
        stores.equivalent("prefix")
        self.assertTrue(stores.every_state_mounted())
        self.assertEqual(stores.counts(KINDS), "prefix 1 + 2 equivalent/1/1, "
                         "reordered 0/0/0, torn 0/0/0")

    def test_counts(self):
        states = [("prefix", D1, False), ("prefix", D1, True),
                  ("prefix", D1, False), ("reordered", D1, True),
                  ("reordered", D2, False), ("reordered", None, False),
                  ("torn", D2, False)]
        stores, _ = self.decisions(states)
        stores.hand("prefix", 3)
        stores.hand("reordered", 4)
        stores.hand("torn", 1)
        self.assertEqual(stores.counts(KINDS), "prefix 3/2/2, reordered "
                         "3 of 4/2/2, torn 1/0/0")
        self.assertEqual(stores.no_digest, 1)
        self.assertFalse(stores.every_state_mounted())
        self.assertTrue(stores.every_store_checked())
        stores.take("reordered", D3, False)
        self.assertTrue(stores.every_state_mounted())

    def test_every_state_checked_counts_the_same(self):
        states = [("prefix", D1, False), ("prefix", D1, False),
                  ("reordered", D1, True), ("reordered", D1, False)]
        stores, checks = self.decisions(states, every=True)
        self.assertEqual(checks, [True] * 4)
        stores.hand("prefix", 2)
        stores.hand("reordered", 2)
        self.assertEqual(stores.counts(KINDS),
                         "prefix 2/1/2, reordered 2/1/2, torn 0/0/0")
        self.assertTrue(stores.every_store_checked())

    def test_verdicts(self):
        # (digest, acked, fault) of each check; the digests not decided.
        cases = [
            ("all agree", [(D1, False, False), (D1, False, False),
                           (D1, True, False), (D2, True, True),
                           (D2, True, True)], [], 1),
            ("one store, two verdicts under one rule",
             [(D1, True, False), (D1, True, True)], [D1], 1),
            ("a fault only under the stricter rule",
             [(D1, False, False), (D1, True, True)], [], 1),
            ("a fault under the laxer rule, none under the stricter",
             [(D1, False, True), (D1, True, False), (D2, False, True)],
             [D1], 2),
            ("no digest", [(None, False, True), (None, False, False)], [], 0),
        ]
        for what, verdicts, odd, faulty in cases:
            with self.subTest(what):
                stores = rs.RecoveredStores(check_every_state=True)
                for digest, acked, fault in verdicts:
                    stores.verdict(digest, acked, fault)
                self.assertEqual(stores.undecided(), odd)
                self.assertEqual(stores.faulty_stores(), faulty)


class Strictness(unittest.TestCase):
    def test_every_scenario(self):
        # The rule from the last acknowledgement on is stricter than the
        # one before it, and covers it; a rule never covers a later one.
        for scenario in SCENARIOS:
            with self.subTest(scenario.name):
                last = scenario.acks()
                self.assertTrue(rs.rule_is_stricter(scenario.rule(last - 1),
                                                    scenario.rule(last)))
                self.assertTrue(scenario.covers(last - 1, last))
                self.assertFalse(scenario.covers(last, last - 1))
                self.assertTrue(scenario.covers(last, last))

    def test_two_acknowledgements(self):
        two = SCENARIOS_BY_NAME["two writes on a fresh store"]
        self.assertEqual(two.acks(), 2)
        fields = set(two.rule(0)[0])
        for acked, ids, backup_needed in [(0, {0, 1}, False),
                                          (1, {1, 2}, True), (2, {2}, True)]:
            records, backup, needed = two.rule(acked)
            self.assertEqual(records, {f: ids for f in fields})
            self.assertEqual(backup, records)
            self.assertEqual(needed, backup_needed)
        self.assertEqual([[two.covers(a, t) for t in range(3)]
                          for a in range(3)],
                         [[True, False, False], [False, True, True],
                          [False, False, True]])

    def test_rules(self):
        lax = {"wifi": {1, 2}, "bt": {1, 2}}
        cases = [
            ("fewer identities", lax, {"wifi": {2}, "bt": {2}}, True),
            ("the same", lax, dict(lax), True),
            ("one field more", {"wifi": {2}, "bt": {2}}, lax, False),
            ("another identity", lax, {"wifi": {3}, "bt": {2}}, False),
            ("other fields", lax, {"wifi": {2}}, False),
            ("a backup needed only by the stricter", (lax, False),
             (lax, True), True),
            ("a backup needed only by the laxer", (lax, True),
             (lax, False), False),
            ("both parts stricter", (lax, lax, False),
             ({"wifi": {1}, "bt": {1}}, {"wifi": {2}, "bt": {1}}, True),
             True),
            ("one part laxer", (lax, {"wifi": {1}, "bt": {1}}),
             (lax, lax), False),
        ]
        for what, laxer, stricter, want in cases:
            with self.subTest(what):
                self.assertEqual(rs.rule_is_stricter(laxer, stricter), want)


if __name__ == "__main__":
    unittest.main()
