"""The data disk of a replay guest: a file that holds one crash state at a
time, rewritten only where the next state differs from what it holds.

A state differs from the starting image only in the sectors that some log
entry touches (the touched sectors, in ascending order); a state is given
as those sectors' contents, one after the other (the compact image). The
guest itself writes to its disk while it checks a state (the journal's
replay, the checks' own writes, the unmount), anywhere, so before each
state the whole file is compared with the state's image in chunks, and
only the chunks that differ are written. Comparing 64 MiB costs the host
about 16 ms of processor time; building and writing a whole image cost
it about 200 ms.
"""

import mmap

SECTOR = 512
CHUNK = 64 << 10  # the unit compared and rewritten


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

    def write(self, compact):
        """Makes the file hold the state whose touched sectors hold
        `compact`; the number of chunks rewritten."""
        image = self.image
        for first, count, at in self.runs:
            image[first * SECTOR:(first + count) * SECTOR] = \
                compact[at:at + count * SECTOR]
        written = 0
        for at in range(0, len(image), CHUNK):
            # Slices of bytes compare with memcmp (of memoryviews, one
            # element at a time: several times slower).
            if self.map[at:at + CHUNK] != image[at:at + CHUNK]:
                self.map[at:at + CHUNK] = image[at:at + CHUNK]
                written += 1
        self.chunks_written += written
        return written

    def close(self):
        self.map.close()
        self.file.close()
