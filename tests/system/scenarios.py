"""The logged runs of the replay, and what each field of the store may hold
in the states each one's log leaves: before the first acknowledgement (an
"acked" mark, after each logged run that reported success), between two
of them, and from the last on. docs/system-test.md has them as a table.
"""

from typing import Dict, NamedTuple, Optional, Set

from recovered_stores import rule_is_stricter
from store_checks import same, wifi_address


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
        return sum(1 for word in self.logged.split()
                   if not word.startswith("d:"))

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
