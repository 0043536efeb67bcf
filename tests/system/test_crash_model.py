#!/usr/bin/env python3
"""Tests of the system test's crash model (crash_model), its disk images
and distinct-state tally (disk_states) and its log reader (dm_log) on
made-up logs: no machine, well under a second.

  python3 tests/system/test_crash_model.py

Entries are named by their log index; a made-up write of entry i fills
its sectors with the byte i + 1, so that a disk image shows which entries,
and which of their sectors, reached it.
"""

import itertools
import os
import random
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crash_model import (State, Window, crash_states,  # noqa: E402
                         lying_disk_states, prefix_states, shorn_states,
                         shorn_units, subsets, torn_lengths, windows)
from disk_states import Disk, Tally  # noqa: E402
from dm_log import (ACKED, DISCARD, FLUSH, FUA, LOG_MAGIC,  # noqa: E402
                    MARK, LogEntry, LogError, read_log)

SECTOR = 512


class Log:
    """A made-up log, entry by entry; each write's sectors hold the byte
    (its index + 1)."""

    def __init__(self):
        self.entries = []

    def write(self, sector, sectors=1, flags=0, fill=None):
        i = len(self.entries)
        byte = (i + 1) if fill is None else fill
        self.entries.append(LogEntry(flags, sector * SECTOR,
                                     sectors * SECTOR,
                                     bytes([byte]) * sectors * SECTOR))
        return self

    def flush(self):
        self.entries.append(LogEntry(FLUSH, 0, 0))
        return self

    def discard(self, sector, sectors):
        self.entries.append(LogEntry(DISCARD, sector * SECTOR,
                                     sectors * SECTOR))
        return self

    def mark(self, text=ACKED):
        self.entries.append(LogEntry(MARK, 0, 0, mark=text))
        return self


def state_sectors(state, entries, disk_sectors=64):
    """The disk image of a state as a string, one character a sector:
    the byte that sector holds, as a digit or letter ('.' for zero)."""
    image = Disk(bytes(disk_sectors * SECTOR), entries).image(state)
    marks = "." + "123456789abcdefghijklmnopqrstuvwxyz"
    return "".join(marks[image[s * SECTOR]] for s in range(disk_sectors))


# -- the log reader --------------------------------------------------------

