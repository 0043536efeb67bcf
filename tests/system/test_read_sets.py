#!/usr/bin/env python3
"""Tests of the read sets and the equivalence of states (read_sets.py)
without a machine, on made-up read traces and states: the trace's reads,
sector sets joined where they overlap or touch, a state that differs in a
sector some mounted state read is not taken as equivalent to it, one that
differs only outside every read set is, the rule of the acknowledgement,
and the guard's sample drawn by the seed.

  python3 tests/system/test_read_sets.py
"""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import read_sets as rs  # noqa: E402

SECTOR = rs.SECTOR


class Trace(unittest.TestCase):
    def test_reads_and_writes_of_a_trace(self):
        text = (
            "1234@1700000000.000001:virtio_blk_handle_read vdev 0x55aa "
            "req 0x77 sector 0 nsectors 8\n"
            "virtio_blk_handle_write vdev 0x55aa req 0x78 sector 16 "
            "nsectors 8\n"
            "virtio_blk_handle_read vdev 0x55bb req 0x79 sector 2048 "
            "nsectors 1\n"
            "virtio_blk_rw_complete vdev 0x55aa req 0x77 ret 0\n")
        self.assertEqual(rs.parse_requests(text),
                         ([("0x55aa", 0, 8), ("0x55bb", 2048, 1)],
                          [("0x55aa", 16, 8)]))


class Ranges(unittest.TestCase):
    def test_joins(self):
        cases = [
            ("one", [(4, 2)], [(4, 6)]),
            ("empty read", [(4, 0)], []),
            ("disjoint, out of order", [(10, 2), (1, 2)], [(1, 3), (10, 12)]),
            ("adjacent after", [(0, 4), (4, 4)], [(0, 8)]),
            ("adjacent before", [(4, 4), (0, 4)], [(0, 8)]),
            ("one sector apart", [(0, 4), (5, 1)], [(0, 4), (5, 6)]),
            ("overlapping", [(0, 6), (4, 6)], [(0, 10)]),
            ("inside", [(0, 10), (3, 2)], [(0, 10)]),
            ("around", [(3, 2), (0, 10)], [(0, 10)]),
            ("bridging three", [(0, 2), (4, 2), (8, 2), (1, 8)], [(0, 10)]),
            ("touching two", [(0, 2), (4, 2), (2, 2)], [(0, 6)]),
        ]
        for name, adds, want in cases:
            with self.subTest(name):
                ranges = rs.RangeSet(adds)
                self.assertEqual(ranges.stretches(), want)
                held = set()
                for first, count in adds:
                    held.update(range(first, first + count))
                self.assertEqual(len(ranges), len(held))
                self.assertEqual([s for s in range(12) if s in ranges],
                                 sorted(s for s in held if s < 12))

    def test_random_reads_against_a_plain_set(self):
        rng = random.Random(3)
        for _ in range(200):
            ranges, held = rs.RangeSet(), set()
            for _ in range(rng.randrange(1, 12)):
                first, count = rng.randrange(60), rng.randrange(0, 9)
                ranges.add(first, count)
                held.update(range(first, first + count))
            stretches = ranges.stretches()
            # Sorted, disjoint, never adjacent, and exactly the sectors.
            for (_, end), (first, _) in zip(stretches, stretches[1:]):
                self.assertLess(end, first)
            self.assertEqual(
                {s for f, e in stretches for s in range(f, e)}, held)


def image(contents):
    """A compact image: one sector per byte of `contents`, filled with it."""
    return bytearray(b"".join(bytes([c]) * SECTOR for c in contents))


