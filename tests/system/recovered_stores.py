"""Recovered stores: which replayed crash states need the store's checks.

The tool's behaviour depends only on what the store's directory holds once
the file system has recovered (ext4 replayed its journal, f2fs rolled
forward) and on the room the file system has left. After the mount, the
replay guest reports a digest of that (store_digest.sh: "@@ digest HEX",
HEX covering each entry of the store's directory by name, type and
contents, the mount's options and the file system's own counts of blocks
and inodes), and many crash states recover to the same store. The host
then runs the checks only for a store not yet checked under the same rule
or a stricter one (the scenario's covers(), by rule_is_stricter: a rule
that holds after more acknowledgements, and is stricter): a store checked
under the rule after the acknowledgement also passes the rule before it,
but a store checked only under the rule before it is checked again under
the stricter one, and one checked under a rule that is not stricter (one
between two acknowledgements, say, against the one before the first) is
checked again. A state whose digest the guest could not take ("@@ digest
none") is always checked.

Counts by kind of state: the states handed to the guests, those that
mounted, those found equivalent to a mounted state and not mounted
(read_sets), those distinct after recovery (a store new under its rule),
those checked, and those of the guard (equivalent, mounted anyway).
With every state checked (the comparison run), a store
whose checks gave different verdicts under one rule, or failed under the
laxer rule but passed under a stricter one, shows that the digest does
not decide the checks; such stores are listed.
"""

import collections
import re
import threading

DIGEST_MARKER = "digest "  # a replay guest's marker, without its "@@ "
NO_DIGEST = "none"
_HEX = re.compile(r"([0-9a-f]{64})+\Z")


def parse_digest(marker):
    """The digest of a guest's "digest ..." marker: its hexadecimal digits
    (one or more hashes of 64), or None when the guest could not take it
    ("digest none"). Raises ValueError for any other text."""
    if not marker.startswith(DIGEST_MARKER):
        raise ValueError("not a digest marker: %r" % marker)
    value = marker[len(DIGEST_MARKER):]
    if value == NO_DIGEST:
        return None
    if not _HEX.match(value):
        raise ValueError("a digest marker without a digest: %r" % marker)
    return value


def rule_is_stricter(laxer, stricter):
    """Whether every store that passes the rule `stricter` passes `laxer`
    as well. A rule is a mapping of each field to the identities it may
    hold (a store passes when each field holds one of its identities), or
    a tuple of such mappings and flags; a flag that is true asks for
    something more (a backup that must be there), so the stricter rule
    may set a flag that the laxer leaves clear, never the other way."""
    if isinstance(laxer, tuple):
        return len(laxer) == len(stricter) and all(
            rule_is_stricter(a, b) for a, b in zip(laxer, stricter))
    if isinstance(laxer, bool):
        return stricter or not laxer
    return laxer.keys() == stricter.keys() and all(
        set(stricter[field]) <= set(laxer[field]) for field in laxer)


class RecoveredStores:
    """The recovered stores of one scenario's states on one file system:
    which were checked under which rule, the verdicts, and the counts by
    kind. Guests report from threads of their own: every method takes
    the lock."""

    def __init__(self, check_every_state=False, covers=None):
        """`covers(acked, taken)`: whether a store checked under the rule
        of the states after `taken` acknowledgements needs no check under
        that of the states after `acked` (by default: when `taken` is
        not less, as with one acknowledgement and a stricter rule after
        it)."""
        self.check_every_state = check_every_state
        self.covers = covers or (lambda acked, taken: taken >= acked)
        self.handed = collections.Counter()  # states handed to guests
        self.mounted = collections.Counter()
        self.equivalents = collections.Counter()  # not mounted: read_sets
        self.guarded = collections.Counter()  # equivalent, mounted anyway
        self.distinct = collections.Counter()
        self.checked = collections.Counter()
        self.no_digest = 0  # states whose digest the guest could not take
        # digest: the rules (acknowledgements) it was taken under
        self._rule = {}
        self._verdicts = {}  # (digest, acked): the verdicts of its checks
        self._lock = threading.Lock()

    def hand(self, kind, count=1):
        """Counts `count` states of `kind` handed to the guests."""
        with self._lock:
            self.handed[kind] += count

    def equivalent(self, kind):
        """Counts a state of `kind` found equivalent to a mounted state,
        and so not mounted."""
        with self._lock:
            self.equivalents[kind] += 1

    def guard(self, kind):
        """Counts a state of `kind` found equivalent and mounted anyway."""
        with self._lock:
            self.guarded[kind] += 1

    def take(self, kind, digest, acked):
        """Counts a state of `kind` that mounted and recovered to the store
        `digest` (None: no digest), held to the rule of the states after
        `acked` acknowledgements; whether its checks must run (always,
        when every state is checked)."""
        with self._lock:
            self.mounted[kind] += 1
            if digest is None:
                self.no_digest += 1
                new = True
            else:
                taken = self._rule.setdefault(digest, set())
                new = not any(self.covers(acked, t) for t in taken)
                if new:
                    taken.add(acked)
            if new:
                self.distinct[kind] += 1
            check = new or self.check_every_state
            if check:
                self.checked[kind] += 1
            return check

    def verdict(self, digest, acked, fault):
        """Records what the checks of a store found under a rule: `fault`
        true when they found a fault."""
        if digest is None:
            return
        with self._lock:
            self._verdicts.setdefault((digest, acked), set()).add(
                bool(fault))

    def faulty_stores(self):
        """How many distinct stores (under their rule) the checks found
        faulty."""
        with self._lock:
            return sum(1 for found in self._verdicts.values() if True in found)

    def undecided(self):
        """The digests whose verdicts the digest did not decide: different
        verdicts under one rule, or a fault under a rule where a stricter
        one that covers it passed. Sorted."""
        with self._lock:
            odd = set()
            for (digest, acked), found in self._verdicts.items():
                if len(found) > 1:
                    odd.add(digest)
                elif found == {True}:
                    for (other, taken), passed in self._verdicts.items():
                        if other == digest and taken != acked and \
                                self.covers(acked, taken) and False in passed:
                            odd.add(digest)
            return sorted(odd)

    def every_state_mounted(self):
        """Whether every state handed to the guests mounted or was found
        equivalent to one that mounted."""
        with self._lock:
            return all(self.mounted[kind] + self.equivalents[kind] == n
                       for kind, n in self.handed.items())

    def every_store_checked(self):
        """Whether every store distinct after recovery was checked (each
        state without a digest counts as a store of its own)."""
        with self._lock:
            kinds = set(self.distinct) | set(self.checked)
            return all(self.checked[kind] >= self.distinct[kind]
                       for kind in kinds)

    def counts(self, kinds):
        """By kind, in the order of `kinds`: "KIND M/D/C", M the states
        that mounted (of those handed to the guests, when fewer), D those
        distinct after recovery, C those checked."""
        with self._lock:
            parts = []
            for kind in kinds:
                mounted = "%d" % self.mounted[kind]
                if self.equivalents[kind]:
                    mounted += " + %d equivalent" % self.equivalents[kind]
                if self.mounted[kind] + self.equivalents[kind] != \
                        self.handed[kind]:
                    mounted += " of %d" % self.handed[kind]
                parts.append("%s %s/%d/%d" % (
                    kind, mounted, self.distinct[kind], self.checked[kind]))
            return ", ".join(parts)
