#!/usr/bin/env python3
"""The device image on an AArch64 kernel: power cuts and every crash state.

Boots the image that build_image.sh made with qemu-system-aarch64 (the
virt machine, software emulation), the record store on a virtio disk that
holds an ext4 or an f2fs file system, and checks three things:

  cuts    A loop of "-w" runs with changing identities and of "-r" runs
          that restore deleted records is killed at random moments. After
          every cut the machine boots again and checks the store (see
          Store checks below), then goes on with the loop until the next cut.
  replay  Single runs are logged by a dm-log-writes target in the guest:
          "-w" on a populated store, "-w" on a fresh one, "-r" that
          restores a record, and a record closed through the NVRAM library
          with no backup after it (SCENARIOS). Here on the host the log is
          replayed onto the starting image: every prefix of it, and a
          seeded sample (or, with --exhaustive, all) of the states that a
          disk which reorders and tears the writes between two flushes may
          leave (the crash model, docs/system-test.md). Each state is
          checked in guests that stay up.
  control The log of the write on a populated store is replayed as a
          disk that ignores flushes would leave it: that must show a fault
          on every file system, or the test fails.

The disk is a raw file opened by qemu with cache=unsafe: every write that
the guest's kernel submitted and qemu completed is in the host's page
cache and survives the kill; what the guest had not yet written (its own
page cache, requests still queued) is lost. That is a disk whose volatile
cache never loses a completed write; disks that reorder or drop completed
writes before a flush are what the replay covers.

Store checks: the file system mounts; "-r" prints a whole report whose
every field (Wi-Fi address, Bluetooth address, product-information text,
information version) comes from an identity that may be there: the last
one acknowledged ("Write NVRAM Success" seen before the cut) or the one of
the run that the cut interrupted; backup.bin is intact (magic, lengths,
CRC-32); with the identity records deleted, "-r" restores them from it
under the same rule; the next "-w" prints exactly what the host build of
the tool prints for it, and "-r" then reports it exactly.

Exit status 0 when no fault was found; the report goes to stdout.
"""

import argparse
import collections
import hashlib
import itertools
import os
import queue
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from dataclasses import dataclass
from typing import Dict, NamedTuple, Optional, Set, Tuple

# -- settings --------------------------------------------------------------

DEFAULT_CUTS = 30  # random power cuts per file system
DEFAULT_LOOP_RUNS = 4  # writes in the loop that a cut interrupts
DEFAULT_DISK_MIB = 64  # the store's disk
# Replayed states beyond the prefixes, per scenario and file system: a
# seeded sample of the crash model's reordered and torn states.
DEFAULT_REORDERED = 40
DEFAULT_TORN = 20
DEFAULT_CONTROL_STATES = 40  # the most the lying-disk control tries
DEFAULT_JOBS = 2  # guests checking replayed states at once
JOB_DISK_BYTES = 1 << 20
LOG_DISK_BYTES = 256 << 20
# Timeouts, in seconds of the host's clock (the guest is emulated).
BOOT_TIMEOUT = 120  # a boot, up to its first run
RUN_TIMEOUT = 60  # one run of the tool, or powering off
LOG_RUN_TIMEOUT = 180  # a whole boot that logs a run
CHECK_TIMEOUT = 120  # the checks of one replayed state
CONSOLE_LINES_SHOWN = 60  # of a machine that showed a fault
# The share of cuts that fall while a write writes its records.
SHARE_OF_CUTS_IN_RECORDS = 0.7
# The runs that prepare the cuts' store and time the runs.
PREPARE_RUNS = ["w:1", "r:42", "w:2", "r:1,48"]
# The records that the loop's reads delete, in turn, before reading.
LOOP_DELETIONS = ["42", "1", "48", "1,42,48"]

# -- identities ------------------------------------------------------------

PRODUCT = "cadmira"


def identity(k):
    """The configuration string of identity k (k >= 1): every field differs
    from every other identity's, and fits the product's pattern."""
    b = k.to_bytes(4, "big")
    bt = "02:00:%02x:%02x:%02x:%02x" % tuple(b)
    wifi = "06:00:%02x:%02x:%02x:%02x" % tuple(b)
    flag = ("%08x-" % k) + ("%027x" % (k * 2654435761 % (1 << 100)))[-27:]
    key = ("%016x" % k) + ("%056x" % (k * 40503 + 11))[-56:]
    assert len(flag) == 36 and len(key) == 72
    return "CDM%012d,%06d,%s,%s,%s,%s" % (k, 100000 + k, bt, wifi, flag, key)


def wifi_address(k):
    """The Wi-Fi address of identity k, as its configuration string has
    it."""
    return identity(k).split(",")[3]


# The read report's lines, by the field of the identity each one shows.
REPORT_FIELDS = ["info", "ver", "info", "ver", "bt", "wifi", "info", "info"]
# The order in which a "-w" run writes its records.
WRITE_ORDER = ["wifi", "bt", "info", "ver"]


def same(identities):
    """Every field may come from any of these identities."""
    return {field: set(identities) for field in WRITE_ORDER}


