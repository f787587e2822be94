"""What the fault tiers judge by, and how they set a folder up: the states a
target and its backup may be in, the verdicts on a folder after a fault, a
run's interruption and a restore, scratch folders, and the figures the tiers
note for the reliability report. A library of the tiers, which imports no
tier."""

import contextlib
import os
import random
import re
import stat
import tempfile

from korvfix_files import BACKUP, TARGET, original, patched, with_entries
from programs import UNDER_WINE


# Random timings come from a seed that is printed, and can be given to
# replay a failure.
SEED = int(os.environ.get("KORVFIX_TEST_SEED") or random.SystemRandom().randrange(2**32))
print(f"random timings from KORVFIX_TEST_SEED={SEED}", flush=True)
timing = random.Random(SEED)

# The name of the copy before it is whole, where it has one: on Windows the
# backup's with ".korvfix-" and eight hexadecimal digits, on Linux and macOS
# the backup's, hidden, with six letters more.
TEMPORARY = re.compile(re.escape(f"{BACKUP}.korvfix-") + "[0-9a-fA-F]{8}" if UNDER_WINE else
                       re.escape(f".{BACKUP}.") + r"[A-Za-z0-9]{6}")
PR_SET_CHILD_SUBREAPER = 36
NOBODY = 65534
ORIGINAL = original()
STATES = {ORIGINAL: "original", with_entries(ORIGINAL, 1): "first entry",
          with_entries(ORIGINAL, 2): "patched"}
# What every target is made with, and so what a whole backup keeps.
TARGET_MODE = 0o750
TARGET_MTIME = 1_234_567_890


def note(line):
    """Figures for the README's reliability section."""
    print(line, flush=True)
    report = os.environ.get("KORVFIX_RELIABILITY_REPORT")
    if report:
        with open(report, "a") as f:
            f.write(line + "\n")


class Tally:
    """Subtests whose failures are kept, so that a closing line states only
    what every one of them showed."""

    def __init__(self, test):
        self.test, self.failed = test, []

    @contextlib.contextmanager
    def subtest(self, *message, **params):
        with self.test.subTest(*message, **params):
            try:
                yield
            except Exception:
                self.failed.append(" ".join([*map(str, message),
                                             *(f"{k}={v}" for k, v in params.items())]))
                raise

    def note(self, what, figures):
        """`what: figures` where every subtest held; else what failed."""
        if self.failed:
            note(f"{what}: NOT SHOWN, {len(self.failed)} subtests failed: "
                 + "; ".join(self.failed))
        else:
            note(f"{what}: {figures}")


def is_temporary(name):
    return TEMPORARY.fullmatch(name) is not None


def snapshot(folder):
    """Every entry of a folder: its kind, and its bytes or link target."""
    entries = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        if stat.S_ISLNK(info.st_mode):
            entries[name] = ("link", os.readlink(path))
        elif stat.S_ISREG(info.st_mode):
            with open(path, "rb") as f:
                entries[name] = ("file", f.read(), info.st_mode, info.st_mtime_ns)
        else:
            entries[name] = (stat.S_IFMT(info.st_mode), info.st_rdev)
    return entries


def place_target(folder, data=ORIGINAL, mode=TARGET_MODE, mtime=TARGET_MTIME):
    """The target, made anew (fusefat refuses to truncate a file with data in
    it); `mode` None where the file system keeps no permission bits."""
    path = os.path.join(folder, TARGET)
    if os.path.lexists(path):
        os.unlink(path)
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)
    os.utime(path, (mtime, mtime))


