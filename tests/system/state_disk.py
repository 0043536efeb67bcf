"""The data disk of a replay guest: a file that holds one crash state at a
time, rewritten only where the next state differs from what it holds.

A state differs from the starting image only in the sectors that some log
entry touches (the touched sectors, in ascending order); a state is given
as those sectors' contents, one after the other (the compact image). The
guest itself writes to its disk while it checks a state (the journal's
replay, the checks' own writes, the unmount), anywhere. When the sectors
it wrote are not known, the whole file is compared with the state's
image in chunks before each state, and only the chunks that differ are
written: comparing 64 MiB costs the host about 16 ms of processor time
(building and writing a whole image cost it about 200 ms). When they are
(qemu's trace of the guest's writes), only the chunks that hold touched
sectors or sectors the guest wrote are compared; every VERIFY_EVERY-th
such state the whole file is compared as well, and a chunk that differs
there (a change the trace did not show) stops the run.
"""

import mmap

SECTOR = 512
CHUNK = 64 << 10  # the unit compared and rewritten
VERIFY_EVERY = 16  # states written from traced writes, per whole compare


class UntracedChange(Exception):
    """The guest's disk differed from the state written before in a chunk
    that neither the state's sectors nor the guest's traced writes
    cover."""


def runs(touched):
    """The stretches of consecutive sectors among `touched` (ascending):
    (first sector, count, offset of the first in the compact image)."""
    found = []
    for k, sector in enumerate(touched):
        if found and found[-1][0] + found[-1][1] == sector:
            first, count, at = found[-1]
            found[-1] = (first, count + 1, at)
        else:
            found.append((sector, 1, k * SECTOR))
    return found


def chunks_of(first, end, size):
    """The offsets of the chunks that hold sectors `first` to `end`
    (excluded) of a disk of `size` bytes."""
    return range(first * SECTOR // CHUNK * CHUNK, min(end * SECTOR, size),
                 CHUNK)


class StateDisk:
    """A disk file at `path` for states over `start` (the starting image,
    bytes) whose touched sectors are `touched`, mapped into memory (the
    guest's reads and writes go through the same page cache) until
    close()."""

    def __init__(self, path, start, touched):
        self.runs = runs(sorted(touched))
        self.image = bytearray(start)  # the state last written
        with open(path, "wb") as f:
            f.write(self.image)
        self.file = open(path, "r+b")
        self.map = mmap.mmap(self.file.fileno(), len(self.image))
        self.chunks_written = 0  # over all writes, for the figures
        self.traced_writes = 0  # writes given the guest's writes
        self.touched_chunks = sorted({
            at for first, count, _ in self.runs
            for at in chunks_of(first, first + count, len(self.image))})

    def write(self, compact, guest_wrote=None):
        """Makes the file hold the state whose touched sectors hold
        `compact`; the number of chunks rewritten. `guest_wrote`: the
        sectors the guest wrote since the last write (a RangeSet), or None
        when they are not known. Raises UntracedChange when a whole
        compare finds a change outside them."""
        image = self.image
        for first, count, at in self.runs:
            image[first * SECTOR:(first + count) * SECTOR] = \
                compact[at:at + count * SECTOR]
        if guest_wrote is None:
            written = self._rewrite(range(0, len(image), CHUNK))
        else:
            chunks = set(self.touched_chunks)
            for first, end in guest_wrote.stretches():
                chunks.update(chunks_of(first, end, len(image)))
            written = self._rewrite(sorted(chunks))
            self.traced_writes += 1
            if self.traced_writes % VERIFY_EVERY == 0:
                missed = self._rewrite(range(0, len(image), CHUNK))
                if missed:
                    raise UntracedChange(
                        "the guest's disk differed from the state before "
                        "in %d chunks of %d KiB that neither the state nor "
                        "the guest's traced writes cover" %
                        (missed, CHUNK >> 10))
        self.chunks_written += written
        return written

    def _rewrite(self, chunks):
        """Writes, of the chunks at these offsets, those where the file
        differs from the image; how many."""
        image, written = self.image, 0
        for at in chunks:
            # Slices of bytes compare with memcmp (of memoryviews, one
            # element at a time: several times slower).
            if self.map[at:at + CHUNK] != image[at:at + CHUNK]:
                self.map[at:at + CHUNK] = image[at:at + CHUNK]
                written += 1
        return written

    def close(self):
        self.map.close()
        self.file.close()
