"""Faults, signals and hostile file systems: whatever happens, the backup is
whole or absent and the target is the original, the original with the first
entry written, or fully patched.

FaultTest runs for the native program and for the Windows program under
Wine alike; NativeFaultTest holds what only the native program meets."""

import collections
import contextlib
import ctypes
import os
import platform
import random
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from korvfix_files import (BACKUP, BACKUP_MADE, BACKUP_UNUSABLE, END, HELD, NO_BACKUP,
                           NOT_RESTORED, NOTHING_TO_RESTORE, OPEN_FAILED, PATCHED, RESTORED, SIZE,
                           START, TARGET, original, patched, with_entries)
from programs import (BIN, COMMAND, PLAIN_BIN, SHELL_COMMAND, UNDER_WINE, WRAPPER, command,
                      forced, plain, traced)
from terminal import (Pane, await_held, await_in_call, await_own_process, await_program,
                      child_pids, noted_pid, noted_run, noting_pid, process_run_by, read_notes,
                      wait_for_file)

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


class FaultTestCase(unittest.TestCase):
    """Scratch folders, runs, and the two promises checked."""

    # The restore of the program as it ships, with its argument.
    RESTORE = [BIN if UNDER_WINE else PLAIN_BIN, "--restore"]

    # What some tests need of the machine; without it they fail, saying so.
    def require_root(self):
        if os.geteuid() != 0:
            self.fail("needs root: private mounts, immutable files and devices are root's")

    def require_tracing(self):
        if shutil.which("strace") is None:
            self.fail("needs strace (scripts/deps installs it)")
        traced_run = subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"],
                                    capture_output=True)
        if traced_run.returncode != 0:
            self.fail(f"strace cannot trace here: {traced_run.stderr.decode(errors='replace')}")

    # The folder scratch folders are made in, and whether its file system
    # keeps permission bits; drives formatted for Windows do not.
    scratch_parent = None
    keeps_modes = True

    # strace follows the native program's threads; under Wine it follows the
    # Windows program's main thread alone, whose calls come in the same
    # order every run, where Wine's own threads' do not.
    follow_threads = [] if UNDER_WINE else ["-f"]

    def scratch(self):
        s = Scratch(self.scratch_parent, self.keeps_modes and not UNDER_WINE)
        self.addCleanup(s.cleanup)
        return s

    def run_korvfix(self, folder, command=COMMAND, timeout=60, user=None, env=None):
        """A run in `folder`, as `user` (and that user's group) if given."""
        started = time.monotonic()
        result = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=timeout, user=user, group=user,
                                env=env, start_new_session=True)
        result.seconds = time.monotonic() - started
        return result

    def reachable_copy(self, *programs):
        """Copies of `programs` in a folder of their own that any user may
        enter and run: the checkout may sit in a folder that only its owner
        may enter, such as a home folder."""
        folder = tempfile.mkdtemp(prefix="korvfix-program-")
        self.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o755)
        copies = []
        for program in programs:
            copy = shutil.copy(program, folder)
            os.chmod(copy, 0o755)
            copies.append(copy)
        return copies

    def assert_sound(self, s, leftovers_allowed=False, claim_allowed=False):
        """The two promises; returns the target's state."""
        problem, state = what_is_wrong(s.dir, s.keeps_modes, claim_allowed)
        self.assertIsNone(problem, f"the target is {state}")
        leftovers = [n for n in os.listdir(s.dir) if is_temporary(n)]
        if not leftovers_allowed:
            self.assertEqual(leftovers, [], "a temporary copy was left behind")
        return state, bool(leftovers)

    def assert_runs_at_once_make_one_backup(self, s):
        s.place_target()
        runs = [subprocess.Popen(COMMAND, cwd=s.dir, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 start_new_session=True) for _ in range(8)]
        results = [(p.communicate(timeout=60)[0], p.returncode) for p in runs]
        statuses = sorted(status for _, status in results)
        self.assertEqual(statuses, [0] + [2] * 7)
        for out, status in results:
            outcome = BACKUP_MADE + PATCHED if status == 0 else NO_BACKUP
            self.assertEqual(out, plain(START + outcome + END))
        self.assertEqual(self.assert_sound(s)[0], "patched")

    def system_calls(self, s, program=None, reset=None):
        """The system calls of one whole traced run in `s` of the program as
        it ships (or `program`), in order, each as (thread, name, the number
        of that name's calls of that thread so far, the line strace wrote);
        the folder is then put back as it was (by `reset`, where the run was
        not a patch run)."""
        self.require_tracing()
        log = s.path("calls")
        subprocess.run(traced("-qq", "-s", "256", "-o", log, *self.follow_threads,
                              program=program),
                       cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True,
                       timeout=60, start_new_session=True)
        counts = collections.Counter()
        calls = []
        with open(log) as f:
            for line in f:
                thread, call = line.split(None, 1) if self.follow_threads else ("main", line)
                name = call.split("(", 1)[0]
                if name.isidentifier():
                    counts[thread, name] += 1
                    calls.append((thread, name, counts[thread, name], call))
        os.unlink(log)
        if reset:
            reset()
        else:
            os.unlink(s.path(BACKUP))
            s.place_target()
        return calls

    def nth_call(self, s, name, text, program=None, reset=None):
        """(the number among the main thread's calls of `name`) of its first
        call of `name` whose line holds `text`, in a whole run in `s` of the
        program as it ships (or `program`); `reset` as system_calls has it."""
        calls = self.system_calls(s, program, reset)
        main = calls[0][0]
        found = [nth for thread, called, nth, line in calls
                 if thread == main and called == name and text in line]
        self.assertTrue(found, f"no call of {name} holds {text!r}")
        return found[0]

    def kill_points(self, s, program=None):
        """Where a run is killed: {(call, number): its place in a whole run},
        and the places where the copy begins, where it has ended and where the
        patch has. Under Wine, the calls from the first that names the target
        on."""
        calls = self.system_calls(s, program)
        # A call that not every run makes (the C library's, now and then)
        # is no moment to aim at: the points are those of two runs.
        again = {(name, nth) for _, name, nth, _ in self.system_calls(s, program)}
        names_target = [i for i, call in enumerate(calls)
                        if re.search(rf'["/]{re.escape(TARGET)}"', call[3])]
        self.assertTrue(names_target, "no call names the target")
        copy_starts = names_target[0]
        copy_ends = next(i for i, call in enumerate(calls)
                         if call[1] == "write" and "backup of" in call[3])
        patch_ends = next((i for i, call in enumerate(calls)
                           if call[1] == "write" and '"success' in call[3]), copy_ends)
        return self.points_of(calls, again, copy_starts), copy_starts, copy_ends, patch_ends

    @staticmethod
    def points_of(calls, again, first):
        """{(call, number): its place in the run} of the calls made in
        `again` too, but for the exec that starts the program (strace's,
        before any injection can take hold); under Wine from the `first`
        on, but for the signal masks Wine sets around each request to its
        server."""
        points = {}
        for i, (_, name, nth, _) in enumerate(calls):
            if name == "execve" and nth == 1:
                continue
            if UNDER_WINE and (i < first or name == "rt_sigprocmask"):
                continue
            if (name, nth) in again:
                points.setdefault((name, nth), i)
        return points

    def restore_kill_points(self, s, program):
        """Where a restore (`program`, with its arguments) in `s` is killed,
        as kill_points has it; under Wine from the first call that names
        the backup."""
        def reset():
            shutil.rmtree(s.dir)
            os.mkdir(s.dir)
            s.place_patched_with_backup()

        calls = self.system_calls(s, program, reset)
        again = {(name, nth) for _, name, nth, _ in self.system_calls(s, program, reset)}
        names_backup = [i for i, call in enumerate(calls)
                        if re.search(rf'["/]{re.escape(BACKUP)}"', call[3])]
        self.assertTrue(names_backup, "no call names the backup")
        return self.points_of(calls, again, names_backup[0])

    def restore_killed_at(self, name, nth, program):
        """A restore (`program`, with its arguments) killed at the `nth` call
        of `name`, in a fresh folder holding a patched target and its backup:
        the state it left, and what is wrong with it or with what the next
        restore, of the program as it ships, made of it (None where nothing
        is)."""
        s = self.scratch()
        s.place_patched_with_backup()
        run = subprocess.run(
            traced("-qq", "-o", "/dev/null", *self.follow_threads, "-e", f"trace={name}",
                   "-e", f"inject={name}:signal=SIGKILL:when={nth}", program=program),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, timeout=60, start_new_session=True)
        if run.returncode != -signal.SIGKILL:
            return None, "the kill never came"
        problem, state = restore_state(s.dir)
        if problem is None:
            again = self.run_korvfix(s.dir, command=command([BIN, "--restore"]))
            after_problem, after = restore_state(s.dir)
            if after_problem or after != "original alone" or again.returncode not in (0, 7):
                problem = (f"the next restore ended with {again.returncode} and left "
                           f"{after or after_problem}")
        s.cleanup()
        return state, problem

    def has_unnamed_files(self, folder):
        """Whether the program makes its copy as a file with no name here:
        the native program, where the folder's file system has such files."""
        if UNDER_WINE:
            return False
        try:
            os.close(os.open(folder, os.O_TMPFILE | os.O_WRONLY))
            return True
        except OSError:
            return False

    def killed_at(self, name, nth, program=None, claim_allowed=False):
        """A run of the program as it ships (or `program`) killed at the
        `nth` call of `name`, in a fresh scratch folder; what it left: the
        target's state and the backup's, whether anything else was there
        right after, and any broken promise (None where all was kept).

        Nothing else may be left where the copy has no name until it is
        whole. Elsewhere a kill may leave a temporary copy, which the next
        run must clear: that run is made, and judged too."""
        s = self.scratch()
        s.place_target()
        run = subprocess.run(
            traced("-qq", "-o", "/dev/null", *self.follow_threads, "-e", f"trace={name}",
                   "-e", f"inject={name}:signal=SIGKILL:when={nth}", program=program),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, timeout=60, start_new_session=True)
        if run.returncode != -signal.SIGKILL:
            return None, None, False, "the kill never came"
        problem, state = what_is_wrong(s.dir, s.keeps_modes, claim_allowed)
        backup = ("no backup" if not os.path.exists(s.path(BACKUP)) else
                  "empty claim" if os.path.getsize(s.path(BACKUP)) == 0 else "backup")
        others = sorted(set(os.listdir(s.dir)) - {TARGET, BACKUP})
        if problem is None and others:
            if self.has_unnamed_files(s.dir):
                problem = f"left {others}"
            else:
                self.run_korvfix(s.dir, command=command(program))
                problem, _ = what_is_wrong(s.dir, s.keeps_modes, claim_allowed)
                after = sorted(set(os.listdir(s.dir)) - {TARGET, BACKUP})
                if problem is None and after:
                    problem = f"the next run left {after}"
        s.cleanup()  # a small drive holds only so many copies
        return state, backup, bool(others), problem

    def kill_at_every_system_call(self, claim_allowed=False, where=""):
        """A run killed at each of its system calls in turn; noted for the
        README: the states the files were left in, how many kills left
        something beside them for the next run to clear, and how many landed
        in the copy and in the patch."""
        s = self.scratch()
        s.place_target()
        points, copy_starts, copy_ends, patch_ends = self.kill_points(s)
        self.assertGreater(len(points), 50)
        unnamed = self.has_unnamed_files(s.dir)
        states = collections.Counter()
        landed = collections.Counter()
        left = 0
        tally = Tally(self)
        for (name, nth), at in points.items():
            with tally.subtest(kill_at=f"{name} #{nth}"):
                state, backup, others, problem = self.killed_at(name, nth,
                                                                claim_allowed=claim_allowed)
                self.assertIsNone(problem, f"the target is {state}")
                states[f"{state}, {backup}"] += 1
                left += others
                landed["in the copy" if copy_starts <= at < copy_ends else
                       "in the patch" if copy_ends <= at < patch_ends else "elsewhere"] += 1
        left_figure = ("nothing else left by any: the copy has no name until it is whole"
                       if unnamed else
                       f"a temporary copy left by {left}, cleared by the next run each time")
        tally.note(f"SIGKILL at each of {len(points)} system calls of a run{where}",
                   "; ".join(f"{n} {k}" for k, n in sorted(states.items())) +
                   f"; {left_figure}; {landed['in the copy']} kills landed in the copy, "
                   f"{landed['in the patch']} in the patch")

    def assert_kills_catch_a_copy_left_behind(self, weakened, where="", claim_allowed=False):
        """The program with `weakened` taken out, killed at each call of its
        copy: some kill must leave something the tier calls a broken
        promise, or the tier could not tell a program that leaves its copy
        behind from one that does not."""
        s = self.scratch()
        s.place_target()
        program = forced(*weakened)
        points, copy_starts, copy_ends, _ = self.kill_points(s, program)
        caught = []
        for (name, nth), at in points.items():
            if copy_starts <= at < copy_ends:
                *_, problem = self.killed_at(name, nth, program, claim_allowed)
                self.assertNotEqual(problem, "the kill never came", f"{name} #{nth}")
                if problem:
                    caught.append(f"{name} #{nth}: {problem}")
        self.assertTrue(caught, f"no kill of a program {' and '.join(weakened[1:])} was caught")
        note(f"SIGKILL in the copy of a run {' and '.join(weakened[1:])}{where}: "
             f"{len(caught)} caught, such as {caught[0]}")

    @staticmethod
    def wait_until_held(pid, on):
        """Waits until the main thread of `pid` is held by its tracer in a
        call on `on`: a path, or a file of ours (the pipe the program writes
        its output to)."""
        await_held(pid, os.readlink(f"/proc/self/fd/{on.fileno()}") if hasattr(on, "fileno")
                   else os.path.realpath(on))

    def held_run(self, s, call, seconds, every=False, program=None, on=None, nth=1):
        """A run in `s` of the program as it ships (or `program`) whose first
        call of `call` (the `nth`; `every` one from it on, only those on the
        file `on` if given) strace holds for `seconds`: the tracer's process,
        and the program's id once it runs. The caller waits for the hold as it
        can see it."""
        self.require_tracing()
        process = subprocess.Popen(
            traced("-qq", "-o", "/dev/null", *(["-P", on] if on else []), "-e", f"trace={call}",
                   "-e", f"inject={call}:delay_enter={int(seconds * 1e6)}:when={nth}"
                   + ("+" if every else ""), program=program),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            start_new_session=True)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        korvfix = await_program(lambda: child_pids(process.pid), (program or [PLAIN_BIN])[0])
        return process, korvfix

    def hold_transfers(self, s, seconds, every=False, program=None):
        """A run of the program as it ships (or `program`) whose first
        transfer of the target's bytes (`every` one with it) strace holds for
        `seconds`, once the first is held: the process and the program's id.
        The native program copies with copy_file_range, the Windows one
        reads."""
        call = "read" if UNDER_WINE else "copy_file_range"
        process, korvfix = self.held_run(s, call, seconds, every, program, on=s.path(TARGET))
        self.wait_until_held(korvfix, on=s.path(TARGET))
        return process, korvfix

    def copy_of_a_held_run_outlives_another(self, first):
        """Two runs in one folder where the copy has a name while it is made:
        `first` (a program) held in the middle of its copy while the program
        as it ships runs whole beside it. Whether the first's copy was still
        there after the second run; both runs must end sound, with one
        backup made between them."""
        s = self.scratch()
        s.place_target()
        process, _ = self.hold_transfers(s, 3, program=first)
        copies = [n for n in os.listdir(s.dir) if is_temporary(n)]
        self.assertEqual(len(copies), 1, "the held run has no temporary copy")
        second = self.run_korvfix(s.dir)
        # The held run has the target open, so the second makes the backup
        # but finds the target held, as it would the game.
        self.assertEqual(second.returncode, 3, second.stdout)
        kept = os.path.exists(s.path(copies[0]))
        out, _ = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 2, out)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertEqual(sorted(os.listdir(s.dir)), [TARGET, BACKUP])
        return kept

    def traced_opens(self, s, program=None):
        """The openat calls of a whole traced run in `s` of the program as it
        ships (or `program`), as strace shows them, in order."""
        log = s.path("calls")
        subprocess.run(traced("-qq", "-o", log, "-e", "trace=openat", program=program), cwd=s.dir,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       start_new_session=True, check=True)
        with open(log) as f:
            opens = [line for line in f if line.startswith("openat(")]
        os.unlink(log)
        return opens

    def opens_of_a_run(self, s, text, program=None):
        """The numbers, from 1, of the openat calls of a whole traced run in
        `s` (of `program`, if given) that name `text`; the folder is then put
        back as it was before the run."""
        opens = self.traced_opens(s, program)
        os.unlink(s.path(BACKUP))
        s.place_target()
        return [number for number, line in enumerate(opens, 1) if text in line]

    def break_after_the_backup(self, program=None):
        """A run of the program as it ships (or `program`) given Ctrl+C while
        strace holds the write of the line that says the backup was made.
        Every write after it is held too, half a second each, and the patch
        comes only after several: under Wine the Ctrl+C event is made once
        the held thread is back, on a busy machine a while later, and must
        still find the run before its patch. Its scratch folder, exit
        status, output and error output (strace's own lines left out)."""
        s = self.scratch()
        s.place_target()
        nth = self.nth_call(s, "write", "backup of", program)
        process = subprocess.Popen(
            traced("-qq", "-o", "/dev/null", "-e", "trace=write",
                   "-e", f"inject=write:delay_enter=500000:when={nth}+", program=program),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True)
        self.addCleanup(process.kill)
        korvfix = await_program(lambda: child_pids(process.pid), (program or [PLAIN_BIN])[0])
        self.wait_until_held(korvfix, on=process.stdout)
        os.kill(korvfix, signal.SIGINT)
        out, err = process.communicate(timeout=60)
        # What strace says of its own (a process that ends during a held
        # call) is not the program's.
        err = b"".join(line for line in err.splitlines(keepends=True)
                       if not line.startswith(b"strace: "))
        return s, process.returncode, out, err

    def breaks_in_the_first_moments(self, program=None, runs=40):
        """Runs of the program as it ships (or `program`), each given Ctrl+C
        at a random moment of its first moments: from the start of its own
        process (under Wine, of Wine's loader, once scripts/wine has handed
        over) to the time a run takes there to its first output. Each run's
        verdict, with the process the signal went to."""
        def started(s):
            process = subprocess.Popen(command(program), cwd=s.dir, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       start_new_session=True)
            self.addCleanup(process.kill)
            await_own_process(process.pid)
            return process

        s = self.scratch()
        s.place_target()
        process = started(s)
        began = time.monotonic()
        process.stdout.read(1)
        span = time.monotonic() - began
        process.communicate(timeout=60)
        verdicts = []
        for _ in range(runs):
            s = self.scratch()
            s.place_target()
            process = started(s)
            time.sleep(timing.uniform(0, span))
            receiver = process_run_by(process.pid)
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=60)
            problem, got_to = interrupted_run_verdict(s, signal.SIGINT, process.returncode, out,
                                                      err)
            verdicts.append((problem and f"{problem}; the signal went to {receiver}", got_to))
            s.cleanup()
        return span, verdicts

    def break_while_an_open_is_held(self, s, number, hold, microseconds, program=None):
        """A run (of `program`, if given) whose `number`th openat strace
        holds (`hold`: on its way in or out) for so long, with SIGTERM sent
        half way; its standard output and exit status."""
        process = subprocess.Popen(
            traced("-qq", "-o", "/dev/null", "-e", "trace=openat",
                   "-e", f"inject=openat:{hold}={microseconds}:when={number}", program=program),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True)
        # korvfix itself, not strace, nor strace's child before it becomes korvfix
        korvfix = await_program(lambda: child_pids(process.pid), (program or [PLAIN_BIN])[0])
        time.sleep(microseconds / 2e6)
        os.kill(korvfix, signal.SIGTERM)
        out, _ = process.communicate(timeout=60)
        return out, process.returncode


