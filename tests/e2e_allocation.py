"""korvfix when the system refuses it memory: an allocation refused (alone,
or with every one after it) at each allocation of a run in turn, and the
address space limited. Every run must
end soon, by its own hand (never the runtime's abort), and leave the folder
as the fault tier requires. Linux alone: the refusing allocator is glibc's
own underneath."""

import itertools
import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from case_bound import BoundedCase, bound
from fault_checks import Scratch, Tally, restore_state, what_is_wrong
from korvfix_files import CANNOT_LISTEN, shown
from programs import PLAIN_BIN
from pty_terminal import LAST_RESORT

ALLOCATOR = os.environ.get("KORVFIX_FAILING_ALLOCATOR", "")
# Far more than a run makes (about 200): a count that does not end is a fault.
MOST_ALLOCATIONS = 5000
# A run takes a few hundredths of a second; a hung one fails at this.
RUN_BOUND = 10
REPORT = re.compile(rb"Exception [^\n]* in module korvfix(?: at 0x[0-9A-F]+)?: [^\n]*\.\n")
PROMPT = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown("press any key"))


def without_sequences(output):
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", output)


def run_plain(folder, arguments, env, limit=None):
    """The program without a terminal: (status, standard error)."""
    def in_child():
        os.setsid()
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    completed = subprocess.run([PLAIN_BIN, *arguments], cwd=folder, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, preexec_fn=in_child, timeout=RUN_BOUND)
    return completed.returncode, completed.stderr


def what_is_left(fd):
    """The rest of what an ended program wrote on its terminal."""
    left = b""
    while select.select([fd], [], [], 0.1)[0]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # all read, and the other side closed
            break
        if not chunk:
            break
        left += chunk
    return left


def type_a_key(pid, fd):
    os.write(fd, b"x")


