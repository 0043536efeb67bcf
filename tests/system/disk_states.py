"""The disk images of a log's states and the distinct-state tally: Disk
writes a state's entries onto the starting image, or onto the sectors
the log touches alone (the compact image), and gives a digest of those;
Tally keeps, of the states the model gives, the distinct ones under the
stricter rule, and counts them by kind. Also the saved logs (--keep-logs,
--from-logs) and the dry-run listing.
"""

import collections
import hashlib
import os

from crash_model import SECTOR, changes_disk
from dm_log import read_log


class Disk:
    """The disk images of a log's states, and a digest of each: only the
    sectors that some entry touches can differ from the starting image, so
    the digest covers those alone."""

    def __init__(self, start_image, entries):
        self.start, self.entries = start_image, entries
        touched = set()
        for entry in entries:
            if changes_disk(entry):
                first = entry.offset // SECTOR
                touched.update(range(first, first + entry.length // SECTOR))
        self.slot = {s: k for k, s in enumerate(sorted(touched))}
        self.compact = bytearray(len(self.slot) * SECTOR)
        for s, k in self.slot.items():
            self.compact[k * SECTOR:(k + 1) * SECTOR] = \
                start_image[s * SECTOR:(s + 1) * SECTOR]

    def _write(self, image, state, place):
        for i in state.entries:
            entry = self.entries[i]
            parts = [(0, entry.length)]
            if i == state.torn and state.shorn:
                parts = [(first * SECTOR, sectors * SECTOR)
                         for first, sectors in state.shorn]
            elif i == state.torn:
                parts = [(0, state.torn_sectors * SECTOR)]
            for first, length in parts:
                data = (bytes(length) if entry.is_discard else
                        entry.data[first:first + length])
                at = place(entry.offset + first)
                image[at:at + length] = data

    def touched(self):
        """The sectors that some entry touches, in ascending order."""
        return sorted(self.slot)

    def compact_image(self, state):
        """The contents of the touched sectors in the state, one after the
        other: what the digest covers, and what a StateDisk writes."""
        image = bytearray(self.compact)
        self._write(image, state, lambda o: self.slot[o // SECTOR] * SECTOR)
        return image

    def digest(self, state):
        return hashlib.blake2b(self.compact_image(state),
                               digest_size=16).digest()

    def image(self, state):
        image = bytearray(self.start)
        self._write(image, state, lambda o: o)
        return image


class Tally:
    """States by kind: how many the model gave, how many of them were
    distinct (the others have a disk image already taken under the same or
    a stricter rule: the scenario's covers(), by default a rule after as
    many acknowledgements or more), and how many were checked."""

    def __init__(self):
        self.given = collections.Counter()
        self.distinct = collections.Counter()
        self.checked = collections.Counter()
        # digest: the rules (acknowledgements) it was taken under
        self.seen = {}

    def keep_distinct(self, states, disk, covers=None):
        covers = covers or (lambda acked, taken: taken >= acked)
        kept = []
        for state in states:
            self.given[state.kind] += 1
            digest = disk.digest(state)
            taken = self.seen.setdefault(digest, set())
            if any(covers(state.acked, t) for t in taken):
                continue
            taken.add(state.acked)
            self.distinct[state.kind] += 1
            kept.append(state)
        return kept


def log_files(where, fs, scenario):
    """Where --keep-logs saves a scenario's log and starting image, and
    --from-logs reads them."""
    base = os.path.join(where, fs, scenario.name.replace(" ", "-"))
    return base + ".log", base + ".start.img"


def copy_sparse(source, target):
    """Copies a disk image, leaving its runs of zeroes as holes."""
    chunk = 1 << 16
    with open(source, "rb") as src, open(target, "wb") as dst:
        while True:
            data = src.read(chunk)
            if not data:
                break
            if data.count(0) == len(data):
                dst.seek(len(data), os.SEEK_CUR)
            else:
                dst.write(data)
        dst.truncate()


def save_log(where, fs, scenario, log, start):
    """Saves a scenario's log and its starting image under `where`."""
    os.makedirs(os.path.join(where, fs), exist_ok=True)
    for source, target in zip((log, start), log_files(where, fs, scenario)):
        copy_sparse(source, target)


def load_log(where, fs, scenario):
    """The entries and the starting image that save_log saved."""
    log, start = log_files(where, fs, scenario)
    with open(start, "rb") as f:
        return read_log(log), f.read()


def acked_word(acked):
    """The listing's word for the rule a state is held to."""
    if not acked:
        return "before"
    return "acked" if acked == 1 else "acked%d" % acked


def list_states(fs, scenario, disk, states):
    """Prints one line for each state: its kind, the rule it is held to,
    the digest of its disk image, and what it is."""
    for state in states:
        print("%s: %s: %s %s %s %s" %
              (fs, scenario.name, state.kind,
               acked_word(state.acked),
               disk.digest(state).hex(), state.what))