class FaultTest(FaultTestCase):
    """Faults both programs meet: the native one, and the Windows one under
    Wine. A break is Ctrl+C, which reaches the native program as SIGINT and
    the Windows one, through Wine, as a console control event."""

    def test_odd_targets_and_backups_are_refused(self):
        def fifo(s):
            os.mkfifo(s.path(TARGET))

        def sock(s):
            server = socket.socket(socket.AF_UNIX)
            server.bind(s.path(TARGET))
            self.addCleanup(server.close)

        def device(s):
            os.mknod(s.path(TARGET), 0o600 | stat.S_IFCHR, os.makedev(1, 3))

        def backup_link(s):
            s.place_target()
            os.symlink("elsewhere", s.path(BACKUP))

        def backup_folder(s):
            s.place_target()
            os.mkdir(s.path(BACKUP))

        cases = [
            ("target is a folder", lambda s: os.mkdir(s.path(TARGET))),
            ("backup is a folder", backup_folder),
        ]
        if not UNDER_WINE:
            # Windows has no such files, and Wine cannot see a dangling link.
            cases += [("backup is a dangling link", backup_link), ("target is a FIFO", fifo),
                      ("target is a socket", sock)]
            self.require_root()
            cases.append(("target is a device", device))
        tally = Tally(self)
        for name, prepare in cases:
            with tally.subtest(name):
                s = self.scratch()
                prepare(s)
                before = snapshot(s.dir)
                result = self.run_korvfix(s.dir, timeout=60)
                self.assertEqual(result.stdout, plain(START + NO_BACKUP + END))
                self.assertEqual(result.returncode, 2)
                self.assertEqual(snapshot(s.dir), before, "something changed on disk")
                self.assertLess(result.seconds, 20)
        tally.note("odd targets and backups refused with nothing changed", f"{len(cases)} kinds")

    def test_links_as_the_target(self):
        """korvane.exe a symbolic link: one to a regular file is followed, as
        Windows follows links, so the file it leads to is backed up and
        patched and the link stays a link; one to anything else (a folder,
        nowhere, itself) is refused at the backup with nothing changed."""
        def to_a_file(s):
            os.mkdir(s.path("game"))
            place_target(s.path("game"), mode=TARGET_MODE if s.keeps_modes else None)
            os.symlink(os.path.join("game", TARGET), s.path(TARGET))

        def to_a_folder(s):
            os.mkdir(s.path("game"))
            os.symlink("game", s.path(TARGET))

        cases = [("to a file", to_a_file, 0),
                 ("to a folder", to_a_folder, 2),
                 ("leading nowhere", lambda s: os.symlink("gone", s.path(TARGET)), 2),
                 ("to itself", lambda s: os.symlink(TARGET, s.path(TARGET)), 2)]
        tally = Tally(self)
        for name, prepare, status in cases:
            with tally.subtest(name):
                s = self.scratch()
                prepare(s)
                before = snapshot(s.dir)
                result = self.run_korvfix(s.dir, timeout=60)
                self.assertEqual(result.returncode, status, result.stdout)
                if status == 2:
                    self.assertEqual(result.stdout, plain(START + NO_BACKUP + END))
                    self.assertEqual(snapshot(s.dir), before, "something changed on disk")
                    continue
                self.assertEqual(result.stdout, plain(START + BACKUP_MADE + PATCHED + END))
                self.assertTrue(os.path.islink(s.path(TARGET)), "the link was replaced")
                self.assertTrue(stat.S_ISREG(os.lstat(s.path(BACKUP)).st_mode))
                _, state = what_is_wrong(os.path.join(s.dir, "game"), s.keeps_modes)
                self.assertEqual(state, "patched", "the file the link leads to")
                with open(s.path(BACKUP), "rb") as f:
                    self.assertTrue(f.read() == ORIGINAL, "the backup is not the file linked")
        tally.note("links as the target", "to a file followed and patched; to a folder, "
                   "nowhere and itself refused with nothing changed")

    def test_many_runs_at_once_make_one_backup(self):
        self.assert_runs_at_once_make_one_backup(self.scratch())
        note("8 runs started at once in one folder: one backup, one patch, 7 stopped at the backup")

    def test_killed_at_every_system_call_the_files_stay_sound(self):
        self.kill_at_every_system_call()

    def test_the_kills_catch_a_copy_left_behind(self):
        self.assert_kills_catch_a_copy_left_behind(
            ["natural", "without-deletion-mark", "without-clearing"] if UNDER_WINE else
            ["natural", "without-unnamed-file", "without-clearing"])

    def test_full_disk_leaves_no_backup_and_no_temporary(self):
        """A 1 MiB tmpfs holds the target but not a copy of it. It is mounted
        for all to see, as Wine's server, which opens files for the Windows
        program, must see it; it goes when the test ends."""
        self.require_root()
        s = self.scratch()
        disk = s.path("small")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1024k", "korvfix-full",
                                  disk], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.fail(f"needs a tmpfs of its own, which this machine refused: {mounted.stderr}")
        self.addCleanup(subprocess.run, ["umount", "--lazy", disk], check=True)
        place_target(disk, mode=None if UNDER_WINE else TARGET_MODE)
        before = snapshot(disk)
        result = self.run_korvfix(disk)
        self.assertEqual(result.stdout, plain(START + NO_BACKUP + END))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(snapshot(disk), before, "the folder changed")
        note("full disk: backup absent, no temporary left, target unchanged, status 2")

    def test_a_read_error_in_the_copy_is_not_its_end(self):
        """The copy's second read of the target fails (where the native
        program's kernel will not copy between the files itself, as on FUSE
        drives, so that it reads): the copy fails, and no backup of what was
        read before is published and patched over."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        log = s.path("calls")
        # The native program first asks the kernel to copy for it.
        refused = [] if UNDER_WINE else ["-e", "inject=copy_file_range:error=EXDEV"]
        result = subprocess.run(
            traced("-qq", "-o", log, *self.follow_threads, "-P", s.path(TARGET),
                   "-e", "trace=read,copy_file_range", *refused,
                   "-e", "inject=read:error=EIO:when=2"),
            cwd=s.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
            start_new_session=True)
        with open(log) as f:
            calls = f.read()
        os.unlink(log)
        self.assertRegex(calls, r"read\(.*= -1 EIO .*\(INJECTED\)", "no read failed")
        self.assertEqual(result.stdout, plain(START + NO_BACKUP + END))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertEqual(os.listdir(s.dir), [TARGET])

    def test_target_vanishing_during_the_copy(self):
        """The target deleted while the copy's first transfer is held: the
        copy goes on from the open file, and the open for the patch fails."""
        s = self.scratch()
        s.place_target()
        process, _ = self.hold_transfers(s, 2)
        os.unlink(s.path(TARGET))
        out, _ = process.communicate(timeout=60)
        self.assertEqual(out, plain(START + BACKUP_MADE + OPEN_FAILED + END))
        self.assertEqual(process.returncode, 3)
        with open(s.path(BACKUP), "rb") as f:
            self.assertTrue(f.read() == ORIGINAL, "the backup is not whole")
        self.assertEqual(sorted(os.listdir(s.dir)), [BACKUP])

    def test_a_live_runs_copy_is_not_cleared_by_another(self):
        """Natively with the copy made under a name (as where the file system
        has no files without one), under Wine as ever: the second run clears
        what killed runs left, but not the held run's copy, which that run
        holds while it lives."""
        first = forced("link") if not UNDER_WINE else None
        self.assertTrue(self.copy_of_a_held_run_outlives_another(first),
                        "the second run removed the first's copy")

    def test_a_break_at_the_banner_ends_the_run_before_anything_is_done(self):
        """Ctrl+C while the banner's first write is held: the run halts with
        the interrupted status, and neither the backup nor the patch is made.
        The next write is held too: under Wine the Ctrl+C event is made once
        the held thread is back, and must find it still there."""
        s = self.scratch()
        s.place_target()
        nth = self.nth_call(s, "write", "Zorwick")
        process = subprocess.Popen(
            traced("-qq", "-o", "/dev/null", "-e", "trace=write",
                   "-e", f"inject=write:delay_enter=1000000:when={nth}..{nth + 1}"),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            start_new_session=True)
        self.addCleanup(process.kill)
        korvfix = await_program(lambda: child_pids(process.pid), PLAIN_BIN)
        self.wait_until_held(korvfix, on=process.stdout)
        os.kill(korvfix, signal.SIGINT)
        out, _ = process.communicate(timeout=60)
        self.assertNotIn(b"Created", out)
        self.assertEqual(process.returncode, 6)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertEqual(os.listdir(s.dir), [TARGET])

    def test_a_break_during_the_copy_ends_the_run_and_removes_the_copy(self):
        """Ctrl+C while each transfer of the copy is held for a second: the
        main thread halts once it is back, before the next one, with the
        interrupted status, and nothing but the target is left. Natively
        also with the copy made under a name, as where the file system has
        no files without one, so that there is a named copy to remove."""
        programs = {"as it ships": None}
        if not UNDER_WINE:
            programs["with a named copy"] = forced("link")
        for name, program in programs.items():
            with self.subTest(name):
                s = self.scratch()
                s.place_target()
                tracer, korvfix = self.hold_transfers(s, 1, every=True, program=program)
                os.kill(korvfix, signal.SIGINT)
                # strace ends as the run it traced did.
                self.assertEqual(tracer.wait(timeout=60), 6)
                self.assertEqual(self.assert_sound(s)[0], "original")
                self.assertEqual(sorted(os.listdir(s.dir)), [TARGET])

    def test_signals_at_many_points_end_through_the_break_handler(self):
        """Each catchable signal, sent at random moments of runs without a
        terminal: the break handler's halt, a sound status, nothing lost.
        Wine answers SIGHUP and SIGTERM by ending the Windows program at once,
        and SIGINT by a Ctrl+C event once its own start-up is done; SIGQUIT
        ends it at once too, but with status 0, as if the run had gone well
        (e2e_wine shows it), so SIGQUIT is not sent to it here."""
        s = self.scratch()
        s.place_target()
        typical = self.run_korvfix(s.dir).seconds
        reached = collections.Counter()
        runs = 0
        tally = Tally(self)
        signals = (signal.SIGHUP, signal.SIGTERM, signal.SIGINT)
        if not UNDER_WINE:
            signals += (signal.SIGQUIT,)
        for sig in signals:
            ends_at_once = UNDER_WINE and sig != signal.SIGINT
            for _ in range(30):
                s = self.scratch()
                s.place_target()
                process = subprocess.Popen(COMMAND, cwd=s.dir, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           start_new_session=True)
                # Most signals come once the banner is out, so that they land
                # in the copy, the writes and the wait; some come at once.
                first = b"" if timing.random() < 0.15 else process.stdout.read(1)
                time.sleep(timing.uniform(0, typical / 2))
                receiver = process_run_by(process.pid)
                process.send_signal(sig)
                out, err = process.communicate(timeout=60)
                out = first + out
                runs += 1
                with tally.subtest(signal=sig.name, output=out[-60:]):
                    problem, got_to = interrupted_run_verdict(s, sig, process.returncode, out,
                                                              err, ends_at_once)
                    self.assertIsNone(problem, f"the signal went to {receiver}")
                    reached[got_to] += 1
        tally.note(f"{', '.join(sig.name for sig in signals)} at random moments of {runs} runs",
                   "; ".join(f"{n} {k}" for k, n in sorted(reached.items())))

    def test_breaks_in_the_first_moments_end_the_run_as_interrupted(self):
        """Ctrl+C all through the first moments of the program's own
        process, before its first output: each run is judged as the random
        signals' are. Under Wine a Ctrl+C that finds no handler of the
        program's ends it with status 0 (e2e_wine shows it), and Wine's own
        start-up is long, so the Windows program listens from its image's
        load on; natively a signal before the handler ends the program as
        it would any, with nothing done."""
        span, verdicts = self.breaks_in_the_first_moments()
        self.assertEqual([problem for problem, _ in verdicts if problem], [])
        reached = collections.Counter(got_to for _, got_to in verdicts)
        note(f"SIGINT in the first {span * 1000:.0f} ms of {len(verdicts)} runs: " +
             "; ".join(f"{n} {k}" for k, n in sorted(reached.items())))

    if UNDER_WINE:
        def test_the_first_moments_catch_a_handler_set_late(self):
            """The same breaks, for a program whose handler comes only once
            its own code runs, not as its image loads: some run must end
            with status 0 and nothing done, which the verdict calls wrong."""
            _, verdicts = self.breaks_in_the_first_moments(forced("natural", "listening-late"))
            caught = [problem for problem, _ in verdicts if problem]
            self.assertTrue(caught, "no break caught the handler set late")
            note(f"SIGINT in the first moments of {len(verdicts)} runs of a program that listens "
                 f"late: {len(caught)} caught, such as {caught[0]}")

    def test_a_break_after_the_backup_ends_the_run_as_interrupted(self):
        """Ctrl+C once the backup is made, before the patch: status 6, the
        target original and the backup whole, judged by the random signals'
        verdict; and that verdict catches a break handler planted to end
        such a run with status 0, as if it had patched."""
        s, status, out, err = self.break_after_the_backup()
        problem, got_to = interrupted_run_verdict(s, signal.SIGINT, status, out, err)
        self.assertIsNone(problem)
        self.assertEqual((status, got_to), (6, "backup made"))

        s, status, out, err = self.break_after_the_backup(
            forced("natural", "ending-well-after-the-backup"))
        problem, _ = interrupted_run_verdict(s, signal.SIGINT, status, out, err)
        self.assertEqual((status, problem), (0, "status 0 with the target original"))

    def test_a_folder_the_user_may_not_write_fails_at_the_backup(self):
        """korvane.exe in a folder its user may not change (on Windows,
        C:\\Program Files without administrator rights): the backup is what
        fails, with its message and status 2, and nothing changes."""
        self.require_root()
        s = self.scratch()
        s.place_target(mode=0o644)
        os.chmod(s.dir, 0o755)
        before = snapshot(s.dir)
        command, env = self.command_for_another_user(NOBODY)
        result = self.run_korvfix(s.dir, command=command, user=NOBODY, env=env, timeout=300)
        self.assertEqual(result.stdout, plain(START + NO_BACKUP + END), result.stderr)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(snapshot(s.dir), before, "something changed on disk")
        note("a folder its user may not write: the backup's message, status 2, nothing changed")

    # The undo: korvfix --restore.

    def test_a_restore_refuses_what_it_cannot_put_back_and_changes_nothing(self):
        def patched_alone(s):
            s.place_target(patched(ORIGINAL))

        def empty_backup(s):
            s.place_target()
            open(s.path(BACKUP), "wb").close()

        def backup_folder(s):
            patched_alone(s)
            os.mkdir(s.path(BACKUP))

        def target_folder(s):
            os.mkdir(s.path(TARGET))
            with open(s.path(BACKUP), "wb") as f:
                f.write(ORIGINAL)

        cases = [
            ("no backup", patched_alone, NOTHING_TO_RESTORE, 7),
            ("neither file", lambda s: None, NOTHING_TO_RESTORE, 7),
            ("an empty backup, as a crash on a FAT drive leaves", empty_backup,
             BACKUP_UNUSABLE, 8),
            ("a folder as the backup", backup_folder, BACKUP_UNUSABLE, 8),
            ("a folder as the target", target_folder, HELD, 3),
        ]
        if not UNDER_WINE:
            # Windows has no such files, and Wine cannot see a dangling link.
            def backup_link(to):
                def prepare(s):
                    patched_alone(s)
                    with open(s.path("original"), "wb") as f:
                        f.write(ORIGINAL)
                    os.symlink(to, s.path(BACKUP))
                return prepare

            def backup_fifo(s):
                patched_alone(s)
                os.mkfifo(s.path(BACKUP))

            cases += [("a link leading nowhere", backup_link("gone"), BACKUP_UNUSABLE, 8),
                      ("a link to the original", backup_link("original"), BACKUP_UNUSABLE, 8),
                      ("a FIFO as the backup", backup_fifo, BACKUP_UNUSABLE, 8)]
        tally = Tally(self)
        for name, prepare, message, status in cases:
            with tally.subtest(name):
                s = self.scratch()
                prepare(s)
                before = snapshot(s.dir)
                result = self.run_korvfix(s.dir, command=command(self.RESTORE))
                self.assertEqual(result.stdout, plain(START + message + END))
                self.assertEqual((result.returncode, result.stderr), (status, b""))
                self.assertEqual(snapshot(s.dir), before, "something changed on disk")
        tally.note("restores refused with nothing changed", f"{len(cases)} kinds")

    def test_a_restore_killed_at_every_system_call_leaves_one_whole_original(self):
        """A restore killed at each of its system calls in turn leaves the
        target present and either the patched file beside a whole backup or
        the original alone; a second restore then ends with the original
        alone."""
        s = self.scratch()
        s.place_patched_with_backup()
        points = self.restore_kill_points(s, self.RESTORE)
        self.assertGreater(len(points), 20)
        states = collections.Counter()
        tally = Tally(self)
        for name, nth in points:
            with tally.subtest(kill_at=f"{name} #{nth}"):
                state, problem = self.restore_killed_at(name, nth, self.RESTORE)
                self.assertIsNone(problem, f"left {state}")
                states[state] += 1
        tally.note(f"SIGKILL at each of {len(points)} system calls of a restore",
                   "; ".join(f"{n} left the {k}" for k, n in sorted(states.items())) +
                   "; the next restore left the original alone after every one")

    def test_the_restore_kills_catch_a_copy_over_the_target(self):
        """The control: the backup put back as a copy made by hand, its bytes
        written over the patched file. Some kill must leave a target the
        tier calls broken."""
        s = self.scratch()
        s.place_patched_with_backup()
        program = forced("natural", "restore-by-copy", "--restore")
        caught = []
        for name, nth in self.restore_kill_points(s, program):
            _, problem = self.restore_killed_at(name, nth, program)
            self.assertNotEqual(problem, "the kill never came", f"{name} #{nth}")
            if problem:
                caught.append(f"{name} #{nth}: {problem}")
        self.assertTrue(caught, "no kill of a restore by copy was caught")
        note(f"SIGKILL in a restore that copies over the target: {len(caught)} caught, "
             f"such as {caught[0]}")

    def test_a_restore_on_a_full_disk_puts_the_original_back(self):
        """A drive filled up after the patch: the original takes the
        target's place by a rename, which needs no room."""
        self.require_root()
        s = self.scratch()
        disk = s.path("small")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={3 * SIZE}",
                                  "korvfix-full", disk], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.fail(f"needs a tmpfs of its own, which this machine refused: {mounted.stderr}")
        self.addCleanup(subprocess.run, ["umount", "--lazy", disk], check=True)
        game = Scratch(disk, s.keeps_modes)
        self.addCleanup(game.cleanup)
        game.place_patched_with_backup()
        filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        with contextlib.suppress(OSError):
            while True:
                os.write(filler, bytes(4096))
        os.close(filler)
        self.assertLess(shutil.disk_usage(disk).free, 4096, "the disk is not full")
        result = self.run_korvfix(game.dir, command=command(self.RESTORE))
        self.assertEqual(result.stdout, plain(START + RESTORED + END))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(restore_state(game.dir), (None, "original alone"))
        note("a restore on a full disk: the original put back, status 0")

    def test_a_restore_in_a_folder_the_user_may_not_change_changes_nothing(self):
        """The target writable by all, its folder not: the move is refused,
        with its message and status 9."""
        self.require_root()
        s = self.scratch()
        s.place_patched_with_backup()
        os.chmod(s.path(TARGET), 0o666)
        os.chmod(s.dir, 0o755)
        before = snapshot(s.dir)
        program, env = self.command_for_another_user(NOBODY)
        result = self.run_korvfix(s.dir, command=program + ["--restore"], user=NOBODY, env=env,
                                  timeout=300)
        self.assertEqual(result.stdout, plain(START + NOT_RESTORED + END), result.stderr)
        self.assertEqual(result.returncode, 9)
        self.assertEqual(snapshot(s.dir), before, "something changed on disk")
        note("a restore in a folder its user may not change: status 9, nothing changed")

    def test_a_game_running_under_wine_is_neither_patched_nor_restored(self):
        """The game run under Wine, which is how korvfix's Linux users play:
        its file is refused by the patch and by the restore alike, and both
        work once it has ended."""
        self.require_root()
        program = os.environ.get("KORVFIX_HELD_TARGET_EXE", "")
        if not os.path.isfile(program):
            self.fail(f"needs the Windows stand-in for the game, built with MinGW-w64 "
                      f"(scripts/deps installs it); KORVFIX_HELD_TARGET_EXE is {program!r}")
        wine = os.path.join(os.path.dirname(__file__), "..", "scripts", "wine")
        s = self.scratch()
        with open(program, "rb") as f:
            image = f.read()
        self.assertLess(len(image), SIZE)
        game_file = image + bytes(SIZE - len(image))
        s.place_target(game_file, mode=0o755)
        game = subprocess.Popen([wine, TARGET], cwd=s.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                start_new_session=True)
        self.addCleanup(game.stderr.close)
        self.addCleanup(game.wait)
        self.addCleanup(game.kill)
        deadline = time.monotonic() + 120
        while not os.path.exists(s.path("running")):
            if game.poll() is not None:
                self.fail(f"the game did not start: {game.stderr.read()!r}")
            self.assertLess(time.monotonic(), deadline, "the game did not start in time")
            time.sleep(0.1)
        korvfix = command([PLAIN_BIN])

        result = self.run_korvfix(s.dir, command=korvfix)
        self.assertEqual(result.stdout, plain(START + BACKUP_MADE + OPEN_FAILED + END))
        self.assertEqual(result.returncode, 3)
        with open(s.path(TARGET), "rb") as f:
            self.assertTrue(f.read() == game_file, "the running game's file was written")
        with open(s.path(BACKUP), "wb") as f:
            f.write(ORIGINAL)
        before = snapshot(s.dir)
        result = self.run_korvfix(s.dir, command=korvfix + ["--restore"])
        self.assertEqual(result.stdout, plain(START + HELD + END))
        self.assertEqual(result.returncode, 3)
        self.assertEqual(snapshot(s.dir), before, "the running game's file was replaced")

        open(s.path("quit"), "w").close()
        self.assertEqual(game.wait(timeout=60), 0, "the game did not end as asked")
        result = self.run_korvfix(s.dir, command=korvfix + ["--restore"])
        self.assertEqual((result.stdout, result.returncode), (plain(START + RESTORED + END), 0))
        with open(s.path(TARGET), "rb") as f:
            self.assertTrue(f.read() == ORIGINAL, "the ended game's file was not put back")
        s.place_target(game_file, mode=0o755)
        result = self.run_korvfix(s.dir, command=korvfix)
        self.assertEqual(result.stdout, plain(START + BACKUP_MADE + PATCHED + END))
        self.assertEqual(result.returncode, 0)
        with open(s.path(TARGET), "rb") as f:
            self.assertTrue(f.read() == patched(game_file), "the ended game's file was not patched")

    def command_for_another_user(self, user):
        """The program and its environment as `user` runs it: a copy that user
        may reach and, under Wine, a Wine prefix of that user's own (Wine will
        not use another user's), which the first run makes."""
        if not UNDER_WINE:
            return self.reachable_copy(BIN), None
        wine, program = self.reachable_copy(WRAPPER, BIN)
        home = tempfile.mkdtemp(prefix="korvfix-home-")
        self.addCleanup(shutil.rmtree, home)
        os.chmod(home, 0o755)
        os.chown(home, user, user)
        env = {"HOME": home, "PATH": os.environ["PATH"], "WINEPREFIX": os.path.join(home, "wine")}
        # Its server would outlive the prefix by a minute.
        self.addCleanup(subprocess.run, ["/usr/lib/wine/wineserver", "-k"], env=env, user=user,
                        group=user, capture_output=True)
        return [wine, program], env


