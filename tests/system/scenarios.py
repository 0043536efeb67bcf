"""The logged runs of the replay, and what each field of the store may hold
in the states each one's log leaves: before the first acknowledgement (an
"acked" mark, after each logged run that reported success), between two
of them, and from the last on. docs/system-test.md has them as a table.

Beside them, what a scenario's runs are made of: the job grammar (the
words of `prepare` and `logged`, parse_runs), the line by which a run
reports success (ACK_PATTERNS) and the records' numbers and files
(RECORDS). The guest's /init (guest_init.sh) keeps its own shell copy of
these, and test_scenarios.py holds the two to agree; host_runs.py runs
the words on the host from here.
"""

import fnmatch
import string
from typing import Dict, NamedTuple, Optional, Set, Tuple

from recovered_stores import rule_is_stricter
from store_checks import same, wifi_address

# The records of the store, by the device's number for each (its LID,
# platform/include/nvram_lids.h): the Bluetooth record holds an identity's
# Bluetooth address, the Wi-Fi record its Wi-Fi address, the
# product-information record the rest (serial number, information
# version, flag, key); custom1 holds none of it.
RECORDS = {1: "Bluetooth", 42: "Wi-Fi", 48: "product information",
           62: "custom1"}
# The records of an identity: those the CHECK step deletes and has
# restored from the backup.
IDENTITY_LIDS = (1, 42, 48)
# The store's directory on the data disk (/data/nvram in the guest), and
# the backup's file in it.
STORE_DIR = "nvram"
BACKUP_FILE = "backup.bin"


def record_file(lid):
    """The name of a record's file in the store: its LID in decimal."""
    return "%d.bin" % lid


# The job grammar. A scenario's runs (`prepare`, `logged`) are words
# split by spaces, each a kind, a colon and its argument:
#   w:N     writes identity N (store_checks.identity; ID_N in the guest's
#           job) with "nvram_helper -w cadmira";
#   r:LIDS  deletes the files of the records LIDS (comma-separated LIDs of
#           RECORDS), made durable, then reads with "nvram_helper -r",
#           which restores them from the backup;
#   d:LIDS  only deletes them, made durable: no program runs;
#   c:MAC   stores the Wi-Fi address MAC in the Wi-Fi record with
#           close_record, through the NVRAM library alone, with no backup
#           after it.
# Every run but d:'s is acknowledged in a logged run: an "acked" mark
# follows it when its last line of output matches one of ACK_PATTERNS
# (shell patterns, as guest_init.sh's run_logged has them).
RUN_KINDS = ("w", "r", "d", "c")
ACK_PATTERNS = ("*Write NVRAM Success", "Read NVRAM Success", "closed")


class Run(NamedTuple):
    """One word of a scenario's runs: its kind, and its argument as the
    kind takes it (an identity, LIDs, an address)."""
    word: str
    kind: str
    identity: Optional[int] = None
    lids: Tuple[int, ...] = ()
    address: Optional[str] = None

    @property
    def acknowledged(self):
        """Whether a logged run of this word is followed by an "acked"
        mark when it reports success: every kind but d:."""
        return self.kind != "d"


def parse_run(word):
    """The Run of one word, or ValueError."""
    kind, colon, arg = word.partition(":")
    if not colon or kind not in RUN_KINDS:
        raise ValueError("not a run: %r (kinds: %s)" %
                         (word, ", ".join(k + ":" for k in RUN_KINDS)))
    if kind == "w":
        if not arg.isdigit() or int(arg) < 1:
            raise ValueError("%r: an identity is a number from 1" % word)
        return Run(word, kind, identity=int(arg))
    if kind == "c":
        parts = arg.split(":")
        if len(parts) != 6 or not all(
                len(p) == 2 and all(c in string.hexdigits for c in p)
                for p in parts):
            raise ValueError("%r: not an address aa:bb:cc:dd:ee:ff" % word)
        return Run(word, kind, address=arg)
    if not all(lid.isdigit() for lid in arg.split(",")):
        raise ValueError("%r: LIDs are comma-separated numbers" % word)
    lids = tuple(int(lid) for lid in arg.split(","))
    unknown = [lid for lid in lids if lid not in RECORDS]
    if unknown:
        raise ValueError("%r: no record has the LID %d" % (word, unknown[0]))
    return Run(word, kind, lids=lids)


def parse_runs(text):
    """The Runs of a scenario's words (`prepare` or `logged`; None: no
    runs), or ValueError."""
    return [parse_run(word) for word in (text or "").split()]


def reports_success(output):
    """Whether a run that printed `output` reported success: its last
    line matches one of ACK_PATTERNS."""
    lines = output.splitlines()
    return bool(lines) and any(fnmatch.fnmatchcase(lines[-1], pattern)
                               for pattern in ACK_PATTERNS)


class Scenario(NamedTuple):
    """Logged runs and what each field of the store may hold in the
    states their log leaves: before the first acknowledgement, between
    two (when there are several), and from the last on. The backup's
    fields (the records restored from it) are held to `backup_before`,
    `backup_between`, `backup_after`, or to the same as the records when
    those are None. A state's `acked` counts the acknowledgements before
    it."""
    name: str
    prepare: Optional[str]  # runs that make the starting image; None: fresh
    logged: str  # the logged runs
    before: Dict[str, Set[int]]
    after: Dict[str, Set[int]]
    backup_before: Optional[Dict[str, Set[int]]] = None
    backup_after: Optional[Dict[str, Set[int]]] = None
    between: Optional[Dict[str, Set[int]]] = None
    backup_between: Optional[Dict[str, Set[int]]] = None
    # False: a run that mounts every state (CI's) mounts every prefix
    # state of this one and the sample of the others that --sample
    # takes; --exhaustive, given, every state.
    whole: bool = True

    def acks(self):
        """How many "acked" marks its log holds: one after each logged run
        but the deletions ("d:")."""
        return sum(1 for run in parse_runs(self.logged)
                   if run.acknowledged)

    def allowed(self, acked):
        """The records' and the backup's candidates in a state after
        `acked` acknowledgements."""
        if acked >= self.acks():
            return self.after, self.backup_after or self.after
        if acked:
            return self.between, self.backup_between or self.between
        return self.before, self.backup_before or self.before

    def rule(self, acked):
        """The whole rule a state is held to: the records' candidates, the
        backup's, and whether backup.bin must be there (on a populated
        store always, on a fresh one from the first acknowledgement
        on)."""
        records, backup = self.allowed(acked)
        return records, backup, self.prepare is not None or acked > 0

    def covers(self, acked, taken):
        """Whether a store checked under the rule of the states after
        `taken` acknowledgements needs no check under that of those after
        `acked`: the same rule, or a later and stricter one."""
        return taken == acked or (taken > acked and rule_is_stricter(
            self.rule(acked), self.rule(taken)))


SCENARIOS = [
    Scenario("write on a populated store", "w:1", "w:2",
             same({1, 2}), same({2})),
    Scenario("write on a fresh store", None, "w:2", same({0, 2}), same({2})),
    # Two writes, each acknowledged: between them every field holds the
    # first identity or the second, and the backup must be there.
    Scenario("two writes on a fresh store", None, "w:1 w:2",
             same({0, 1}), same({2}), between=same({1, 2}), whole=False),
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
REPLAY_IDS = [1, 2, 3]
STATE_NEXT_ID = 3
# The scenario whose log the lying-disk control replays.
CONTROL_SCENARIO = "write on a populated store"
