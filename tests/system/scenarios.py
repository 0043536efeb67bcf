"""The logged runs of the replay, and what each field of the store may hold
in the states each one's log leaves, before the run's acknowledgement (the
"acked" mark) and from it on. docs/system-test.md has them as a table.
"""

from typing import Dict, NamedTuple, Optional, Set

from store_checks import same, wifi_address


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

    def rule(self, acked):
        """The whole rule a state is held to: the records' candidates, the
        backup's, and whether backup.bin must be there (on a populated
        store always, on a fresh one from the acknowledgement on)."""
        records, backup = self.allowed(acked)
        return records, backup, self.prepare is not None or acked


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
REPLAY_IDS = [1, 2, 3]
STATE_NEXT_ID = 3
# The scenario whose log the lying-disk control replays.
CONTROL_SCENARIO = "write on a populated store"