class NativeFaultTest(FaultTestCase):
    """Faults of the Linux and macOS program: signals in a terminal, traced
    system calls, and files that only the native program meets."""

    def test_a_copy_not_held_would_be_cleared_by_another_run(self):
        """The control of the test above: the held run's copy not held
        (taken out through the program's seam), the other run takes it for
        what a killed run left and clears it, and the test would say so."""
        self.assertFalse(self.copy_of_a_held_run_outlives_another(forced("link", "without-hold")))

    def test_a_run_flushing_its_copy_does_not_hold_the_target(self):
        """Two runs at once, the first held in the flush of its copy, which
        is slow on a slow disk: it has read the target whole and let go of
        it, so the second, which patches, finds no other process holding
        it. The copy with no name (ext4, xfs, btrfs) and the named one
        (forced, as on the FUSE drives) alike."""
        self.require_tracing()
        ways = {"named": forced("link")}
        if self.has_unnamed_files(self.scratch().dir):
            ways["with no name"] = [PLAIN_BIN]
        for way, program in ways.items():
            with self.subTest(way):
                s = self.scratch()
                s.place_target()
                first, korvfix = self.held_run(s, "fsync", 3, program=program)
                await_held(korvfix, self.copy_being_made(korvfix, s))
                second = self.run_korvfix(s.dir)
                self.assertEqual(second.returncode, 0, second.stdout)
                out, _ = first.communicate(timeout=60)
                self.assertEqual(first.returncode, 2, out)
                self.assertEqual(self.assert_sound(s)[0], "patched")
                self.assertEqual(sorted(os.listdir(s.dir)), [TARGET, BACKUP])

    def test_a_run_held_before_its_link_leaves_another_runs_backup_alone(self):
        """Two runs at once where the copy has no name until it is whole:
        the first held just before the link that names its copy (strace)
        while the second backs up and patches. Let go, the first finds the
        backup's name taken and ends as a failed backup, status 2, with the
        second's backup, a whole copy of the original, left as it was; a
        link that replaced it would have the first say "success!" too."""
        self.require_tracing()
        s = self.scratch()
        self.assertTrue(self.has_unnamed_files(s.dir), "needs files with no name (O_TMPFILE)")
        s.place_target()
        first, korvfix = self.held_run(s, "linkat", 5)
        await_in_call(korvfix, "linkat")
        second = self.run_korvfix(s.dir)
        self.assertEqual(second.returncode, 0, second.stdout)
        out, _ = first.communicate(timeout=60)
        self.assertEqual(first.returncode, 2, out)
        self.assertEqual(out, plain(START + NO_BACKUP + END))
        self.assertEqual(self.assert_sound(s)[0], "patched")
        self.assertEqual(sorted(os.listdir(s.dir)), [TARGET, BACKUP])

    def copy_being_made(self, pid, s, timeout=60):
        """The copy process `pid` is making in `s`, as /proc names its
        descriptor: a temporary name, or a file with none ("#" and its
        inode, deleted); waits for it."""
        folder = os.path.realpath(s.dir)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    path = os.readlink(f"/proc/{pid}/fd/{fd}")
                except OSError:
                    continue
                name = os.path.basename(path)
                if os.path.dirname(path) == folder and (is_temporary(name) or name.startswith("#")):
                    return path
            time.sleep(0.01)
        self.fail(f"process {pid} made no copy in {folder} within {timeout} s")

    def test_a_break_in_a_restore_ends_it_with_what_it_did(self):
        """Ctrl+C while strace holds the restore in its check of the target
        (status 6, nothing changed) and in the rename that puts the original
        back (0 with the original alone, or 6 with nothing changed); a run
        that ends with 6 never says "Restored"."""
        self.require_tracing()
        # glibc's rename() is the rename call on x86_64, renameat2 elsewhere.
        rename = "rename" if platform.machine() == "x86_64" else "renameat2"
        holds = [("the check of the target", "openat", '"korvane.exe", O_RDWR', {6}),
                 ("the move", rename, "korvane.exe", {0, 6})]
        left = {0: "original alone", 6: "patched with its backup"}
        tally = Tally(self)
        seen = []
        for name, call, text, statuses in holds:
            with tally.subtest(name):
                s = self.scratch()
                s.place_patched_with_backup()
                nth = self.nth_call(s, call, text, self.RESTORE, reset=s.place_patched_with_backup)
                process, korvfix = self.held_run(s, call, 1, program=self.RESTORE, nth=nth)
                await_in_call(korvfix, call)
                os.kill(korvfix, signal.SIGINT)
                out, _ = process.communicate(timeout=60)
                problem, state = restore_state(s.dir)
                self.assertIsNone(problem)
                self.assertIn(process.returncode, statuses, out)
                # The break halts the run at its next step: after the move,
                # with the outcome known, whether or not "Restored" was
                # shown by then.
                self.assertEqual(state, left[process.returncode])
                if process.returncode == 6:
                    self.assertNotIn(b"Restored", out)
                seen.append(f"in {name}: status {process.returncode}, the {state}")
        tally.note("Ctrl+C in a restore", "; ".join(seen))

    def test_the_target_is_written_through(self):
        """"success!" is said once the patch is on the disk: the target is
        opened so that each write returns only once it is there. (The
        power-cut tier shows what a run without it loses; this needs no root.)"""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        opens = [line for line in self.traced_opens(s) if f'"{TARGET}", O_RDWR' in line]
        self.assertEqual(len(opens), 1, "expected the one open of the target for writing")
        self.assertRegex(opens[0], r"O_DSYNC|O_SYNC", "the target is not written through")
        self.assertEqual(self.assert_sound(s)[0], "patched")

    def test_break_during_the_start_up_does_not_report_success(self):
        """The console output is opened after the break handler is registered:
        hold that open and send SIGTERM meanwhile."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        ttys = self.opens_of_a_run(s, '"/dev/tty"')
        self.assertEqual(len(ttys), 2, "expected the console input and output opens")
        out, status = self.break_while_an_open_is_held(s, ttys[1], "delay_enter", 500000)
        self.assertEqual(out, b"")
        self.assertEqual(status, 6)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertFalse(os.path.exists(s.path(BACKUP)))

    def test_break_just_after_the_temporary_copy_is_made_removes_it(self):
        """Where the copy needs a name (forced, as on a file system without
        unnamed files), hold the system call that makes the temporary copy on
        its way out, and send SIGTERM meanwhile: the halt must find the new
        file noted for removal, and no copy may start after it."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        named = forced("link")
        made = self.opens_of_a_run(s, "O_CREAT|O_EXCL", named)
        self.assertEqual(len(made), 1, "expected the one open that makes the temporary copy")
        # Shorter than a halt waits for the copy in progress.
        _, status = self.break_while_an_open_is_held(s, made[0], "delay_exit", 300000, named)
        self.assertEqual(status, 6)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertFalse(os.path.exists(s.path(BACKUP)))

    def test_a_break_while_the_copy_hangs_ends_the_run_and_removes_the_copy(self):
        """The copy's first transfer is held for a minute, as on a hung drive,
        and SIGTERM sent meanwhile: the main thread cannot halt, so the
        break's last resort ends the run, with the interrupted status, and
        removes the temporary copy, long before the minute is up. The copy is
        made under a name (forced, as on a file system without unnamed files),
        so that there is one to remove. (Under Wine the Ctrl+C event is made
        on the program's own thread, and so waits while that thread is stuck:
        there is no break to answer.)"""
        s = self.scratch()
        s.place_target()
        # The run outlives strace below: this process takes it as its child.
        self.assertEqual(ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1), 0)
        self.addCleanup(ctypes.CDLL(None).prctl, PR_SET_CHILD_SUBREAPER, 0)
        tracer, korvfix = self.hold_transfers(s, 60, program=forced("link"))
        named = [n for n in os.listdir(s.dir) if is_temporary(n)]
        self.assertEqual(len(named), 1, "no named copy to remove")
        os.kill(korvfix, signal.SIGTERM)
        # Ended but for the thread strace holds: its other threads are gone.
        deadline = time.monotonic() + 20
        while len(os.listdir(f"/proc/{korvfix}/task")) > 1:
            self.assertLess(time.monotonic(), deadline, "the last resort never came")
            time.sleep(0.05)
        tracer.kill()
        tracer.wait()
        _, status = os.waitpid(korvfix, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 6)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertEqual(sorted(os.listdir(s.dir)), [TARGET])

    def test_signals_in_a_terminal_leave_it_as_it_was(self):
        """Each signal sent to korvfix itself, found by the id it noted
        before it became korvfix: a run that never started fails here
        instead of counting as one the signal ended early."""
        pane = Pane()
        self.addCleanup(pane.close)
        tally = Tally(self)
        statuses = collections.Counter()
        for sig in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT, signal.SIGQUIT):
            for during_wait in (False, False, True):
                with tally.subtest(signal=sig.name, during_wait=during_wait):
                    s = self.scratch()
                    s.place_target()
                    pane.clear()
                    pane.run(noted_run(s.dir, noting_pid(f"{SHELL_COMMAND} 2> stderr")))
                    korvfix = await_program(lambda: noted_pid(s.dir), BIN, pane.seen)
                    if during_wait:
                        pane.wait_for(lambda screen: "press any key" in screen, "the key prompt")
                    else:
                        time.sleep(timing.uniform(0, 0.03))
                    os.kill(korvfix, sig)
                    status, settings_kept = read_notes(s.dir, pane.seen)
                    self.assertTrue(settings_kept, f"terminal settings changed (status {status})")
                    with open(s.path("stderr"), "rb") as f:
                        self.assertEqual(f.read(), b"")
                    state, _ = self.assert_sound(s)
                    self.assertIn(status, (0, 6, 128 + sig))
                    if status == 0:
                        self.assertEqual(state, "patched")
                    if during_wait:
                        self.assertIn(status, (0, 6), "the prompt was up: the handler was there")
                    statuses[status] += 1
        tally.note("signals in a terminal, 12 runs",
                   "settings restored every time; statuses " +
                   ", ".join(f"{k}: {n}" for k, n in sorted(statuses.items())))

    def test_a_crash_still_restores_the_terminal(self):
        """A fatal signal during the wait (as a crash would raise) puts the
        terminal's settings back before the process dies of it."""
        for sig in (signal.SIGSEGV, signal.SIGABRT):
            # A pane of its own: the last run's prompt must not be taken for this one's.
            pane = Pane()
            self.addCleanup(pane.close)
            s = self.scratch()
            s.place_target()
            pane.run(noted_run(s.dir, noting_pid(shlex.quote(PLAIN_BIN))))
            korvfix = await_program(lambda: noted_pid(s.dir), PLAIN_BIN, pane.seen)
            pane.wait_for(lambda screen: "press any key" in screen, "the key prompt")
            os.kill(korvfix, sig)
            status, settings_kept = read_notes(s.dir, pane.seen)
            with self.subTest(signal=sig.name):
                self.assertTrue(settings_kept, "terminal settings changed")
                self.assertEqual(status, 128 + sig)
                self.assertEqual(self.assert_sound(s)[0], "patched")

    def test_target_that_cannot_be_opened_for_writing(self):
        self.require_root()
        s = self.scratch()
        s.place_target()
        made = subprocess.run(["chattr", "+i", s.path(TARGET)], capture_output=True)
        if made.returncode:
            self.fail(f"needs a file system with immutable files: {made.stderr!r}")
        self.addCleanup(subprocess.run, ["chattr", "-i", s.path(TARGET)])
        result = self.run_korvfix(s.dir)
        self.assertEqual(result.stdout, plain(START + BACKUP_MADE + OPEN_FAILED + END))
        self.assertEqual(result.returncode, 3)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertTrue(os.path.exists(s.path(BACKUP)), "the backup must stay")

    def test_a_file_put_in_place_after_the_copy_is_not_written(self):
        """Another file renamed under the target's name once the backup is
        made, while strace holds the program's open of the target for
        writing on its way in (an updater's or a user's rename): the file
        opened is not the one copied, so the run ends as a failed open,
        status 3, with the file put in place untouched and the backup a
        whole copy of the first."""
        s = self.scratch()
        s.place_target()
        number = self.opens_of_a_run(s, f'"{TARGET}", O_RDWR')[-1]
        process = subprocess.Popen(
            traced("-qq", "-o", "/dev/null", "-e", "trace=openat",
                   "-e", f"inject=openat:delay_enter=2000000:when={number}"),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True)
        self.addCleanup(process.kill)
        wait_for_file(s.path(BACKUP))
        second = bytes([ORIGINAL[0] ^ 0xFF]) + ORIGINAL[1:]
        with open(s.path("update"), "wb") as f:
            f.write(second)
        os.rename(s.path("update"), s.path(TARGET))
        out, _ = process.communicate(timeout=60)
        self.assertEqual(out, plain(START + BACKUP_MADE + OPEN_FAILED + END))
        self.assertEqual(process.returncode, 3)
        with open(s.path(TARGET), "rb") as f:
            self.assertTrue(f.read() == second, "the file put in place was written")
        with open(s.path(BACKUP), "rb") as f:
            self.assertTrue(f.read() == ORIGINAL, "the backup is not a whole copy of the first")


if __name__ == "__main__":
    unittest.main()
