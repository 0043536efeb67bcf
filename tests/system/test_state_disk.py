#!/usr/bin/env python3
"""Tests of a replay guest's data disk (state_disk.py) without a machine:
after each write the file holds exactly the state's image, whatever the
guest wrote to it in between, and only the chunks that differ are
rewritten.

  python3 tests/system/test_state_disk.py
"""

import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import state_disk as sd  # noqa: E402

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
        for _ in range(20):
            compact = bytes(self.rng.randrange(256)
                            for _ in range(len(self.touched) * SECTOR))
            self.scribble(*(self.rng.randrange(self.SIZE - 5)
                            for _ in range(3)))
            self.disk.write(compact)
            self.assertEqual(self.held(), self.expected(compact))


if __name__ == "__main__":
    unittest.main()