def log_bytes(entries, sectorsize=SECTOR, count=None, magic=LOG_MAGIC,
              version=1):
    """A log as dm-log-writes writes it: the super block sector, then
    each entry's header sector (a mark's text after the header, in the
    same sector) and its data sectors."""
    def sector(data):
        return data + bytes(-len(data) % sectorsize)

    out = sector(struct.pack("<QQQI", magic, version,
                             len(entries) if count is None else count,
                             sectorsize))
    for e in entries:
        if e.is_mark:
            out += sector(struct.pack("<QQQQ", 0, 0, e.flags, len(e.mark)) +
                          e.mark.encode())
            continue
        out += sector(struct.pack("<QQQQ", e.offset // sectorsize,
                                  e.length // sectorsize, e.flags, 0))
        if not e.is_discard:
            out += e.data
    return out


class LogReaderTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "log.img")

    def tearDown(self):
        self.dir.cleanup()

    def read(self, data):
        with open(self.path, "wb") as f:
            f.write(data)
        return read_log(self.path)

    def test_reads_every_kind_of_entry_in_order(self):
        entries = [LogEntry(MARK, 0, 0, mark="mounted"),
                   LogEntry(0, 8 * SECTOR, 2 * SECTOR, b"a" * 1024),
                   LogEntry(FUA, 0, SECTOR, b"b" * SECTOR),
                   LogEntry(FLUSH, 0, 0),
                   LogEntry(FLUSH | FUA, 16 * SECTOR, SECTOR, b"c" * SECTOR),
                   LogEntry(DISCARD, 32 * SECTOR, 64 * SECTOR),
                   LogEntry(MARK, 0, 0, mark=ACKED)]
        # What follows the last entry (the rest of the log disk) is left.
        self.assertEqual(self.read(log_bytes(entries) + bytes(4096)),
                         entries)

    def test_4k_sectors(self):
        entries = [LogEntry(0, 4096, 8192, bytes(range(256)) * 32),
                   LogEntry(MARK, 0, 0, mark=ACKED)]
        self.assertEqual(self.read(log_bytes(entries, sectorsize=4096)),
                         entries)

    def test_refuses_what_is_not_a_whole_log(self):
        good = [LogEntry(0, 0, 2 * SECTOR, b"x" * 1024),
                LogEntry(MARK, 0, 0, mark=ACKED)]
        whole = log_bytes(good)
        p = self.path
        cases = [
            (b"", "%s: 0 bytes, too short for a dm-log-writes super block"
             % p),
            (log_bytes(good, magic=LOG_MAGIC + 1),
             "%s is not a dm-log-writes log (magic 0x6a736677736873)" % p),
            (log_bytes(good, version=2),
             "%s: dm-log-writes log version 2, not 1" % p),
            (log_bytes(good, sectorsize=16),
             "%s: dm-log-writes log with sectors of 16 bytes" % p),
            # The second entry's header is missing.
            (whole[:4 * SECTOR],
             "%s: entry 2 of 2 runs past the end of the log (2048 bytes)"
             % p),
            # The first entry's data is cut short.
            (whole[:2 * SECTOR + 100],
             "%s: entry 1 of 2 runs past the end of the log (1124 bytes)"
             % p),
            (log_bytes([LogEntry(MARK, 0, 0, mark="m" * 481)]),
             "%s: entry 1 of 1: a mark of 481 bytes runs past its sector"
             % p),
            # The super block counts an entry that is not there.
            (log_bytes(good, count=3),
             "%s: entry 3 of 3 runs past the end of the log (2560 bytes)"
             % p),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(LogError) as caught:
                    self.read(data)
                self.assertEqual(str(caught.exception), message)


# -- windows ---------------------------------------------------------------

def W(durable, volatile, acked=False):
    return Window(tuple(durable), tuple(volatile), acked)


class WindowsTest(unittest.TestCase):
    def test_windows(self):
        cases = [
            ("an epoch ended by a flush without data of its own",
             Log().write(0).write(1).flush().write(2).mark(),
             [W([], [0, 1]), W([0, 1], [3]), W([0, 1], [3], True)]),
            ("a flush with data: its data is the next epoch's",
             Log().write(0).write(1, flags=FLUSH).write(2).mark(),
             [W([], [0]), W([0], [1, 2]), W([0], [1, 2], True)]),
            ("a FUA write: optional before its entry, durable from it on",
             Log().write(0).write(1, flags=FUA).write(2).mark(),
             [W([], [0, 1]), W([1], [0, 2]), W([1], [0, 2], True)]),
            ("a flush and FUA write: the epoch before durable, then it",
             Log().write(0).write(1, flags=FLUSH | FUA).write(2),
             [W([], [0]), W([0], [1]), W([0, 1], [2])]),
            ("each acked mark splits its window and is counted; other "
             "marks do not",
             Log().write(0).mark("mounted").write(2).mark().write(4)
             .mark().flush().write(7),
             [W([], [0, 2]), W([], [0, 2, 4], 1), W([], [0, 2, 4], 2),
              W([0, 2, 4], [7], 2)]),
            ("the acked mark right after a flush",
             Log().write(0).flush().mark().write(3),
             [W([], [0]), W([0], []), W([0], [3], True)]),
            ("a discard is held like a write",
             Log().discard(0, 8).write(8).flush().discard(16, 8),
             [W([], [0, 1]), W([0, 1], [3])]),
            ("an empty write changes nothing",
             Log().write(0).write(0, sectors=0).flush(),
             [W([], [0]), W([0], [])]),
        ]
        for name, log, expected in cases:
            with self.subTest(name):
                self.assertEqual(windows(log.entries), expected)

    def test_a_disk_that_ignores_flushes_has_one_epoch(self):
        log = Log().write(0).flush().write(2, flags=FUA).mark().write(4)
        self.assertEqual(windows(log.entries, honour_flushes=False),
                         [W([], [0, 2]), W([], [0, 2, 4], True)])


# -- reordered and prefix states -------------------------------------------

class SubsetsTest(unittest.TestCase):
    def test_every_subset_of_up_to_eight(self):
        for n in range(9):
            with self.subTest(n=n):
                volatile = tuple(range(10, 10 + n))
                got = subsets(volatile, random.Random(1))
                self.assertEqual(len(got), 2 ** n)
                self.assertEqual(set(got), {
                    c for r in range(n + 1)
                    for c in itertools.combinations(volatile, r)})

    def test_structured_choices_beyond_eight(self):
        for n in (9, 12, 30):
            with self.subTest(n=n):
                volatile = tuple(range(5, 5 + n))
                got = subsets(volatile, random.Random(n))
                structured = (
                    {volatile[:i] + volatile[i + 1:] for i in range(n)} |
                    {(v,) for v in volatile} |
                    {volatile[:i] for i in range(n + 1)})
                self.assertEqual(len(got), len(set(got)))
                self.assertLessEqual(structured, set(got))
                self.assertLessEqual(len(got), len(structured) + 16)
                self.assertGreater(len(got), len(structured))
                for kept in got:
                    self.assertEqual(list(kept), sorted(set(kept)))
                    self.assertLessEqual(set(kept), set(volatile))
                self.assertEqual(got, subsets(volatile, random.Random(n)))


class StatesTest(unittest.TestCase):
    def test_reordered_states_of_each_window(self):
        log = Log().write(0).write(1).flush().mark().write(4, flags=FUA)
        reordered, torn = crash_states(
            log.entries, windows(log.entries), random.Random(1))
        self.assertEqual(torn, [])
        after = " (after the acknowledgement)"
        self.assertEqual(reordered, [
            State("reordered", (), False,
                  "window 1, 0 of 2 volatile entries kept"),
            State("reordered", (0,), False,
                  "window 1, 1 of 2 volatile entries kept"),
            State("reordered", (1,), False,
                  "window 1, 1 of 2 volatile entries kept"),
            State("reordered", (0, 1), False,
                  "window 1, 2 of 2 volatile entries kept"),
            State("reordered", (0, 1), False,
                  "window 2, 0 of 0 volatile entries kept"),
            State("reordered", (0, 1), True,
                  "window 3, 0 of 1 volatile entries kept" + after),
            State("reordered", (0, 1, 4), True,
                  "window 3, 1 of 1 volatile entries kept" + after),
            State("reordered", (0, 1, 4), True,
                  "window 4, 0 of 0 volatile entries kept" + after),
        ])

    def test_prefix_states(self):
        log = Log().write(0).mark("mounted").discard(8, 8).flush().mark() \
            .write(5)
        self.assertEqual(prefix_states(log.entries), [
            State("prefix", (), False, "state after entry 0 of 6"),
            State("prefix", (0,), False, "state after entry 1 of 6"),
            State("prefix", (0, 2), False, "state after entry 3 of 6"),
            State("prefix", (0, 2, 5), True, "state after entry 6 of 6 "
                  "(after the acknowledgement)"),
        ])

    def test_two_acknowledgements_read_the_same_way(self):
        # Two acknowledged runs in one log: the windows, the prefix states
        # and the reordered states each count the marks before them.
        log = Log().write(0).flush().mark().write(3).flush().mark().write(6)
        self.assertEqual(windows(log.entries), [
            W([], [0], 0), W([0], [], 0), W([0], [3], 1), W([0, 3], [], 1),
            W([0, 3], [6], 2)])
        self.assertEqual(prefix_states(log.entries), [
            State("prefix", (), 0, "state after entry 0 of 7"),
            State("prefix", (0,), 0, "state after entry 1 of 7"),
            State("prefix", (0, 3), 1, "state after entry 4 of 7 "
                  "(after the acknowledgement)"),
            State("prefix", (0, 3, 6), 2, "state after entry 7 of 7 "
                  "(after acknowledgement 2)"),
        ])
        reordered, _ = crash_states(log.entries, windows(log.entries),
                                    random.Random(1))
        self.assertEqual([(s.entries, s.acked) for s in reordered], [
            ((), 0), ((0,), 0), ((0,), 0), ((0,), 1), ((0, 3), 1),
            ((0, 3), 1), ((0, 3), 2), ((0, 3, 6), 2)])

    def test_lying_disk_states(self):
        log = Log().write(0).flush().write(2, flags=FUA).mark().write(4)
        states = lying_disk_states(log.entries, random.Random(3), 40)
        self.assertEqual(states[:3], [
            State("control", (0, 2), True,
                  "lying-disk control, 2 of 3 entries kept"),
            State("control", (0, 4), True,
                  "lying-disk control, 2 of 3 entries kept"),
            State("control", (2, 4), True,
                  "lying-disk control, 2 of 3 entries kept")])
        self.assertEqual(len(states), 3 + 16)
        for state in states:
            self.assertLessEqual(set(state.entries), {0, 2, 4})
        self.assertEqual(
            len(lying_disk_states(log.entries, random.Random(3), 2)), 2)


# -- torn and shorn states -------------------------------------------------

class TornTest(unittest.TestCase):
    def test_torn_lengths(self):
        cases = [(2, False, [], []), (8, False, [], []),
                 (9, False, [8], [8]), (16, False, [8], [8]),
                 (24, False, [8, 16], [8, 16]),
                 (2, True, [1], [1]), (8, True, [1, 7], range(1, 8)),
                 (24, True, [1, 8, 16, 23], range(1, 24))]
        for sectors, within, always, allowed in cases:
            with self.subTest(sectors=sectors, within=within):
                for seed in range(20):
                    got = torn_lengths(sectors, random.Random(seed), within)
                    self.assertEqual(got, sorted(set(got)))
                    self.assertLessEqual(set(always), set(got))
                    self.assertLessEqual(set(got), set(allowed))
                    self.assertLessEqual(len(got), len(always) + 1)

    def test_torn_states_and_their_images(self):
        # Window 1: entries 0 (one block), 1 (three blocks), a discard, and
        # a one-sector write; only entry 1 is torn.
        log = Log().write(0, 8).write(8, 24).discard(32, 8).write(40) \
            .flush()
        _, torn = crash_states(log.entries, windows(log.entries),
                               random.Random(1))
        images = [(s.entries, s.torn, s.torn_sectors,
                   state_sectors(s, log.entries, 48)) for s in torn]
        self.assertEqual(images, [
            ((0, 1), 1, 8, "1" * 8 + "2" * 8 + "." * 32),
            ((0, 1, 2, 3), 1, 8, "1" * 8 + "2" * 8 + "." * 24 + "4" +
             "." * 7),
            ((0, 1), 1, 16, "1" * 8 + "2" * 16 + "." * 24),
            ((0, 1, 2, 3), 1, 16, "1" * 8 + "2" * 16 + "." * 16 + "4" +
             "." * 7)])
        self.assertEqual(torn[0].what, "window 1, entry 2 torn after 8 of "
                         "24 sectors, with the entries before it of the "
                         "window")
        self.assertEqual(torn[1].kind, "torn")

    def test_torn_inside_blocks(self):
        log = Log().write(0, 2).flush().mark()
        _, torn = crash_states(log.entries, windows(log.entries),
                               random.Random(1), within_blocks=True)
        self.assertEqual([(s.entries, s.torn_sectors, s.acked) for s in torn],
                         [((0,), 1, False), ((0,), 1, False)])
        self.assertEqual(state_sectors(torn[0], log.entries, 4), "1...")

    def test_shorn_units(self):
        cases = [(0, []), (1, []), (2, [(1,)]),
                 (3, [(1,), (2,), (1, 2), (0, 2)])]
        for units, expected in cases:
            with self.subTest(units=units):
                self.assertEqual(
                    sorted(set(shorn_units(units, random.Random(1)))),
                    sorted(expected))
        for units in (4, 9, 64):
            with self.subTest(units=units):
                got = shorn_units(units, random.Random(units))
                prefixes = {tuple(range(k)) for k in range(units + 1)}
                structured = (
                    {(u,) for u in range(units)} |
                    {tuple(v for v in range(units) if v != u)
                     for u in range(units)} |
                    {tuple(range(units - k, units)) for k in range(units)})
                self.assertEqual(len(got), len(set(got)))
                self.assertEqual(structured - prefixes,
                                 set(got) & structured)
                self.assertFalse(set(got) & prefixes)
                for kept in got:
                    self.assertEqual(list(kept), sorted(set(kept)))
                    self.assertLessEqual(set(kept), set(range(units)))

    def test_shorn_states_and_their_images(self):
        # Window 1: a two-block write, then a two-sector one.
        log = Log().write(0, 16).write(16, 2).flush().mark()
        for within, expected in [
                (False, [
                    ((0,), "." * 8 + "1" * 8 + "." * 2),
                    ((0, 1), "." * 8 + "1" * 8 + "2" * 2)]),
                (True, [
                    ((0, 1), "1" * 16 + ".2"),
                    ((0, 1), "1" * 16 + ".2")])]:
            with self.subTest(within=within):
                states = shorn_states(log.entries, windows(log.entries),
                                      random.Random(1), within)
                for s in states:
                    self.assertEqual(s.kind, "shorn")
                    self.assertFalse(s.acked)
                    image = state_sectors(s, log.entries, 18)
                    # A shorn write never leaves a prefix of its units.
                    written = image[:16] if s.torn == 0 else image[16:]
                    self.assertNotEqual(written.rstrip("."),
                                        written.replace(".", ""))
                got = [(s.entries, state_sectors(s, log.entries, 18))
                       for s in states if not within or s.torn == 1]
                self.assertEqual(got, expected)
        states = shorn_states(log.entries, windows(log.entries),
                              random.Random(1), False)
        self.assertEqual(states[0].what,
                         "window 1, entry 1 shorn, 4 KiB units 2 of 2 "
                         "kept, with the entries before it of the window")

    def test_shorn_write_with_a_short_last_unit(self):
        # 20 sectors: two 4 KiB units and one of 4 sectors.
        log = Log().write(0, 20).flush()
        states = shorn_states(log.entries, windows(log.entries),
                              random.Random(1))
        self.assertEqual(
            [(s.what, state_sectors(s, log.entries, 24))
             for s in states[::2]],
            [("window 1, entry 1 shorn, 4 KiB units 2 of 3 kept, with the "
              "entries before it of the window",
              "." * 8 + "1" * 8 + "." * 8),
             ("window 1, entry 1 shorn, 4 KiB units 3 of 3 kept, with the "
              "entries before it of the window",
              "." * 16 + "1" * 4 + "." * 4),
             ("window 1, entry 1 shorn, 4 KiB units 2-3 of 3 kept, with "
              "the entries before it of the window",
              "." * 8 + "1" * 12 + "." * 4),
             ("window 1, entry 1 shorn, 4 KiB units 1,3 of 3 kept, with "
              "the entries before it of the window",
              "1" * 8 + "." * 8 + "1" * 4 + "." * 4)])
        self.assertEqual(len(states), 8)
        self.assertEqual(states[1].what, "window 1, entry 1 shorn, 4 KiB "
                         "units 2 of 3 kept, with every other entry of the "
                         "window")


# -- disk images and the distinct-state tally ------------------------------

class DiskTest(unittest.TestCase):
    def test_images_and_digests(self):
        log = Log().write(0, 2).write(0, 2, fill=1).write(4, 1) \
            .discard(0, 1)
        start = bytes([9]) * (8 * SECTOR)
        disk = Disk(start, log.entries)

        def image(*entries):
            return disk.image(State("reordered", entries, False, ""))

        def digest(*entries):
            return disk.digest(State("reordered", entries, False, ""))

        self.assertEqual(image(), start)
        self.assertEqual(image(0, 2, 3),
                         bytes(SECTOR) + bytes([1]) * SECTOR +
                         bytes([9]) * (2 * SECTOR) + bytes([3]) * SECTOR +
                         bytes([9]) * (3 * SECTOR))
        # Entries 0 and 1 write the same bytes: the same image.
        self.assertEqual(digest(0), digest(1))
        self.assertEqual(digest(0, 2), digest(1, 2))
        self.assertEqual(len({digest(), digest(0), digest(2), digest(0, 2),
                              digest(0, 3), digest(3)}), 6)

    def test_distinct_states_keep_the_stricter_rule(self):
        log = Log().write(0).write(1)
        disk = Disk(bytes(4 * SECTOR), log.entries)
        a = ("reordered", (0,))
        b = ("torn", (1,))
        cases = [
            ("the stricter one after the laxer: both",
             [(a, False), (a, True)], [(a, False), (a, True)]),
            ("the laxer one after the stricter: the stricter",
             [(a, True), (a, False)], [(a, True)]),
            ("the same rule twice: once",
             [(a, False), (a, False), (a, True), (a, True)],
             [(a, False), (a, True)]),
            ("different images: each",
             [(a, True), (b, True), (b, False)], [(a, True), (b, True)]),
        ]
        # Two acknowledgements, the rule between them not stricter than
        # the one before the first: an image under each is kept.
        covers = {(0, 0): True, (1, 1): True, (2, 2): True, (1, 2): True,
                  (0, 1): False, (0, 2): False, (1, 0): False,
                  (2, 0): False, (2, 1): False}.__getitem__
        three = [
            ("before, between, after: each",
             [(a, 0), (a, 1), (a, 2), (a, 1), (a, 0)],
             [(a, 0), (a, 1), (a, 2)]),
            ("after, then between: the after",
             [(a, 2), (a, 1)], [(a, 2)]),
            ("between, then before: both",
             [(a, 1), (a, 0)], [(a, 1), (a, 0)]),
        ]
        for name, given, kept, cover in ([c + (None,) for c in cases] +
                                         [c + (covers,) for c in three]):
            with self.subTest(name):
                tally = Tally()
                got = tally.keep_distinct(
                    [State(k, e, acked, "") for (k, e), acked in given],
                    disk, cover and (lambda a, t: cover((a, t))))
                self.assertEqual([((s.kind, s.entries), s.acked)
                                  for s in got], kept)
                self.assertEqual(sum(tally.given.values()), len(given))
                self.assertEqual(sum(tally.distinct.values()), len(kept))


if __name__ == "__main__":
    unittest.main()
