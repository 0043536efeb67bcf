#!/usr/bin/env python3
"""Tests of a replay guest's data disk (state_disk.py) without a machine:
after each write the file holds exactly the state's image, whatever the
guest wrote to it in between, and only the chunks that differ are
rewritten; given the guest's traced writes, only the chunks they and the
state cover are compared, and a change the trace missed stops the run
on the next whole compare.

  python3 tests/system/test_state_disk.py
"""

import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import state_disk as sd  # noqa: E402
from read_sets import RangeSet  # noqa: E402

SECTOR, CHUNK = sd.SECTOR, sd.CHUNK


class Runs(unittest.TestCase):
    def test_runs(self):
        cases = [
            ([], []),
            ([5], [(5, 1, 0)]),
            ([0, 1, 2, 7, 8, 10], [(0, 3, 0), (7, 2, 3 * SECTOR),
                                   (10, 1, 5 * SECTOR)]),
        ]
        for touched, want in cases:
            with self.subTest(touched):
                self.assertEqual(sd.runs(touched), want)


class Writes(unittest.TestCase):
    SIZE = 16 * CHUNK

    def setUp(self):
        handle, self.path = tempfile.mkstemp()
        os.close(handle)
        self.addCleanup(os.unlink, self.path)
        self.rng = random.Random(7)
        self.start = bytes(self.rng.randrange(256) for _ in range(4096)) * \
            (self.SIZE // 4096)
        # Sectors in four chunks: a stretch across a chunk boundary, one
        # alone, and the disk's last sector.
        edge = CHUNK // SECTOR
        self.touched = list(range(edge - 3, edge + 2)) + \
            [5 * edge + 9, self.SIZE // SECTOR - 1]
        self.disk = sd.StateDisk(self.path, self.start, self.touched)
        self.addCleanup(self.disk.close)

    def compact(self, fill):
        return bytes([fill]) * (len(self.touched) * SECTOR)

    def expected(self, compact):
        image = bytearray(self.start)
        for k, sector in enumerate(self.touched):
            image[sector * SECTOR:(sector + 1) * SECTOR] = \
                compact[k * SECTOR:(k + 1) * SECTOR]
        return bytes(image)

    def held(self):
        with open(self.path, "rb") as f:
            return f.read()

    def scribble(self, *offsets):
        """The guest's own writes, as qemu makes them."""
        with open(self.path, "r+b") as f:
            for at in offsets:
                f.seek(at)
                f.write(b"guest")

    def test_states_in_turn(self):
        # (the state's fill byte, where the guest wrote before it, the
        # chunks to rewrite)
        cases = [
            (1, [], 4),  # from the starting image: the four chunks
            (1, [], 0),  # the same state again
            (1, [3 * CHUNK + 17], 1),  # only the guest's chunk
            (2, [3 * CHUNK + 17, 0, 5 * CHUNK], 5),
            (0, [self.SIZE - 5], 4),
        ]
        for fill, guest, chunks in cases:
            with self.subTest(fill=fill, guest=guest):
                self.scribble(*guest)
                compact = self.compact(fill)
                self.assertEqual(self.disk.write(compact), chunks)
                self.assertEqual(self.held(), self.expected(compact))

    def test_random_states(self):
        # Without the guest's writes, and with them (the sectors each
        # scribble touches): 40 states take in two whole compares.
        for traced in (False, True):
            for _ in range(2 * sd.VERIFY_EVERY + 8):
                compact = bytes(self.rng.randrange(256)
                                for _ in range(len(self.touched) * SECTOR))
                offsets = [self.rng.randrange(self.SIZE - 5)
                           for _ in range(3)]
                self.scribble(*offsets)
                wrote = None
                if traced:
                    wrote = RangeSet((at // SECTOR,
                                      (at + 4) // SECTOR - at // SECTOR + 1)
                                     for at in offsets)
                self.disk.write(compact, wrote)
                self.assertEqual(self.held(), self.expected(compact))

    def test_traced_writes(self):
        # The guest's writes given as sectors: the file holds the state,
        # and a chunk the guest did not write is not compared (a change
        # there planted behind the trace's back is left, until the whole
        # compare).
        self.disk.write(self.compact(1))
        self.scribble(3 * CHUNK + 17)
        wrote = RangeSet([((3 * CHUNK + 17) // SECTOR, 1)])
        self.assertEqual(self.disk.write(self.compact(2), wrote), 5)
        self.assertEqual(self.held(), self.expected(self.compact(2)))
        # A write from a chunk's last sector into the next chunk's first
        # covers both.
        self.scribble(7 * CHUNK - 5, 7 * CHUNK)
        wrote = RangeSet([(7 * CHUNK // SECTOR - 1, 2)])
        self.assertEqual(self.disk.write(self.compact(2), wrote), 2)
        self.assertEqual(self.held(), self.expected(self.compact(2)))

    def test_a_change_the_trace_missed(self):
        self.disk.write(self.compact(1))
        self.scribble(9 * CHUNK + 3)
        for n in range(1, sd.VERIFY_EVERY):
            self.disk.write(self.compact(1), RangeSet())
        with self.assertRaisesRegex(sd.UntracedChange, "in 1 chunks"):
            self.disk.write(self.compact(1), RangeSet())
        self.assertEqual(self.held(), self.expected(self.compact(1)))


if __name__ == "__main__":
    unittest.main()