class Reference:
    """What the host build of the tool prints: the exact output of "-w" for
    an identity, and of "-r" once it is stored (identity 0: a fresh
    store)."""

    def __init__(self, tool):
        self.tool = tool
        self._write = {}
        self._read = {}

    def _run(self, store, *args):
        env = dict(os.environ, NVRAM_STORE_DIR=store)
        return subprocess.run([self.tool, *args], env=env, check=True,
                              capture_output=True, text=True).stdout

    def _fill(self, k):
        with tempfile.TemporaryDirectory() as store:
            if k:
                self._write[k] = self._run(store, "-w", PRODUCT, identity(k))
            self._read[k] = self._run(store, "-r")

    def write(self, k):
        if k not in self._write:
            self._fill(k)
        return self._write[k]

    def read(self, k):
        if k not in self._read:
            self._fill(k)
        return self._read[k]

    def compose(self, fields):
        """The report of a store whose fields come from these identities."""
        lines = []
        for i, field in enumerate(REPORT_FIELDS):
            lines.append(self.read(fields[field]).split("\n")[i])
        ok = fields["info"] != 0 and fields["ver"] != 0
        lines.append("Read NVRAM Success" if ok else "Read NVRAM Failed")
        return "\n".join(lines) + "\n"

    def classify(self, report, candidates):
        """The identity of each field of `report`, or None when it is not a
        whole report made of the candidates' fields. `candidates` is a set
        of identities for every field, or a set for each field."""
        if not isinstance(candidates, dict):
            candidates = same(candidates)
        for combo in itertools.product(
                *(sorted(candidates[f]) for f in WRITE_ORDER)):
            fields = dict(zip(WRITE_ORDER, combo))
            if self.compose(fields) == report:
                return fields
        return None


# -- backup image ----------------------------------------------------------

def backup_problem(image):
    """Empty when `image` is a whole backup: magic, version, entry lengths
    and CRC-32 all hold; else what is wrong with it."""
    if len(image) < 16:
        return "backup.bin is %d bytes" % len(image)
    if image[:4] != b"NVBK":
        return "backup.bin has no magic"
    version, count = struct.unpack_from("<II", image, 4)
    if version != 1:
        return "backup.bin has version %d" % version
    pos = 12
    for _ in range(count):
        if pos + 8 > len(image) - 4:
            return "backup.bin ends inside its entries"
        _, size = struct.unpack_from("<II", image, pos)
        pos += 8 + size
    if pos != len(image) - 4:
        return "backup.bin's entries do not fill it"
    (crc,) = struct.unpack_from("<I", image, pos)
    if zlib.crc32(image[:pos]) & 0xFFFFFFFF != crc:
        return "backup.bin fails its checksum"
    return ""


# -- the virtual machine ---------------------------------------------------