def run_on_a_terminal(folder, arguments, env, at_the_prompt=type_a_key):
    """The program on a pseudo-terminal, `at_the_prompt` (given its process
    and the terminal; by default a key typed) done once it asks for a key:
    (status, what it wrote there)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execve(PLAIN_BIN, [PLAIN_BIN, *arguments], env)
    output, typed, status = b"", False, None  # status: once it has ended
    deadline = time.monotonic() + RUN_BOUND
    try:
        while True:
            ended, status = os.waitpid(pid, os.WNOHANG)
            if ended == pid:
                status = os.waitstatus_to_exitcode(status)
                return status, output + what_is_left(fd)
            if time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(PLAIN_BIN, RUN_BOUND, output)
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                try:
                    output += os.read(fd, 4096)
                except OSError:  # its side is closed: it is ending
                    pass
            if not typed and PROMPT in without_sequences(output):
                at_the_prompt(pid, fd)
                typed = True
    finally:
        if status is None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        os.close(fd)


def patch_run_verdict(folder, status):
    wrong, state = what_is_wrong(folder)
    if wrong is None and status == 0 and state != "patched":
        wrong = "status 0, but the target is not patched"
    return wrong


def restore_verdict(folder, status):
    wrong, state = restore_state(folder)
    if wrong is None and status == 0 and state != "original alone":
        wrong = f"status 0, but the folder holds the {state}"
    return wrong


# (name, arguments, how it is run, the folder before, the verdict on it)
CASES = (
    ("a patch run without a terminal", [], run_plain, "target", patch_run_verdict),
    ("a patch run on a terminal", [], run_on_a_terminal, "target", patch_run_verdict),
    ("a restore without a terminal", ["--restore"], run_plain, "patched", restore_verdict),
)


@unittest.skipUnless(sys.platform.startswith("linux"),
                     "the refusing allocator is glibc's: Linux alone (no macOS machine here)")
@unittest.skipIf(os.environ.get("KORVFIX_INSTRUMENTED"),
                 "a build instrumented for coverage writes its counts at the end with memory "
                 "this tier refuses, and dies of it")
class AllocationTest(BoundedCase):
    def setUp(self):
        if not os.path.isfile(ALLOCATOR):
            self.fail(f"KORVFIX_FAILING_ALLOCATOR must name the built allocator; it is "
                      f"{ALLOCATOR!r}")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                    "TERM": "xterm"}

    def scratch(self, before):
        scratch = Scratch()
        self.addCleanup(scratch.cleanup)
        if before == "patched":
            scratch.place_patched_with_backup()
        else:
            scratch.place_target()
        return scratch

    def check_ending(self, status, err, wrong):
        """What every run must show, whatever was refused it."""
        self.assertGreaterEqual(status, 0, f"ended by signal {-status}; it wrote {err!r}")
        self.assertNotEqual(status, 128 + signal.SIGABRT, f"the runtime's abort: {err!r}")
        self.assertIsNone(wrong)
        if status == 1:
            err = err.replace(b"\r\n", b"\n")  # a terminal's line ends
            self.assertTrue(REPORT.search(err) or CANNOT_LISTEN in err,
                            f"status 1 without the program's report: {err!r}")

    @bound(150)
    def test_memory_refused_anywhere_ends_the_run_in_order(self):
        tally, counts = Tally(self), []
        for (name, arguments, run, before, verdict), onwards in itertools.product(
                CASES, (False, True)):
            name += ", every allocation refused from one on" if onwards else ""
            counted = None
            for refused in range(1, MOST_ALLOCATIONS + 1):
                scratch = self.scratch(before)
                mark = scratch.path("..refused")
                env = dict(self.env, LD_PRELOAD=ALLOCATOR, KORVFIX_REFUSED_MARK=mark,
                           KORVFIX_FAIL_ALLOCATION=str(refused))
                if onwards:
                    env["KORVFIX_FAIL_ONWARDS"] = "1"
                with tally.subtest(name, refused=refused):
                    try:
                        status, err = run(scratch.dir, arguments, env)
                    except subprocess.TimeoutExpired as hung:
                        self.fail(f"no end within {RUN_BOUND} s; it wrote {hung.output!r}")
                    reached = os.path.exists(mark)
                    if reached:
                        os.unlink(mark)
                    self.check_ending(status, err, verdict(scratch.dir, status))
                scratch.cleanup()
                if not reached:
                    counted = refused - 1
                    break
            with tally.subtest(name, counted=counted):
                self.assertIsNotNone(counted, f"more than {MOST_ALLOCATIONS} allocations")
            counts.append(f"{name}, {counted}")
        tally.note("An allocation refused, at each in turn (alone, and with all after it): "
                   "every run ended by itself, the folder sound", "; ".join(counts))

    @bound(60)
    def test_a_break_at_the_prompt_with_no_memory_left_ends_the_run_in_order(self):
        """SIGTERM at the prompt of a patch run on a terminal, every
        allocation refused from the moment the prompt is shown: the thread
        that would handle the break cannot be had, so the break is handled
        by the thread that took the signal. The run ends in order, soon,
        with its outcome's status (the patch made: 0)."""
        scratch = self.scratch("target")
        # Outside the run's folder, which must hold only the run's files.
        beside = tempfile.mkdtemp(prefix="korvfix-no-memory-")
        self.addCleanup(shutil.rmtree, beside)
        there = os.path.join(beside, "now")
        sent = []

        def memory_gone_then_a_break(pid, fd):
            open(there, "w").close()
            sent.append(time.monotonic())
            os.kill(pid, signal.SIGTERM)
        env = dict(self.env, LD_PRELOAD=ALLOCATOR, KORVFIX_FAIL_ONCE_THERE=there)
        try:
            status, output = run_on_a_terminal(scratch.dir, [], env, memory_gone_then_a_break)
        except subprocess.TimeoutExpired as hung:
            self.fail(f"no end within {RUN_BOUND} s of a break; it wrote {hung.output[-300:]!r}")
        took = time.monotonic() - sent[0]
        self.assertEqual(status, 0, without_sequences(output)[-300:])
        self.assertIsNone(patch_run_verdict(scratch.dir, status))
        self.assertLess(took, LAST_RESORT, "ended by the last resort, not in order")

    @bound(60)
    def test_a_small_address_space_ends_the_run_before_it_changes_anything(self):
        tally = Tally(self)
        listened = []
        # From too small to load the program to enough for a whole run.
        for limit in range(1 << 20, 64 << 20, 1 << 20):
            scratch = self.scratch("target")
            with tally.subtest(limit_mib=limit >> 20):
                try:
                    status, err = run_plain(scratch.dir, [], self.env, limit)
                except subprocess.TimeoutExpired as hung:
                    self.fail(f"no end within {RUN_BOUND} s; it wrote {hung.output!r}")
                self.check_ending(status, err, patch_run_verdict(scratch.dir, status))
                if CANNOT_LISTEN in err:
                    listened.append(limit >> 20)
                    self.assertEqual(status, 1)
                    self.assertEqual(err, CANNOT_LISTEN)
                    self.assertEqual(os.listdir(scratch.dir), ["korvane.exe"])
            scratch.cleanup()
        with tally.subtest("the thread refused"):
            self.assertTrue(listened, "no limit refused the signals' thread alone")
        tally.note("The address space limited to 1 to 63 MiB: every run ended by itself, the "
                   "folder sound", f"the signals' thread refused, nothing done, at "
                   f"{listened[0] if listened else '-'} to {listened[-1] if listened else '-'} MiB")


if __name__ == "__main__":
    unittest.main()
