"""The crash model: which disks a power cut may leave, given a log.

A disk with a volatile cache keeps, at a cut, every write made durable
before it, and any subset of the writes it had completed since
(docs/system-test.md states the model and where it comes from). Here the
log is cut into windows (stretches in which what is durable and what is
volatile do not change), and each window gives its states: the reordered
ones (subsets of its volatile writes) and the torn ones (one volatile
write kept only in part); the prefix states are those of a disk that keeps
its writes in order. lying_disk_states gives those of a disk that ignores
flushes, for the negative control. A state names log entries; disk_states
turns it into a disk image.
"""

import itertools
from typing import NamedTuple, Optional, Tuple

from dm_log import ACKED, FLUSH, FUA


# dm-log-writes logs writes in the order they completed: a plain write
# when a flush makes it durable, just before that flush; a FUA write or a
# mark as soon as it completes. So the log falls into epochs, each ended by
# a flush entry.

SECTOR = 512
BLOCK_SECTORS = 8  # 4 KiB: the file systems' block
# The file systems that mount and recover whatever part of a 4 KiB block
# reached the disk: their writes are torn inside blocks too by default.
# ext4 is not one: a torn commit block of its journal's last transaction
# ("journal transaction N is corrupt") stops the mount, whatever the store
# did; --torn-within-blocks tears its writes inside blocks all the same.
TORN_WITHIN_BLOCKS_FS = ("f2fs",)
EVERY_SUBSET_UP_TO = 8  # volatile writes in a window
RANDOM_SUBSETS = 16  # beyond that, besides the structured ones
# Random sets of a shorn write's units, besides the structured ones.
SHORN_RANDOM_SETS = 4


class Window(NamedTuple):
    """The cuts that fall in one stretch of the log: the entries every one
    of them keeps, the entries each may or may not keep, and how many
    "acked" marks the log holds before them (0: the logged run not yet
    acknowledged). Entries are log indices."""
    durable: Tuple[int, ...]
    volatile: Tuple[int, ...]
    acked: int


STATE_KINDS = ["prefix", "reordered", "torn", "shorn"]


class State(NamedTuple):
    """A disk a cut may leave: the starting image with these log entries
    applied in log order, the entry `torn` (if any) with only its first
    `torn_sectors` sectors, or, when `shorn` is not empty, with only these
    ranges of its sectors (first sector, sectors; from the entry's
    start)."""
    kind: str  # "prefix", "reordered", "torn", "shorn" or "control"
    entries: Tuple[int, ...]
    acked: int  # the "acked" marks before it, as Window's
    what: str
    torn: Optional[int] = None
    torn_sectors: int = 0
    shorn: Tuple[Tuple[int, int], ...] = ()


def after_acks(acked):
    """The words a state's description ends with: after which
    acknowledgement it falls."""
    if not acked:
        return ""
    if acked == 1:
        return " (after the acknowledgement)"
    return " (after acknowledgement %d)" % acked


def changes_disk(entry):
    return not entry.is_mark and (entry.is_discard or bool(entry.data))


def windows(entries, honour_flushes=True):
    """The windows of a log. A flush entry ends an epoch: what the epoch
    wrote becomes durable, and its own data, if any, is the next epoch's.
    A FUA write is durable from its entry on; a cut before it may have kept
    it or not, with any of the epoch's writes logged before it. Each
    "acked" mark divides the window it falls in, and the windows after it
    count it. A disk that ignores flushes and FUA has one epoch: nothing
    is ever durable."""
    found, durable, volatile, acked = [], [], [], 0

    def close(in_flight=()):
        found.append(Window(tuple(durable), tuple(volatile) + in_flight,
                            acked))

    for i, entry in enumerate(entries):
        if entry.is_mark:
            if entry.mark == ACKED:
                close()
                acked += 1
            continue
        if honour_flushes and entry.flags & FLUSH:
            close()
            durable += volatile
            volatile = []
        if not changes_disk(entry):
            continue
        if honour_flushes and entry.flags & FUA:
            close((i,))
            durable.append(i)
        else:
            volatile.append(i)
    close()
    return found


def subsets(volatile, rng):
    """Which of a window's volatile entries a cut keeps: every subset of a
    few; of more, each one left out, each one alone, the prefixes in log
    order, and random subsets."""
    n = len(volatile)
    if n <= EVERY_SUBSET_UP_TO:
        return [tuple(c) for r in range(n + 1)
                for c in itertools.combinations(volatile, r)]
    chosen = [volatile[:i] + volatile[i + 1:] for i in range(n)]
    chosen += [(v,) for v in volatile]
    chosen += [volatile[:i] for i in range(n + 1)]
    for _ in range(RANDOM_SUBSETS):
        chosen.append(tuple(v for v in volatile if rng.random() < 0.5))
    return list(dict.fromkeys(chosen))


def torn_lengths(sectors, rng, within_blocks):
    """How much of a write of `sectors` sectors a torn state keeps: every
    4 KiB boundary inside it; `within_blocks`: also one sector, all but
    one, and one at random."""
    keep = set(range(BLOCK_SECTORS, sectors, BLOCK_SECTORS))
    if within_blocks:
        keep |= {1, sectors - 1, rng.randrange(1, sectors)}
    return sorted(keep)


def others(window, at):
    """What a cut may keep of a window besides its volatile entry number
    `at`, when that entry reached the disk only in part: the window's
    entries logged before it, or all its other entries."""
    return {"the entries before it": window.volatile[:at],
            "every other entry": window.volatile[:at] +
            window.volatile[at + 1:]}