class Equivalent(unittest.TestCase):
    # The touched sectors of a made-up log: 10..15 and 100..102.
    TOUCHED = [10, 11, 12, 13, 14, 15, 100, 101, 102]

    def setUp(self):
        self.eq = rs.Equivalence(self.TOUCHED)
        self.a = image(b"ABCDEFGHI")
        # A's guest read sectors 0..11 (the touched 10 and 11), 14 and
        # 101..200: not 12, 13, 15, 100.
        self.reads = rs.RangeSet([(0, 12), (14, 1), (101, 100)])
        self.eq.add("A", self.a, self.reads, "d1", False)

    def changed(self, sector, byte=b"z"):
        b = bytearray(self.a)
        k = self.TOUCHED.index(sector) * SECTOR
        b[k + 7:k + 8] = byte  # one byte inside the sector
        return b

    def test_the_read_places(self):
        self.assertEqual(self.eq.places(self.reads),
                         ((0, 2 * SECTOR), (4 * SECTOR, 5 * SECTOR),
                          (7 * SECTOR, 9 * SECTOR)))

    def test_the_same_state(self):
        self.assertEqual(self.eq.find(self.a, False), ("A", "d1", False))

    def test_a_difference_in_a_read_sector_is_not_equivalent(self):
        for sector in (10, 11, 14, 101, 102):
            with self.subTest(sector):
                self.assertIsNone(self.eq.find(self.changed(sector), False))

    def test_a_difference_outside_every_read_set_is_equivalent(self):
        for sector in (12, 13, 15, 100):
            with self.subTest(sector):
                self.assertEqual(self.eq.find(self.changed(sector), False),
                                 ("A", "d1", False))

    def test_read_sets_of_several_states(self):
        # B read 12 and 13 but not 10: a state that differs from A in 10
        # and from B in nothing it read is equivalent to B.
        b = self.changed(10)
        self.eq.add("B", b, rs.RangeSet([(12, 2)]), "d2", False)
        self.assertEqual(self.eq.find(self.changed(10), False)[0], "B")
        # Differs from B in 12 (read) and from A in 10 (read): neither.
        c = self.changed(10)
        c[2 * SECTOR] ^= 1
        self.assertIsNone(self.eq.find(c, False))

    def test_the_stricter_rule(self):
        # A state held to the rule from the acknowledgement on is not
        # matched to one whose store was checked only under the laxer rule.
        self.assertIsNone(self.eq.find(self.a, True))
        self.eq.add("A acked", self.a, self.reads, "d1", True)
        self.assertEqual(self.eq.find(self.a, True), ("A acked", "d1", True))
        # One held to the laxer rule may be matched to either.
        self.assertEqual(self.eq.find(self.changed(13), False)[1], "d1")

    def test_a_rule_that_covers_another(self):
        # Two acknowledgements: the rule between them (1) does not cover
        # the one before the first (0), the one after the second (2)
        # covers the one between.
        eq = rs.Equivalence(self.TOUCHED, lambda acked, taken: taken == acked
                            or (acked, taken) == (1, 2))
        eq.add("A between", self.a, self.reads, "d1", 1)
        self.assertIsNone(eq.find(self.a, 0))
        self.assertIsNone(eq.find(self.a, 2))
        self.assertEqual(eq.find(self.a, 1)[0], "A between")
        eq.add("A after", self.a, self.reads, "d1", 2)
        self.assertEqual(eq.find(self.a, 2)[0], "A after")
        self.assertIsNone(eq.find(self.a, 0))


class Guard(unittest.TestCase):
    def test_the_sample_is_drawn_by_the_seed(self):
        pruned = list(range(3000))
        one = rs.guard_sample(pruned, random.Random("5 ext4 a"))
        self.assertEqual(one, rs.guard_sample(pruned,
                                              random.Random("5 ext4 a")))
        self.assertNotEqual(one, rs.guard_sample(pruned,
                                                 random.Random("6 ext4 a")))
        self.assertEqual(one, sorted(one))
        self.assertEqual(len(set(one)), len(one))

    def test_the_size(self):
        cases = [(0, 0), (5, 5), (20, 20), (21, 20), (1000, 20),
                 (1001, 21), (3000, 60), (3001, 61)]
        for pruned, want in cases:
            with self.subTest(pruned):
                self.assertEqual(len(rs.guard_sample(
                    list(range(pruned)), random.Random(1))), want)


if __name__ == "__main__":
    unittest.main()
