"""Faults, signals and hostile file systems: whatever happens, the backup is
whole or absent and the target is the original, the original with the first
entry written, or fully patched."""

import collections
import contextlib
import ctypes
import os
import random
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from korvfix_files import (BACKUP, BACKUP_MADE, END, NO_BACKUP, OPEN_FAILED, PATCHED, START,
                           TARGET, original, with_entries)
from programs import BIN, COMMAND, PLAIN_BIN, SHELL_COMMAND, UNDER_WINE, plain
from terminal import (Pane, await_program, child_pids, noted_pid, noted_run, noting_pid,
                      read_notes)

# Random timings come from a seed that is printed, and can be given to
# replay a failure.
SEED = int(os.environ.get("KORVFIX_TEST_SEED") or random.SystemRandom().randrange(2**32))
print(f"random timings from KORVFIX_TEST_SEED={SEED}", flush=True)
timing = random.Random(SEED)

TEMPORARY_PREFIX = "." + BACKUP + "."
PR_SET_CHILD_SUBREAPER = 36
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


class Scratch:
    def __init__(self, parent=None, keeps_modes=True):
        self.folder = tempfile.TemporaryDirectory(prefix="korvfix-faults-", dir=parent)
        self.dir = self.folder.name
        self.keeps_modes = keeps_modes

    def path(self, name):
        return os.path.join(self.dir, name)

    def place_target(self, data=ORIGINAL, mode=TARGET_MODE, mtime=TARGET_MTIME):
        place_target(self.dir, data, mode if self.keeps_modes else None, mtime)

    def cleanup(self):
        self.folder.cleanup()


