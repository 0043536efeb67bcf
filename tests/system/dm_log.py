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


SUPER = struct.Struct("<QQQI")  # magic, version, entries, sector size
HEADER = struct.Struct("<QQQQ")  # sector, sectors, flags, a mark's length


def read_log(path):
    """The entries of a dm-log-writes log, in the order it logged them.
    Raises LogError when the file is not a whole log: its magic, version
    or sector size is not one, or an entry runs past its end."""
    with open(path, "rb") as f:
        log = f.read()
    if len(log) < SUPER.size:
        raise LogError("%s: %d bytes, too short for a dm-log-writes super "
                       "block" % (path, len(log)))
    magic, version, count, sectorsize = SUPER.unpack_from(log, 0)
    if magic != LOG_MAGIC:
        raise LogError("%s is not a dm-log-writes log (magic %#x)" %
                       (path, magic))
    if version != LOG_VERSION:
        raise LogError("%s: dm-log-writes log version %d, not %d" %
                       (path, version, LOG_VERSION))
    if sectorsize < 512 or sectorsize & (sectorsize - 1):
        raise LogError("%s: dm-log-writes log with sectors of %d bytes" %
                       (path, sectorsize))
    entries, pos = [], sectorsize
    for n in range(count):
        if pos + sectorsize > len(log):
            raise past_end(path, n, count, len(log))
        sector, nr, flags, data_len = HEADER.unpack_from(log, pos)
        pos += sectorsize
        length = nr * sectorsize
        if not flags & (MARK | DISCARD) and pos + length > len(log):
            raise past_end(path, n, count, len(log))
        if flags & MARK:
            # The mark's text follows the header, in the same sector.
            if HEADER.size + data_len > sectorsize:
                raise LogError("%s: entry %d of %d: a mark of %d bytes "
                               "runs past its sector" %
                               (path, n + 1, count, data_len))
            text = log[pos - sectorsize + HEADER.size:
                       pos - sectorsize + HEADER.size + data_len]
            entries.append(LogEntry(flags, sector, length,
                                    mark=text.decode("utf-8", "replace")))
            continue
        data = b""
        if not flags & DISCARD:
            data = log[pos:pos + length]
            pos += length
        entries.append(LogEntry(flags, sector * sectorsize, length, data))
    return entries


def past_end(path, n, count, size):
    return LogError("%s: entry %d of %d runs past the end of the log (%d "
                    "bytes)" % (path, n + 1, count, size))