class Vm:
    """One boot of the image; console lines are collected with the time
    they arrived."""

    def __init__(self, args, disks, tag):
        self.lines = []
        self.events = queue.Queue()
        cmd = [args.qemu, "-M", "virt", "-cpu", "cortex-a57", "-smp", "1",
               "-m", "256", "-display", "none", "-monitor", "none",
               "-serial", "stdio", "-no-reboot",
               "-kernel", os.path.join(args.image, "Image"),
               "-initrd", os.path.join(args.image, "initrd.gz"),
               "-append", "console=ttyAMA0 panic=-1 loglevel=4"]
        for serial, path in disks:
            cmd += ["-drive", "if=none,id=%s,file=%s,format=raw,cache=unsafe,discard=unmap"
                    % (serial, path),
                    "-device", "virtio-blk-device,drive=%s,serial=%s"
                    % (serial, serial)]
        self.tag = tag
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n").rstrip("\r")
            self.lines.append(line)
            self.events.put((time.monotonic(), line))
        self.events.put((time.monotonic(), None))

    def wait_for(self, prefix, timeout):
        """The arrival time of the next line starting with `prefix`."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Fault("%s: no %r within %d s" % (self.tag, prefix,
                                                        timeout), self)
            try:
                when, line = self.events.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise Fault("%s: the machine stopped before %r" %
                            (self.tag, prefix), self)
            if line.startswith(prefix):
                return when

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.reader.join()

    def finish(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Fault("%s: did not power off within %d s" %
                        (self.tag, timeout), self)
        self.reader.join()

    def transcript(self, first=0):
        """The outputs between "@@ run X" and "@@ end X", by X, and the
        other "@@ " lines in order, from line `first` on."""
        outputs, markers, current, body = {}, [], None, []
        for line in self.lines[first:]:
            if current is not None:
                if line == "@@ end " + current:
                    outputs[current] = "\n".join(body) + "\n" if body else ""
                    current = None
                else:
                    body.append(line)
                continue
            if line.startswith("@@ run "):
                current, body = line[len("@@ run "):], []
            elif line.startswith("@@ "):
                markers.append(line[3:])
        if current is not None:
            outputs[current] = None  # cut while it ran
        return outputs, markers


class Fault(Exception):
    def __init__(self, message, vm=None):
        super().__init__(message)
        self.vm = vm


def job_disk(work, job, name="job.img"):
    """Writes the job disk (the job's shell assignments, then zero bytes)
    in `work` under `name`; its path."""
    path = os.path.join(work, name)
    text = "".join("%s=%s\n" % (k, shell_quote(v)) for k, v in job.items())
    data = text.encode()
    assert len(data) < JOB_DISK_BYTES
    with open(path, "wb") as f:
        f.write(data + b"\0" * (JOB_DISK_BYTES - len(data)))
    return path


def identities(numbers):
    """The ID_<n> assignments of a job for these identities."""
    return {"ID_%d" % n: identity(n) for n in numbers}


def shell_quote(value):
    return "'" + str(value).replace("'", "'\\''") + "'"


def new_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def mkfs(fs, path, size):
    new_file(path, size)
    if fs == "ext4":
        cmd = ["mkfs.ext4", "-q", "-F", "-b", "4096", path]
    else:
        cmd = ["mkfs.f2fs", "-q", "-f", path]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


# -- store checks ----------------------------------------------------------

def describe(candidates):
    if not isinstance(candidates, dict):
        return str(sorted(candidates))
    return ", ".join("%s %s" % (f, sorted(candidates[f])) for f in WRITE_ORDER)


class StoreCheck:
    """Checks what the guest's CHECK step printed."""

    def __init__(self, ref):
        self.ref = ref

    def check(self, vm, outputs, markers, candidates, next_id,
              backup_needed, backup_candidates=None):
        """The fields of the store as read, or raises Fault. The records
        restored from the backup are held to `backup_candidates`, by default
        the same as the records."""
        if backup_candidates is None:
            backup_candidates = candidates
        def fail(what):
            raise Fault("%s: %s" % (vm.tag, what), vm)

        if "mounted" not in markers:
            fail("the file system did not mount")
        errors = [m for m in markers if m.startswith("error")]
        if errors:
            fail("the guest reported: %s" % "; ".join(errors))
        report = outputs.get("check-read")
        if report is None:
            fail("no read report")
        fields = self.ref.classify(report, candidates)
        if fields is None:
            fail("the read report is not made of identities %s:\n%s" %
                 (describe(candidates), report))
        backup = [m for m in markers if m.startswith("backup ")]
        if not backup:
            fail("no backup line")
        if backup[0] == "backup missing":
            if backup_needed:
                fail("backup.bin is missing")
        else:
            problem = backup_problem(bytes.fromhex(backup[0][len("backup "):]))
            if problem:
                fail(problem)
        restored = outputs.get("restore-read")
        if restored is None or \
                self.ref.classify(restored, backup_candidates) is None:
            fail("the records restored from the backup are not made of "
                 "identities %s:\n%s" % (describe(backup_candidates),
                                         restored))
        if next_id is not None:
            if outputs.get("next-write") != self.ref.write(next_id):
                fail("the next write printed:\n%s\nnot:\n%s" %
                     (outputs.get("next-write"), self.ref.write(next_id)))
            if outputs.get("next-read") != self.ref.read(next_id):
                fail("the read after the next write printed:\n%s" %
                     outputs.get("next-read"))
        return fields


# -- random power cuts -----------------------------------------------------

class Timing(NamedTuple):
    """How long the prepare boot's runs took, in seconds from their start."""
    records_from: float  # a write's first record write, from its start
    write: float  # a whole "-w" run
    read: float  # a whole "-r" run that restores two records


class Outcome(NamedTuple):
    """What one boot's loop did before the cut."""
    durable: int  # the last identity whose write was acknowledged
    inflight: Optional[int]  # the identity of the write the cut interrupted
    where: str  # where the cut landed


class Cuts:
    def __init__(self, args, ref, fs, work):
        self.args, self.ref, self.fs, self.work = args, ref, fs, work
        self.checker = StoreCheck(ref)
        self.landed = collections.Counter()
        self.boots = 0
        self.data = os.path.join(self.work, "data.img")

    def boot(self, job):
        self.boots += 1
        return Vm(self.args, [("job", job_disk(self.work, job)),
                              ("data", self.data)],
                  "%s boot %d" % (self.fs, self.boots))

    def run(self, count, rng):
        """Prepares the store, then `count` boots that each check the store
        the cut before left and are cut in turn, and a last boot that only
        checks."""
        mkfs(self.fs, self.data, self.args.disk_mib << 20)
        timing = self.prepare()
        candidates, previous, next_id = {2}, None, 3
        for c in range(count + 1):
            words = self.loop_words(next_id + 1) if c < count else []
            vm = self.boot(dict(JOB="cycle", FS=self.fs, CHECK=1,
                                NEXT=next_id, RUNS=" ".join(words),
                                **identities(
                                    [next_id] + list(range(
                                        next_id + 1,
                                        next_id + 1 + self.args.loop_runs)))))
            if c < count:
                vm.wait_for("@@ loop", BOOT_TIMEOUT)
                time.sleep(self.cut_delay(rng, timing))
                vm.kill()
            else:
                vm.finish(BOOT_TIMEOUT)
            outputs, markers = vm.transcript()
            fields = self.checker.check(vm, outputs, markers, candidates,
                                        next_id, backup_needed=True)
            if previous is not None:
                self.record_landing(vm, fields, previous)
            previous = self.follow(vm, outputs, words, next_id)
            candidates = {previous.durable}
            if previous.inflight:
                candidates.add(previous.inflight)
            next_id = (previous.inflight or previous.durable) + 1

    def prepare(self):
        """Stores identity 1 then 2, and measures how long runs take."""
        vm = self.boot(dict(JOB="prepare", FS=self.fs,
                            RUNS=" ".join(PREPARE_RUNS),
                            **identities([1, 2])))
        took = {}
        for label in PREPARE_RUNS:
            start = vm.wait_for("@@ run " + label, BOOT_TIMEOUT)
            if label == "w:2":
                # The Wi-Fi address's echo comes just before the first
                # record write: the records are written from then on.
                records_from = vm.wait_for(wifi_address(2), RUN_TIMEOUT) - start
            took[label] = vm.wait_for("@@ end " + label, RUN_TIMEOUT) - start
        vm.finish(RUN_TIMEOUT)
        outputs, _ = vm.transcript()
        if outputs.get("w:2") != self.ref.write(2):
            raise Fault("%s: the first writes failed:\n%s" %
                        (vm.tag, outputs.get("w:2")), vm)
        return Timing(records_from, took["w:2"], took["r:1,48"])

    def loop_words(self, first):
        """The loop a boot runs until the cut: writes of identities `first`
        on, each followed by a read that restores deleted records."""
        words = []
        for i in range(self.args.loop_runs):
            words.append("w:%d" % (first + i))
            words.append("r:" + LOOP_DELETIONS[i % len(LOOP_DELETIONS)])
        return words

    @staticmethod
    def cut_delay(rng, timing):
        """Seconds from the loop's start to the cut: most cuts fall while
        the loop's first write writes its records, the others anywhere in
        its first two writes and reads."""
        if rng.random() < SHARE_OF_CUTS_IN_RECORDS:
            return rng.uniform(timing.records_from, timing.write)
        return rng.uniform(0, 2 * (timing.write + timing.read))

    def follow(self, vm, outputs, words, durable):
        """Checks the outputs of the loop's runs before the cut, and what
        the cut interrupted."""
        for word in words:
            if word not in outputs:
                break
            out = outputs[word]
            if word.startswith("w:"):
                n = int(word[2:])
                if out is None:
                    return Outcome(durable, n, "write")
                if out != self.ref.write(n):
                    raise Fault("%s: %s printed:\n%s" % (vm.tag, word, out), vm)
                durable = n
            else:
                if out is None:
                    return Outcome(durable, None, "read that restores records")
                if self.ref.classify(out, {durable}) is None:
                    raise Fault("%s: %s printed:\n%s" % (vm.tag, word, out), vm)
        # A run's "@@ run" line may still be on its way out of the guest's
        # console when the cut comes: the next write counts as interrupted,
        # though its marker was not seen.
        unseen = [w for w in words if w not in outputs]
        if unseen and unseen[0].startswith("w:"):
            return Outcome(durable, int(unseen[0][2:]), "between runs")
        return Outcome(durable, None, "between runs")

    def record_landing(self, vm, fields, previous):
        """Counts where a cut landed: for a write, how many of its record
        writes the store kept (always a prefix of the write order)."""
        inflight, where = previous.inflight, previous.where
        done = [fields[f] == inflight for f in WRITE_ORDER]
        if not inflight or (where != "write" and not any(done)):
            self.landed[where] += 1
            return
        completed = done.index(False) if False in done else len(WRITE_ORDER)
        if any(done[completed:]):
            raise Fault("%s: record writes of identity %d survived out of "
                        "order: %s" % (vm.tag, inflight, fields), vm)
        self.landed["write, %d of %d record writes kept" %
                    (completed, len(WRITE_ORDER))] += 1


# -- every flush point -----------------------------------------------------

LOG_MAGIC = 0x6A736677736872
LOG_VERSION = 1
# The flags of a log entry.
FLUSH, FUA, DISCARD, MARK = 1, 2, 4, 8
ACKED = "acked"  # the mark the guest logs after a run that reported success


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
        raise Fault("%s is not a dm-log-writes log" % path)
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


class Scenario(NamedTuple):
    """A logged run and what each field of the store may hold in the
    states its log leaves, before the run's acknowledgement and from it on.
    The backup's fields (the records restored from it) are held to
    `backup_before`/`backup_after`, or to the same as the records when
    those are None."""
    name: str
    prepare: Optional[str]  # runs that make the starting image; None: fresh
    logged: str  # the logged run
    before: Dict[str, Set[int]]
    after: Dict[str, Set[int]]
    backup_before: Optional[Dict[str, Set[int]]] = None
    backup_after: Optional[Dict[str, Set[int]]] = None

    def allowed(self, acked):
        """The records' and the backup's candidates in a state."""
        if acked:
            return self.after, self.backup_after or self.after
        return self.before, self.backup_before or self.before


SCENARIOS = [
    Scenario("write on a populated store", "w:1", "w:2",
             same({1, 2}), same({2})),
    Scenario("write on a fresh store", None, "w:2", same({0, 2}), same({2})),
    Scenario("read that restores a record", "w:1 d:42", "r:42",
             same({1}), same({1})),
    # A record closed with no backup after it, as other device software
    # may: from the close on, the record holds the new address, and the
    # backup still the old one.
    Scenario("record closed without a backup", "w:1", "c:" + wifi_address(2),
             dict(same({1}), wifi={1, 2}), dict(same({1}), wifi={2}),
             same({1}), same({1})),
]

# The identities a replay job knows, and the one each state's check writes.
# The identities a replay job knows, and the one each state's check writes.
REPLAY_IDS = [1, 2, 3]
STATE_NEXT_ID = 3
# The scenario whose log the lying-disk control replays.
CONTROL_SCENARIO = "write on a populated store"


# -- the crash model -------------------------------------------------------
#
# A disk with a volatile cache keeps, at a cut, every write made durable
# before it, and any subset of the writes it had completed since (docs/
# system-test.md states the model). dm-log-writes logs writes in the order
# they completed: a plain write when a flush makes it durable, just before
# that flush; a FUA write or a mark as soon as it completes. So the log
# falls into epochs, each ended by a flush entry.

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


class Window(NamedTuple):
    """The cuts that fall in one stretch of the log: the entries every one
    of them keeps, the entries each may or may not keep, and whether the
    logged run was acknowledged before them. Entries are log indices."""
    durable: Tuple[int, ...]
    volatile: Tuple[int, ...]
    acked: bool


STATE_KINDS = ["prefix", "reordered", "torn"]


class State(NamedTuple):
    """A disk a cut may leave: the starting image with these log entries
    applied in log order, the entry `torn` (if any) with only its first
    `torn_sectors` sectors."""
    kind: str  # "prefix", "reordered" or "torn"
    entries: Tuple[int, ...]
    acked: bool
    what: str
    torn: Optional[int] = None
    torn_sectors: int = 0


def changes_disk(entry):
    return not entry.is_mark and (entry.is_discard or bool(entry.data))


def windows(entries, honour_flushes=True):
    """The windows of a log. A flush entry ends an epoch: what the epoch
    wrote becomes durable, and its own data, if any, is the next epoch's.
    A FUA write is durable from its entry on; a cut before it may have kept
    it or not, with any of the epoch's writes logged before it. The
    "acked" mark divides the window it falls in. A disk that ignores
    flushes and FUA has one epoch: nothing is ever durable."""
    found, durable, volatile, acked = [], [], [], False

    def close(in_flight=()):
        found.append(Window(tuple(durable), tuple(volatile) + in_flight,
                            acked))

    for i, entry in enumerate(entries):
        if entry.is_mark:
            if entry.mark == ACKED and not acked:
                close()
                acked = True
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


def crash_states(entries, windows_found, rng, within_blocks=False):
    """The reordered and the torn states of these windows; `within_blocks`:
    writes torn inside a 4 KiB block too."""
    reordered, torn = [], []
    for w, window in enumerate(windows_found):
        rule = " (after the acknowledgement)" if window.acked else ""
        for kept in subsets(window.volatile, rng):
            reordered.append(State(
                "reordered", tuple(sorted(window.durable + kept)),
                window.acked, "window %d, %d of %d volatile entries kept%s" %
                (w + 1, len(kept), len(window.volatile), rule)))
        for at, i in enumerate(window.volatile):
            entry = entries[i]
            if entry.is_discard or entry.length <= SECTOR:
                continue
            bases = {"the entries before it": window.volatile[:at],
                     "every other entry": window.volatile[:at] +
                     window.volatile[at + 1:]}
            for sectors in torn_lengths(entry.length // SECTOR, rng,
                                        within_blocks):
                for name, kept in bases.items():
                    torn.append(State(
                        "torn", tuple(sorted(window.durable + kept + (i,))),
                        window.acked, "window %d, entry %d torn after %d of "
                        "%d sectors, with %s of the window%s" %
                        (w + 1, i + 1, sectors, entry.length // SECTOR, name,
                         rule), torn=i, torn_sectors=sectors))
    return reordered, torn


def prefix_states(entries):
    """The states of a disk that keeps its writes in order: the starting
    image, then the state after each entry that changed the disk."""
    ack_at = max(i for i, e in enumerate(entries)
                 if e.is_mark and e.mark == ACKED)
    states = [State("prefix", (), False,
                    "state after entry 0 of %d" % len(entries))]
    applied = []
    for i, entry in enumerate(entries):
        if not changes_disk(entry):
            continue
        applied.append(i)
        acked = i >= ack_at
        states.append(State(
            "prefix", tuple(applied), acked, "state after entry %d of %d%s" %
            (i + 1, len(entries),
             " (after the acknowledgement)" if acked else "")))
    return states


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
            length = entry.length
            if i == state.torn:
                length = state.torn_sectors * SECTOR
            data = bytes(length) if entry.is_discard else entry.data[:length]
            at = place(entry.offset)
            image[at:at + length] = data

    def digest(self, state):
        image = bytearray(self.compact)
        self._write(image, state, lambda o: self.slot[o // SECTOR] * SECTOR)
        return hashlib.blake2b(image, digest_size=16).digest()

    def image(self, state):
        image = bytearray(self.start)
        self._write(image, state, lambda o: o)
        return image


class Tally:
    """States by kind: how many the model gave, how many of them were
    distinct (the others have a disk image already taken under the same or
    a stricter rule), and how many were checked."""

    def __init__(self):
        self.given = collections.Counter()
        self.distinct = collections.Counter()
        self.checked = collections.Counter()
        self.seen = {}  # digest: whether it was taken after the ack

    def keep_distinct(self, states, disk):
        kept = []
        for state in states:
            self.given[state.kind] += 1
            digest = disk.digest(state)
            if digest in self.seen and (self.seen[digest] or not state.acked):
                continue
            self.seen[digest] = self.seen.get(digest, False) or state.acked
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


def list_states(fs, scenario, disk, states):
    """Prints one line for each state: its kind, the rule it is held to,
    the digest of its disk image, and what it is."""
    for state in states:
        print("%s: %s: %s %s %s %s" %
              (fs, scenario.name, state.kind,
               "acked" if state.acked else "before",
               disk.digest(state).hex(), state.what))


class Replay:
    def __init__(self, args, ref, fs, work, rng):
        self.args, self.ref, self.fs, self.work = args, ref, fs, work
        self.rng = rng
        self.checker = StoreCheck(ref)
        self.tally = Tally()
        # With --keep-going: by kind of state, how many showed a fault, and
        # the first fault.
        self.faulty = {}
        self.size = args.disk_mib << 20
        self.log = None  # the entries and the starting image, once logged

    def vm(self, job, disks, tag, job_name="job.img"):
        return Vm(self.args,
                  [("job", job_disk(self.work, job, job_name))] + disks,
                  "%s %s" % (self.fs, tag))

    def run(self, scenario):
        """Logs the scenario's run (or, with --from-logs, reads its saved
        log) and checks the states of its log: every prefix, and the
        reordered and torn states of the sample (or all of them with
        --exhaustive). With --dry-run it lists them instead."""
        if self.args.from_logs:
            entries, start_image = load_log(self.args.from_logs, self.fs,
                                            scenario)
        else:
            entries, start_image = self.log_scenario(scenario)
        self.log = (entries, start_image)
        disk = Disk(start_image, entries)
        within_blocks = (self.args.torn_within_blocks or
                         self.fs in TORN_WITHIN_BLOCKS_FS)
        reordered, torn = crash_states(entries, windows(entries), self.rng,
                                       within_blocks)
        prefixes = self.tally.keep_distinct(prefix_states(entries), disk)
        reordered = self.tally.keep_distinct(reordered, disk)
        torn = self.tally.keep_distinct(torn, disk)
        if not self.args.exhaustive:
            reordered = self.sample(reordered, self.args.reordered)
            torn = self.sample(torn, self.args.torn)
        states = prefixes + reordered + torn
        self.tally.checked.update(state.kind for state in states)
        if self.args.dry_run:
            list_states(self.fs, scenario, disk, states)
        else:
            self.check_all(scenario, disk, states)
        return len(entries)

    def log_scenario(self, scenario):
        """Logs the scenario's run on its starting image and checks the log
        against the logged disk; the log's entries and the starting image.
        With --keep-logs, saves both (save_log)."""
        start = self.starting_image(scenario)
        logged = os.path.join(self.work, "logged.img")
        shutil.copyfile(start, logged)
        entries = self.log_run(scenario, logged)
        with open(start, "rb") as f:
            start_image = f.read()
        self.verify_log(scenario, entries, start_image, logged)
        if self.args.keep_logs:
            save_log(self.args.keep_logs, self.fs, scenario,
                     os.path.join(self.work, "log.img"), start)
        return entries, start_image

    def check_all(self, scenario, disk, states):
        """Checks the states in --jobs guests that stay up, each taking the
        next state when it is free; raises the first Fault found."""
        pending = queue.Queue()
        for state in states:
            pending.put(state)
        failures = []

        def work(checker):
            while not failures:
                try:
                    state = pending.get_nowait()
                except queue.Empty:
                    return
                try:
                    checker.check(disk.image(state), state.acked,
                                  "%s state, %s" % (state.kind, state.what))
                except Fault as fault:
                    if not self.args.keep_going:
                        failures.append(fault)
                    else:
                        self.faulty.setdefault(state.kind, [0, fault])[0] += 1
                    if checker.vm.proc.poll() is not None:
                        return
                except Exception as failure:  # handed to the main thread
                    failures.append(failure)

        checkers = [StateChecker(self, scenario, "replay %d" % (k + 1))
                    for k in range(max(1, min(self.args.jobs, len(states))))]
        try:
            threads = [threading.Thread(target=work, args=(c,))
                       for c in checkers]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        finally:
            for checker in checkers:
                checker.close(clean=not failures)
        if failures:
            raise failures[0]

    def sample(self, states, count):
        if len(states) <= count:
            return states
        picked = sorted(self.rng.sample(range(len(states)), count))
        return [states[i] for i in picked]

    def control_states(self):
        """The states of the lying-disk control: the log replayed as a disk
        that ignores every flush and FUA would leave it after the
        acknowledgement. Each entry left out, latest first, then random
        subsets."""
        entries, _ = self.log
        window = windows(entries, honour_flushes=False)[-1]
        volatile = window.volatile
        kept = [volatile[:i] + volatile[i + 1:]
                for i in reversed(range(len(volatile)))]
        kept += [tuple(v for v in volatile if self.rng.random() < 0.5)
                 for _ in range(RANDOM_SUBSETS)]
        kept = kept[:self.args.control_states]
        return [State("control", subset, True,
                      "lying-disk control, %d of %d entries kept" %
                      (len(subset), len(volatile))) for subset in kept]

    def control(self, scenario):
        """Checks the states of the lying-disk control (control_states):
        some state must show a fault; the first fault ends it. The number
        of the state and what it found, or raises Fault. With --dry-run it
        lists the states instead, and returns (0, "")."""
        entries, start_image = self.log
        states = self.control_states()
        disk = Disk(start_image, entries)
        if self.args.dry_run:
            list_states(self.fs, scenario, disk, states)
            return 0, ""
        checker = StateChecker(self, scenario, "lying-disk control")
        try:
            for n, state in enumerate(states):
                try:
                    checker.check(disk.image(state), True, state.what)
                except Fault as fault:
                    return n + 1, str(fault).split("\n")[0]
        finally:
            checker.close(clean=False)
        raise Fault("%s %s: the lying-disk control found no fault in %d "
                    "states" % (self.fs, scenario.name, len(states)))

    def starting_image(self, scenario):
        """The disk before the logged run: a fresh file system, on which
        the scenario's prepare runs ran."""
        start = os.path.join(self.work, "start.img")
        mkfs(self.fs, start, self.size)
        if scenario.prepare:
            vm = self.vm(dict(JOB="prepare", FS=self.fs,
                              RUNS=scenario.prepare, **identities(REPLAY_IDS)),
                         [("data", start)], scenario.name + ", prepare")
            vm.finish(BOOT_TIMEOUT)
            if "finished" not in vm.transcript()[1]:
                raise Fault("%s: prepare did not finish" % vm.tag, vm)
        return start

    def log_run(self, scenario, data):
        """Runs the scenario's logged run on `data` under dm-log-writes; the
        log's entries."""
        log = os.path.join(self.work, "log.img")
        new_file(log, LOG_DISK_BYTES)
        vm = self.vm(dict(JOB="log", FS=self.fs, RUNS=scenario.logged,
                          **identities(REPLAY_IDS)),
                     [("data", data), ("log", log)],
                     scenario.name + ", logged run")
        vm.finish(LOG_RUN_TIMEOUT)
        _, markers = vm.transcript()
        if any(m.startswith("error") for m in markers) or \
                "finished" not in markers:
            raise Fault("%s: the logged run failed" % vm.tag, vm)
        entries = read_log(log)
        if not any(e.is_mark and e.mark == ACKED for e in entries):
            raise Fault("%s: the logged run was not acknowledged" % vm.tag, vm)
        return entries

    def verify_log(self, scenario, entries, start_image, logged):
        """The whole log replayed onto the starting image must give the
        logged disk as it ended."""
        image = bytearray(start_image)
        for entry in entries:
            entry.apply(image)
        with open(logged, "rb") as f:
            if f.read() != bytes(image):
                raise Fault("%s %s, logged run: replaying the whole log does "
                            "not give the logged disk" % (self.fs,
                                                          scenario.name))


class StateChecker:
    """One guest that stays up and checks each state written onto its data
    disk, until close()."""

    def __init__(self, replay, scenario, role="replay"):
        self.replay, self.scenario = replay, scenario
        handle, self.path = tempfile.mkstemp(
            prefix="nvram-system-check-", suffix=".img",
            dir=replay.args.scratch)
        os.close(handle)
        new_file(self.path, replay.size)
        self.vm = replay.vm(dict(JOB="replay", FS=replay.fs,
                                 NEXT=STATE_NEXT_ID,
                                 **identities(REPLAY_IDS)),
                            [("data", self.path)],
                            "%s, %s" % (scenario.name, role),
                            job_name=os.path.basename(self.path) + ".job")
        self.job_path = os.path.join(replay.work,
                                     os.path.basename(self.path) + ".job")

    def check(self, image, acked, what):
        """Writes `image` on the guest's disk and checks it, held to the
        scenario's rule before or after the acknowledgement."""
        vm, scenario = self.vm, self.scenario
        with open(self.path, "r+b") as f:
            f.write(image)
        vm.wait_for("@@ ready", RUN_TIMEOUT)
        first = len(vm.lines)
        vm.send("check")
        vm.wait_for("@@ checked", CHECK_TIMEOUT)
        vm.tag = "%s %s, %s" % (self.replay.fs, scenario.name, what)
        outputs, markers = vm.transcript(first)
        records, backup = scenario.allowed(acked)
        self.replay.checker.check(
            vm, outputs, markers, records, STATE_NEXT_ID,
            backup_needed=scenario.prepare is not None or acked,
            backup_candidates=backup)

    def close(self, clean):
        """Powers the guest off (`clean`: asks it to, else kills it) and
        removes its disk."""
        try:
            if clean:
                self.vm.wait_for("@@ ready", RUN_TIMEOUT)
                self.vm.send("done")
                self.vm.finish(RUN_TIMEOUT)
        finally:
            if self.vm.proc.poll() is None:
                self.vm.kill()
            os.unlink(self.path)
            os.unlink(self.job_path)
# -- main ------------------------------------------------------------------

def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--image",
                        help="directory with Image and initrd.gz")
    parser.add_argument("--host-tool",
                        help="the tool built for this host, for reference "
                             "outputs")
    parser.add_argument("--work")
    parser.add_argument("--scratch", default=None,
                        help="where replayed states go (default: /dev/shm "
                             "when it exists, else --work)")
    parser.add_argument("--fs", default="ext4,f2fs")
    parser.add_argument("--cuts", type=int, default=DEFAULT_CUTS,
                        help="random power cuts per file system (default "
                             "%(default)s)")
    parser.add_argument("--loop-runs", type=int, default=DEFAULT_LOOP_RUNS,
                        help="writes in each loop that a cut interrupts")
    parser.add_argument("--no-replay", action="store_true")
    parser.add_argument("--no-cuts", action="store_true")
    parser.add_argument("--scenario", action="append", default=None,
                        help="replay only the scenarios whose name holds "
                             "this text (repeatable)")
    parser.add_argument("--reordered", type=int, default=DEFAULT_REORDERED,
                        help="reordered states sampled per scenario and "
                             "file system (default %(default)s)")
    parser.add_argument("--torn", type=int, default=DEFAULT_TORN,
                        help="torn states sampled per scenario and file "
                             "system (default %(default)s)")
    parser.add_argument("--exhaustive", action="store_true",
                        help="every reordered and torn state of the model "
                             "instead of a sample")
    parser.add_argument("--torn-within-blocks", action="store_true",
                        help="tear writes inside a 4 KiB block on every "
                             "file system (by default only on %s; ext4 "
                             "does not survive all of these)" %
                             ", ".join(TORN_WITHIN_BLOCKS_FS))
    parser.add_argument("--keep-going", action="store_true",
                        help="check every state of a scenario even after a "
                             "fault, and count the faulty states by kind")
    parser.add_argument("--no-control", action="store_true",
                        help="skip the lying-disk control")
    parser.add_argument("--control-states", type=int,
                        default=DEFAULT_CONTROL_STATES,
                        help="states the lying-disk control may try "
                             "(default %(default)s)")
    parser.add_argument("--jobs", type=int,
                        default=min(DEFAULT_JOBS, os.cpu_count() or 1),
                        help="guests that check replayed states at once "
                             "(default: %d, or fewer processors)" %
                             DEFAULT_JOBS)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--disk-mib", type=int, default=DEFAULT_DISK_MIB)
    parser.add_argument("--qemu", default="qemu-system-aarch64")
    parser.add_argument("--dry-run", action="store_true",
                        help="list the states that the replay would check "
                             "(kind, rule, digest of the disk image, what "
                             "it is) instead of checking them; no cuts")
    parser.add_argument("--keep-logs", metavar="DIR",
                        help="save each scenario's log and starting image "
                             "under DIR/FS/")
    parser.add_argument("--from-logs", metavar="DIR",
                        help="take the logs that --keep-logs saved in DIR "
                             "instead of logging runs; with --dry-run, "
                             "needs no machine")
    args = parser.parse_args()
    if args.from_logs and not args.dry_run:
        parser.error("--from-logs needs --dry-run")
    if not args.from_logs:
        for name in ("image", "host_tool", "work"):
            if getattr(args, name) is None:
                parser.error("--%s is needed" % name.replace("_", "-"))
    if args.dry_run:
        args.no_cuts = True
    if args.scratch is None:
        args.scratch = "/dev/shm" if os.path.isdir("/dev/shm") else args.work
    return args


def run_cuts(args, ref, fs, work, rng):
    began = time.monotonic()
    cuts = Cuts(args, ref, fs, work)
    cuts.run(args.cuts, rng)
    print("%s: %d random power cuts, %d boots, %.0f s; where they landed:" %
          (fs, args.cuts, cuts.boots, time.monotonic() - began))
    for where, n in sorted(cuts.landed.items()):
        print("  %-36s %d" % (where, n))


def run_replays(args, ref, fs, work):
    """Replays the chosen scenarios, then the lying-disk control on the log
    of CONTROL_SCENARIO (when it was chosen and the control is on); the
    number of faulty states that --keep-going let pass."""
    faulty = 0
    for scenario in SCENARIOS:
        if args.scenario and not any(t in scenario.name
                                     for t in args.scenario):
            continue
        began = time.monotonic()
        # A generator of its own, so that a scenario's states follow from
        # the seed whatever else runs.
        replay = Replay(args, ref, fs, work, random.Random(
            "%d %s %s" % (args.seed, fs, scenario.name)))
        entries = replay.run(scenario)
        tally = replay.tally
        took = "" if args.dry_run else ", %.0f s" % (time.monotonic() - began)
        print("%s: %s: %d log entries, %d windows; states checked of "
              "distinct of given: %s; %d checked%s" %
              (fs, scenario.name, entries, len(windows(replay.log[0])),
               ", ".join("%s %d of %d of %d" % (
                   kind, tally.checked[kind], tally.distinct[kind],
                   tally.given[kind]) for kind in STATE_KINDS),
               sum(tally.checked.values()), took))
        for kind, (count, fault) in sorted(replay.faulty.items()):
            print("%s: %s: %d %s states with a fault; the first:" %
                  (fs, scenario.name, count, kind))
            report_fault(fault)
            faulty += count
        if scenario.name == CONTROL_SCENARIO and not args.no_control:
            began = time.monotonic()
            states, found = replay.control(scenario)
            if args.dry_run:
                continue
            print("%s: lying-disk control: a fault, as it must, in state %d "
                  "(%.0f s): %s" % (fs, states, time.monotonic() - began,
                                    found))
    return faulty


def report_fault(fault):
    print("FAULT: %s" % fault)
    if fault.vm is not None:
        print("  console of the machine:")
        for line in fault.vm.lines[-CONSOLE_LINES_SHOWN:]:
            print("  | " + line)


def main():
    args = parse_args()
    if args.seed is None:
        args.seed = random.randrange(1 << 32)
    seed = args.seed
    rng = random.Random(seed)
    if args.from_logs:
        ref, kernel = None, "none (the logs saved in %s)" % args.from_logs
    else:
        os.makedirs(args.work, exist_ok=True)
        ref = Reference(os.path.abspath(args.host_tool))
        with open(os.path.join(args.image, "kernel-version")) as f:
            kernel = f.read().strip()
    print("system test: seed %d, kernel %s" % (seed, kernel))
    faults = 0
    for fs in args.fs.split(","):
        work = None
        if args.work:
            work = os.path.join(args.work, fs)
            os.makedirs(work, exist_ok=True)
        try:
            if not args.no_cuts:
                run_cuts(args, ref, fs, work, rng)
            if not args.no_replay:
                faults += run_replays(args, ref, fs, work)
        except Fault as fault:
            faults += 1
            report_fault(fault)
    print("system test: faults found: %d" % faults)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