def crash_states(entries, windows_found, rng, within_blocks=False):
    """The reordered and the torn states of these windows; `within_blocks`:
    writes torn inside a 4 KiB block too."""
    reordered, torn = [], []
    for w, window in enumerate(windows_found):
        rule = after_acks(window.acked)
        for kept in subsets(window.volatile, rng):
            reordered.append(State(
                "reordered", tuple(sorted(window.durable + kept)),
                window.acked, "window %d, %d of %d volatile entries kept%s" %
                (w + 1, len(kept), len(window.volatile), rule)))
        for at, i in enumerate(window.volatile):
            entry = entries[i]
            if entry.is_discard or entry.length <= SECTOR:
                continue
            for sectors in torn_lengths(entry.length // SECTOR, rng,
                                        within_blocks):
                for name, kept in others(window, at).items():
                    torn.append(State(
                        "torn", tuple(sorted(window.durable + kept + (i,))),
                        window.acked, "window %d, entry %d torn after %d of "
                        "%d sectors, with %s of the window%s" %
                        (w + 1, i + 1, sectors, entry.length // SECTOR, name,
                         rule), torn=i, torn_sectors=sectors))
    return reordered, torn


def shorn_units(units, rng):
    """Which units of a write of `units` units a shorn state keeps: sets
    that are not a prefix of the write (a torn write, the whole of it, or
    none of it), in order: each unit alone, all but one, the last k, and
    random sets."""
    every = tuple(range(units))
    chosen = [(u,) for u in every]
    chosen += [every[:u] + every[u + 1:] for u in every]
    chosen += [every[units - k:] for k in range(1, units)]
    for _ in range(SHORN_RANDOM_SETS):
        chosen.append(tuple(u for u in every if rng.random() < 0.5))
    return [kept for kept in dict.fromkeys(chosen)
            if kept and kept != every[:len(kept)]]


def unit_ranges(kept, unit, sectors):
    """The sector ranges (first, sectors) of these units of `unit`
    sectors, adjacent ones merged, in a write of `sectors` sectors (its
    last unit may be short)."""
    ranges = []
    for u in kept:
        first, count = u * unit, min(unit, sectors - u * unit)
        if ranges and sum(ranges[-1]) == first:
            ranges[-1] = (ranges[-1][0], ranges[-1][1] + count)
        else:
            ranges.append((first, count))
    return tuple(ranges)


def spans(kept):
    """Units, counted from 1, as runs: "2", "1,3-5"."""
    runs = []
    for u in kept:
        if runs and runs[-1][1] == u:
            runs[-1][1] = u + 1
        else:
            runs.append([u + 1, u + 1])
    return ",".join("%d" % a if a == b else "%d-%d" % (a, b)
                    for a, b in runs)


def shorn_states(entries, windows_found, rng, within_blocks=False):
    """The shorn states of these windows: a volatile write of more than
    one unit of which a set of units that is not a prefix reached the
    disk (shorn_units), on top of the window's entries before it, and on
    top of all its other entries. The unit is 4 KiB; `within_blocks`: a
    512-byte sector."""
    unit = 1 if within_blocks else BLOCK_SECTORS
    unit_name = "512-byte" if within_blocks else "4 KiB"
    shorn = []
    for w, window in enumerate(windows_found):
        rule = after_acks(window.acked)
        for at, i in enumerate(window.volatile):
            entry = entries[i]
            if entry.is_discard:
                continue
            sectors = entry.length // SECTOR
            units = -(-sectors // unit)
            for kept in shorn_units(units, rng):
                ranges = unit_ranges(kept, unit, sectors)
                for name, base in others(window, at).items():
                    shorn.append(State(
                        "shorn", tuple(sorted(window.durable + base + (i,))),
                        window.acked, "window %d, entry %d shorn, %s units "
                        "%s of %d kept, with %s of the window%s" %
                        (w + 1, i + 1, unit_name, spans(kept), units, name,
                         rule), torn=i, shorn=ranges))
    return shorn


def prefix_states(entries):
    """The states of a disk that keeps its writes in order: the starting
    image, then the state after each entry that changed the disk, each
    counting the "acked" marks before it."""
    states = [State("prefix", (), 0,
                    "state after entry 0 of %d" % len(entries))]
    applied, acked = [], 0
    for i, entry in enumerate(entries):
        if entry.is_mark and entry.mark == ACKED:
            acked += 1
        if not changes_disk(entry):
            continue
        applied.append(i)
        states.append(State(
            "prefix", tuple(applied), acked, "state after entry %d of %d%s" %
            (i + 1, len(entries), after_acks(acked))))
    return states


def lying_disk_states(entries, rng, count):
    """At most `count` states of a disk that ignores every flush and FUA,
    after the last acknowledgement: one epoch from the starting image, so any
    subset of the log's writes. Each entry left out, latest first, then
    random subsets."""
    last = windows(entries, honour_flushes=False)[-1]
    volatile = last.volatile
    kept = [volatile[:i] + volatile[i + 1:]
            for i in reversed(range(len(volatile)))]
    kept += [tuple(v for v in volatile if rng.random() < 0.5)
             for _ in range(RANDOM_SUBSETS)]
    return [State("control", subset, last.acked,
                  "lying-disk control, %d of %d entries kept" %
                  (len(subset), len(volatile)))
            for subset in kept[:count]]