class FaultTestCase(unittest.TestCase):
    """Scratch folders, runs, and the two promises checked."""

    # What some tests need of the machine; without it they fail, saying so.
    def require_root(self):
        if os.geteuid() != 0:
            self.fail("needs root: private mounts, immutable files and devices are root's")

    def require_tracing(self):
        if shutil.which("strace") is None:
            self.fail("needs strace (scripts/deps installs it)")
        traced = subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"], capture_output=True)
        if traced.returncode != 0:
            self.fail(f"strace cannot trace here: {traced.stderr.decode(errors='replace')}")

    # The folder scratch folders are made in, and whether its file system
    # keeps permission bits; drives formatted for Windows do not.
    scratch_parent = None
    keeps_modes = True

    def scratch(self):
        s = Scratch(self.scratch_parent, self.keeps_modes and not UNDER_WINE)
        self.addCleanup(s.cleanup)
        return s

    def run_korvfix(self, folder, command=COMMAND, timeout=60, user=None):
        """A run in `folder`, as `user` (and that user's group) if given."""
        started = time.monotonic()
        result = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=timeout, user=user, group=user,
                                start_new_session=True)
        result.seconds = time.monotonic() - started
        return result

    def assert_sound(self, s, leftovers_allowed=False, claim_allowed=False):
        """The two promises; returns the target's state."""
        problem, state = what_is_wrong(s.dir, s.keeps_modes, claim_allowed)
        self.assertIsNone(problem, f"the target is {state}")
        leftovers = [n for n in os.listdir(s.dir) if n.startswith(TEMPORARY_PREFIX)]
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

    def kill_at_every_system_call(self, claim_allowed=False, where=""):
        """A run killed at each of its system calls in turn, each in a fresh
        scratch folder; noted for the README: the states the files were left
        in and how many runs left a hidden temporary copy."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        log = s.path("calls")
        subprocess.run(["strace", "-f", "-qq", "-o", log, PLAIN_BIN], cwd=s.dir,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True,
                       start_new_session=True)
        calls = collections.Counter()
        points = []
        with open(log) as f:
            for line in f:
                name = line.split(None, 1)[1].split("(", 1)[0] if " " in line else ""
                if name.isidentifier():
                    calls[name] += 1
                    points.append((name, calls[name]))
        self.assertGreater(len(points), 50)
        states = collections.Counter()
        leftovers = 0
        tally = Tally(self)
        for name, nth in points:
            s = self.scratch()
            s.place_target()
            subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={name}",
                            "-e", f"inject={name}:signal=SIGKILL:when={nth}", PLAIN_BIN],
                           cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60, start_new_session=True)
            with tally.subtest(kill_at=f"{name} #{nth}"):
                state, left = self.assert_sound(s, leftovers_allowed=True,
                                                claim_allowed=claim_allowed)
                backup = ("no backup" if not os.path.exists(s.path(BACKUP)) else
                          "empty claim" if os.path.getsize(s.path(BACKUP)) == 0 else "backup")
                states[f"{state}, {backup}"] += 1
                leftovers += left
            s.cleanup()  # a small drive holds only so many copies
        tally.note(f"SIGKILL at each of {len(points)} system calls of a run{where}",
                   "; ".join(f"{n} {k}" for k, n in sorted(states.items())) +
                   f"; a hidden temporary copy left by {leftovers}")

    def traced_opens(self, s):
        """The openat calls of a whole traced run in `s`, as strace shows
        them, in order."""
        log = s.path("calls")
        subprocess.run(["strace", "-qq", "-o", log, "-e", "trace=openat", PLAIN_BIN], cwd=s.dir,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       start_new_session=True, check=True)
        with open(log) as f:
            opens = [line for line in f if line.startswith("openat(")]
        os.unlink(log)
        return opens

    def opens_of_a_run(self, s, text):
        """The numbers, from 1, of the openat calls of a whole traced run in
        `s` that name `text`; the folder is then put back as it was before
        the run."""
        opens = self.traced_opens(s)
        os.unlink(s.path(BACKUP))
        s.place_target()
        return [number for number, line in enumerate(opens, 1) if text in line]

    def break_while_an_open_is_held(self, s, number, hold, microseconds):
        """A run whose `number`th openat strace holds (`hold`: on its way in
        or out) for so long, with SIGTERM sent half way; its standard output
        and exit status."""
        process = subprocess.Popen(
            ["strace", "-qq", "-o", "/dev/null", "-e", "trace=openat",
             "-e", f"inject=openat:{hold}={microseconds}:when={number}", PLAIN_BIN],
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True)
        # korvfix itself, not strace, nor strace's child before it becomes korvfix
        korvfix = await_program(lambda: child_pids(process.pid), PLAIN_BIN)
        time.sleep(microseconds / 2e6)
        os.kill(korvfix, signal.SIGTERM)
        out, _ = process.communicate(timeout=60)
        return out, process.returncode


class FaultTest(FaultTestCase):
    """Faults every build of the program meets."""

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
            ("target is a dangling link", lambda s: os.symlink("gone", s.path(TARGET))),
            ("target is a link loop", lambda s: os.symlink(TARGET, s.path(TARGET))),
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

    def test_many_runs_at_once_make_one_backup(self):
        self.assert_runs_at_once_make_one_backup(self.scratch())
        note("8 runs started at once in one folder: one backup, one patch, 7 stopped at the backup")


class NativeFaultTest(FaultTestCase):
    """Faults of the Linux and macOS program: signals, traced system calls, mounts
    and files that only the native program meets."""

    def test_full_disk_leaves_no_backup_and_no_temporary(self):
        self.require_root()
        s = self.scratch()
        mount = s.path("small")
        os.mkdir(mount)
        with open(s.path("source"), "wb") as f:
            f.write(ORIGINAL)
        # A 1 MiB tmpfs holds the target but not a copy of it; the mount is
        # private to this shell and goes with it.
        script = r'''
            mount -t tmpfs -o size=1024k korvfix-full "$1" || exit 90
            cp "$2" "$1/korvane.exe" && cd "$1" || exit 91
            "$3" </dev/null >"$4/stdout" 2>"$4/stderr"
            echo $? >"$4/status"
            ls -A >"$4/listing"
            cmp -s korvane.exe "$2" && echo same >"$4/target"
        '''
        done = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                               "sh", mount, s.path("source"), COMMAND[-1], s.dir], timeout=60)
        if done.returncode == 90 or not os.path.exists(s.path("status")):
            self.fail("needs a private tmpfs mount (unshare -m), which this machine refused")
        self.assertEqual(done.returncode, 0)
        with open(s.path("stdout"), "rb") as f:
            self.assertEqual(f.read(), plain(START + NO_BACKUP + END))
        with open(s.path("status")) as f:
            self.assertEqual(f.read().strip(), "2")
        with open(s.path("listing")) as f:
            self.assertEqual(f.read().split(), [TARGET])
        self.assertTrue(os.path.exists(s.path("target")), "the target changed")
        note("full disk: backup absent, no temporary left, target unchanged, status 2")

    def test_killed_at_every_system_call_the_files_stay_sound(self):
        self.kill_at_every_system_call()

    def test_a_read_error_in_the_copy_is_not_its_end(self):
        """Where the kernel will not copy between the files itself (FUSE
        drives), the copy reads and writes; a read that fails part way fails
        the copy: no backup of the first 64 KiB is published and patched
        over."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        log = s.path("calls")
        result = subprocess.run(
            ["strace", "-f", "-qq", "-o", log, "-P", TARGET, "-e", "trace=read,copy_file_range",
             "-e", "inject=copy_file_range:error=EXDEV", "-e", "inject=read:error=EIO:when=2",
             PLAIN_BIN], cwd=s.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
            start_new_session=True)
        with open(log) as f:
            calls = f.read()
        os.unlink(log)
        self.assertRegex(calls, r"read\(.*= -1 EIO .*\(INJECTED\)", "no read failed")
        self.assertEqual(result.stdout, plain(START + NO_BACKUP + END))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertEqual(os.listdir(s.dir), [TARGET])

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

    def test_target_vanishing_during_the_copy(self):
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        # Hold the copy's first transfer for half a second and delete the
        # target meanwhile: the copy goes on from the open file.
        process = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=copy_file_range",
             "-e", "inject=copy_file_range:delay_enter=500000:when=1", PLAIN_BIN],
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            start_new_session=True)
        time.sleep(0.25)
        os.unlink(s.path(TARGET))
        out, _ = process.communicate(timeout=60)
        self.assertEqual(out, plain(START + BACKUP_MADE + OPEN_FAILED + END))
        self.assertEqual(process.returncode, 3)
        with open(s.path(BACKUP), "rb") as f:
            self.assertTrue(f.read() == ORIGINAL, "the backup is not whole")
        self.assertEqual(sorted(os.listdir(s.dir)), [BACKUP])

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
        """Hold the system call that makes the temporary copy on its way
        out, and send SIGTERM meanwhile: the halt must find the new file
        noted for removal, and no copy may start after it."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        made = self.opens_of_a_run(s, "O_CREAT|O_EXCL")
        self.assertEqual(len(made), 1, "expected the one open that makes the temporary copy")
        # Shorter than a halt waits for the copy in progress.
        _, status = self.break_while_an_open_is_held(s, made[0], "delay_exit", 300000)
        self.assertEqual(status, 6)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertFalse(os.path.exists(s.path(BACKUP)))

    def test_a_break_while_the_copy_hangs_ends_the_run_and_removes_the_copy(self):
        """The copy's first transfer is held for a minute, as on a hung drive,
        and SIGTERM sent meanwhile: the main thread cannot halt, so the
        break's last resort ends the run, with the interrupted status, and
        removes the temporary copy, long before the minute is up."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        # The run outlives strace below: this process takes it as its child.
        self.assertEqual(ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1), 0)
        self.addCleanup(ctypes.CDLL(None).prctl, PR_SET_CHILD_SUBREAPER, 0)
        tracer = subprocess.Popen(
            ["strace", "-qq", "-o", "/dev/null", "-e", "trace=copy_file_range",
             "-e", "inject=copy_file_range:delay_enter=60000000:when=1", PLAIN_BIN],
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            start_new_session=True)
        self.addCleanup(tracer.wait)
        self.addCleanup(tracer.kill)
        deadline = time.monotonic() + 60
        while not [n for n in os.listdir(s.dir) if n.startswith(TEMPORARY_PREFIX)]:
            self.assertLess(time.monotonic(), deadline, "the copy never started")
            time.sleep(0.01)
        korvfix = await_program(lambda: child_pids(tracer.pid), PLAIN_BIN)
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

    def test_signals_at_many_points_end_through_the_break_handler(self):
        """Each catchable signal, sent at random moments of runs without a
        terminal: the break handler's halt, a sound status, nothing lost."""
        s = self.scratch()
        s.place_target()
        typical = self.run_korvfix(s.dir).seconds
        reached = collections.Counter()
        runs = 0
        tally = Tally(self)
        for sig in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT, signal.SIGQUIT):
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
                process.send_signal(sig)
                out, err = process.communicate(timeout=60)
                out = first + out
                runs += 1
                with tally.subtest(signal=sig.name, output=out[-60:]):
                    state, _ = self.assert_sound(s)
                    self.assertEqual(err, b"", "something was reported on standard error")
                    status = process.returncode
                    if status == -sig:
                        # Before the handler is registered the signal ends us
                        # as it would any program; nothing has been done yet.
                        self.assertEqual(state, "original")
                        self.assertFalse(os.path.exists(s.path(BACKUP)))
                        reached["before the start-up"] += 1
                    elif status == 0:
                        self.assertEqual(state, "patched")
                        reached["after the patch"] += 1
                    else:
                        self.assertEqual(status, 6, "an interrupted run must say so")
                        self.assertNotIn(b"success", out)
                        reached["backup made" if os.path.exists(s.path(BACKUP))
                                else "before the backup"] += 1
        tally.note(f"SIGHUP, SIGTERM, SIGINT and SIGQUIT at random moments of {runs} runs",
                   "; ".join(f"{n} {k}" for k, n in sorted(reached.items())))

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
                    self.assertTrue(settings_kept, "terminal settings changed")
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


if __name__ == "__main__":
    unittest.main()
