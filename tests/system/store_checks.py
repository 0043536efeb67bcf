"""The identities the runs write, the reference outputs of the tool built
for the host, and the checks of a store as the guest's CHECK step printed
it: the file system mounts; "-r" prints a whole report whose every field
comes from an identity that may be there; backup.bin is intact (magic,
lengths, CRC-32); the records restored from it obey the same rule; the
next "-w" and "-r" print exactly what the host's tool prints.
"""

import itertools
import os
import struct
import subprocess
import tempfile
import zlib

from guest import Fault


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
    store). `launcher`: the words that run a program of the build (an
    emulator in a cross build), none on the host."""

    def __init__(self, tool, launcher=()):
        self.tool = tool
        self.launcher = list(launcher)
        self._write = {}
        self._read = {}

    def _run(self, store, *args):
        env = dict(os.environ, NVRAM_STORE_DIR=store)
        return subprocess.run([*self.launcher, self.tool, *args], env=env,
                              check=True, capture_output=True,
                              text=True).stdout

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


def identities(numbers):
    """The ID_<n> assignments of a job for these identities."""
    return {"ID_%d" % n: identity(n) for n in numbers}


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
