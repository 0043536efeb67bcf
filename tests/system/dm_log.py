"""The reader of dm-log-writes logs, our own of the target's documented
format (the Linux kernel's "dm-log-writes" documentation): a super block
sector, then for each entry a header sector, then its data (none for a
discard or a mark, whose text is in the header).

The entries come back in the order the target logged them, which is the
order in which the writes completed (docs/system-test.md, the crash
model): a plain write is logged when a flush makes it durable, just before
that flush; a FUA write and a mark as soon as they complete.
"""

import struct
from dataclasses import dataclass


LOG_MAGIC = 0x6A736677736872
LOG_VERSION = 1
# The flags of a log entry.
FLUSH, FUA, DISCARD, MARK = 1, 2, 4, 8
ACKED = "acked"  # the mark the guest logs after a run that reported success


class LogError(Exception):
    """A file that is not a whole dm-log-writes log."""


@dataclass(frozen=True)
class LogEntry:
    """One entry of a dm-log-writes log: a write (`data`), a discard, or a
    mark (`mark`), with its flags; offsets and lengths in bytes."""
    flags: int
    offset: int
    length: int
    data: bytes = b""
    mark: str = ""

    @property
    def is_mark(self):
        return bool(self.flags & MARK)

    @property
    def is_discard(self):
        return bool(self.flags & DISCARD)

    def apply(self, image):
        """Applies the entry to `image`; False when it leaves the disk as
        it was."""
        if self.is_mark:
            return False
        if self.is_discard:
            image[self.offset:self.offset + self.length] = bytes(self.length)
            return self.length > 0
        if not self.data:
            return False
        image[self.offset:self.offset + len(self.data)] = self.data
        return True


def read_log(path):
    """The entries of a dm-log-writes log, in the order it logged them."""
    with open(path, "rb") as f:
        log = f.read()
    magic, version, count, sectorsize = struct.unpack_from("<QQQI", log, 0)
    if magic != LOG_MAGIC or version != LOG_VERSION:
        raise LogError("%s is not a dm-log-writes log" % path)
    entries, pos = [], sectorsize
    for _ in range(count):
        sector, nr, flags, data_len = struct.unpack_from("<QQQQ", log, pos)
        pos += sectorsize
        length = nr * sectorsize
        if flags & MARK:
            mark = log[pos - sectorsize + 32:pos - sectorsize + 32 + data_len]
            entries.append(LogEntry(flags, sector, length, mark=mark.decode()))
            continue
        data = b""
        if not flags & DISCARD:
            data = log[pos:pos + length]
            pos += length
        entries.append(LogEntry(flags, sector * sectorsize, length, data))
    return entries
