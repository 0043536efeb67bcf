"""Read sets: the sectors of its data disk that a replay guest read while
it mounted a state, took the digest of the store it recovered and
unmounted, and the states that need no mount of their own because of
them.

What the guest's mount, recovery and digest of a state produce depends
only on the contents of the sectors they read: the guest starts each
state from the same point (unmounted, its cached blocks dropped), and each
step it takes follows from what it has read so far. A state B that holds
the same contents as a mounted state A in every sector A's guest read
(its read set) is therefore read the same at every step, recovers to the
same store and reports the same digest: B is equivalent to A and needs no
mount. Only the sectors that some log entry touches differ between the
states of one log, so B is compared with A on the touched sectors of A's
read set alone.

The argument fails where the guest reads on timing rather than on
content (a background thread of the file system that reads, or not,
depending on when it wakes up): a sector that A's guest happened not to
read may be one that B's reads. The guard catches that: a seeded sample
of the states found equivalent is mounted anyway, and each must report
its equivalent's digest (guard_sample; the replay fails the run,
"pruning unsound", naming both states).

The guest's reads come from qemu's trace of the event
virtio_blk_handle_read (one line per read request: the device, the first
512-byte sector, the count), parse_requests; the replay guest reads its job
disk once at boot, so every read made while it checks a state is of its
data disk. The same trace gives its writes (virtio_blk_handle_write),
which tell the host where the guest changed its disk (state_disk).
"""

import bisect
import math
import re
import threading

SECTOR = 512
READ_EVENT = "virtio_blk_handle_read"
WRITE_EVENT = "virtio_blk_handle_write"
TRACE_EVENTS = (READ_EVENT, WRITE_EVENT)
_REQUEST = re.compile(r"virtio_blk_handle_(read|write) vdev (\S+) req \S+ "
                      r"sector (\d+) nsectors (\d+)")


def parse_requests(text):
    """The read and the write requests of a trace's lines: two lists of
    (device, first sector, count), each in the order of the trace; other
    lines are left out."""
    found = {"read": [], "write": []}
    for m in _REQUEST.finditer(text):
        found[m.group(1)].append((m.group(2), int(m.group(3)),
                                  int(m.group(4))))
    return found["read"], found["write"]


class RangeSet:
    """A set of sectors kept as sorted, disjoint, non-adjacent stretches
    (first, end), end excluded."""

    def __init__(self, stretches=()):
        self.firsts, self.ends = [], []
        for first, count in stretches:
            self.add(first, count)

    def add(self, first, count):
        """Adds `count` sectors from `first`; joins the stretches it
        overlaps or touches."""
        if count <= 0:
            return
        end = first + count
        # Every stretch that ends at or after `first` and starts at or
        # before `end` joins this one.
        lo = bisect.bisect_left(self.ends, first)
        hi = bisect.bisect_right(self.firsts, end)
        if lo < hi:
            first = min(first, self.firsts[lo])
            end = max(end, self.ends[hi - 1])
        self.firsts[lo:hi] = [first]
        self.ends[lo:hi] = [end]

    def stretches(self):
        return list(zip(self.firsts, self.ends))

    def __contains__(self, sector):
        k = bisect.bisect_right(self.firsts, sector) - 1
        return k >= 0 and sector < self.ends[k]

    def __len__(self):
        return sum(e - f for f, e in zip(self.firsts, self.ends))

    def within(self, sectors):
        """Those of `sectors` (ascending) that the set holds, with their
        places in `sectors`."""
        return [(k, s) for k, s in enumerate(sectors) if s in self]


class Equivalence:
    """The mounted states of one log on one file system, their read sets
    and digests; finds, for a state's compact image (the touched sectors'
    contents, in the order of `touched`), a mounted state that it is
    equivalent to. A state is matched only to one whose store was checked
    under its rule or a stricter one: `covers(acked, taken)`, as
    RecoveredStores takes it (by default, a state after as many
    acknowledgements or more). Guests report from threads of their own:
    every method takes the lock."""

    def __init__(self, touched, covers=None):
        self.touched = list(touched)
        self.covers = covers or (lambda acked, taken: taken >= acked)
        # The touched sectors of a read set, as stretches of the compact
        # image: {places: {contents there: [(name, digest, acked)]}}.
        self.groups = {}
        self._lock = threading.Lock()

    def places(self, reads):
        """The stretches of the compact image (byte offsets, end excluded)
        that hold the touched sectors of the RangeSet `reads`."""
        found = []
        for k, _ in reads.within(self.touched):
            at = k * SECTOR
            if found and found[-1][1] == at:
                found[-1] = (found[-1][0], at + SECTOR)
            else:
                found.append((at, at + SECTOR))
        return tuple(found)

    @staticmethod
    def contents(image, places):
        return b"".join(bytes(image[a:b]) for a, b in places)

    def add(self, name, image, reads, digest, acked):
        """Takes a mounted state: its name, compact image, RangeSet of
        sectors read, the digest its guest reported, its rule."""
        places = self.places(reads)
        with self._lock:
            self.groups.setdefault(places, {}).setdefault(
                self.contents(image, places), []).append(
                    (name, digest, acked))

    def find(self, image, acked):
        """A mounted state (name, digest, acked) that the state of compact
        image `image`, after `acked` acknowledgements, is equivalent to;
        None when there is none."""
        with self._lock:
            groups = list(self.groups.items())
        for places, by_contents in groups:
            for found in by_contents.get(self.contents(image, places), ()):
                if self.covers(acked, found[2]):
                    return found
        return None


def guard_sample(pruned, rng, share=0.02, least=20):
    """The states of `pruned` (a list, in a fixed order) that are mounted
    anyway: `share` of them rounded up, and at least `least` where that
    many exist, drawn by `rng`; in the order of `pruned`."""
    count = min(len(pruned), max(math.ceil(share * len(pruned)), least))
    picked = sorted(rng.sample(range(len(pruned)), count))
    return [pruned[i] for i in picked]