def what_is_wrong(folder, keeps_modes=True, claim_allowed=False):
    """The two promises, on what `folder` holds: (None, the target's state)
    when a user can recover from it, or (what is wrong, the target's state).
    Where links and no-replace renames are missing, a crash may leave the
    backup's name claimed by an empty file, and `claim_allowed` says so."""
    try:
        with open(os.path.join(folder, TARGET), "rb") as f:
            state = STATES.get(f.read())
    except FileNotFoundError:
        return "the target is gone", None
    if state is None:
        return "the target is neither original, half nor fully patched", None
    backup = os.path.join(folder, BACKUP)
    if not os.path.lexists(backup):
        return (None if state == "original" else "the target changed without a backup"), state
    info = os.lstat(backup)
    if not stat.S_ISREG(info.st_mode):
        return "the backup is not a file", state
    if claim_allowed and info.st_size == 0:
        return (None if state == "original" else "the target changed with only a claim"), state
    with open(backup, "rb") as f:
        if f.read() != ORIGINAL:
            return f"the backup is not a whole copy ({info.st_size} bytes)", state
    if keeps_modes and info.st_mode & 0o777 != TARGET_MODE:
        return "the backup lost its permissions", state
    # fusefat gives a renamed file the rename's time, which the copy sets
    # right a moment later: a kill may come in between.
    if not claim_allowed and info.st_mtime_ns != TARGET_MTIME * 10**9:
        return "the backup lost its time", state
    return None, state


def restore_state(folder):
    """(what is wrong, or None; the folder's state) for a folder a restore
    may have stopped in: the target present and either the patched file
    beside a whole backup, or the original alone."""
    names = sorted(os.listdir(folder))
    try:
        with open(os.path.join(folder, TARGET), "rb") as f:
            target = STATES.get(f.read(), "neither")
    except FileNotFoundError:
        return "the target is gone", None
    if names == [TARGET]:
        return (None if target == "original" else f"the target is {target} with no backup"), \
            f"{target} alone"
    if names != sorted([TARGET, BACKUP]):
        return f"the folder holds {names}", None
    with open(os.path.join(folder, BACKUP), "rb") as f:
        if f.read() != ORIGINAL:
            return "the backup is not whole", None
    return (None if target == "patched" else f"the target is {target} beside the backup"), \
        f"{target} with its backup"


def interrupted_run_verdict(s, sig, status, out, err, ends_at_once=False):
    """A run that `sig` interrupted, judged by what it did: (what is wrong,
    or None; how far it got). The files must be sound and nothing said on
    standard error; status 0 only with the target patched; death by the
    signal only with nothing done (before the program listens, or where
    Wine ends it at once, `ends_at_once`, which may leave a temporary copy
    as a kill does); else 6, the interrupted status, with no success said."""
    problem, state = what_is_wrong(s.dir, s.keeps_modes)
    if problem:
        return f"{problem} (the target is {state})", None
    if not ends_at_once and any(is_temporary(n) for n in os.listdir(s.dir)):
        return "a temporary copy was left behind", None
    if err:
        return f"something was reported on standard error: {err[-300:]!r}", None
    backup = os.path.exists(s.path(BACKUP))
    if status == -sig and ends_at_once:
        return None, "ended by Wine at once"
    if status == -sig:
        if state != "original" or backup:
            return "ended by the signal, not the break handler, after work was done", None
        return None, "before the start-up"
    if status == 0:
        if state != "patched":
            return f"status 0 with the target {state}", None
        return None, "after the patch"
    if status != 6:
        return f"status {status}, where an interrupted run must say 6", None
    if b"success" in out:
        return "status 6 after saying success", None
    return None, "backup made" if backup else "before the backup"


class Scratch:
    def __init__(self, parent=None, keeps_modes=True):
        self.folder = tempfile.TemporaryDirectory(prefix="korvfix-faults-", dir=parent)
        self.dir = self.folder.name
        self.keeps_modes = keeps_modes

    def path(self, name):
        return os.path.join(self.dir, name)

    def place_target(self, data=ORIGINAL, mode=TARGET_MODE, mtime=TARGET_MTIME):
        place_target(self.dir, data, mode if self.keeps_modes else None, mtime)

    def place_patched_with_backup(self, mode=TARGET_MODE):
        """What a patch run leaves: the patched target, the original beside
        it as the backup."""
        self.place_target(ORIGINAL, mode)
        os.rename(self.path(TARGET), self.path(BACKUP))
        self.place_target(patched(ORIGINAL), mode)

    def cleanup(self):
        self.folder.cleanup()
