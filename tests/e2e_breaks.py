"""Breaks and signals during a patch run: at the banner, in the first moments,
during the copy, after the backup, at random moments. Each ends the run as
interrupted (status 6) unless the outcome was known, with the folder sound
and no copy left.

BreakTest runs for the native program and for the Windows program under
Wine alike; NativeBreakTest holds what only the native program meets."""

import collections
import ctypes
import os
import signal
import subprocess
import time
import unittest

from case_bound import bound
from fault_case import FaultTestCase
from fault_checks import (PR_SET_CHILD_SUBREAPER, Tally, interrupted_run_verdict, is_temporary,
                          note, snapshot, timing)
from korvfix_files import BACKUP, CANNOT_LISTEN, TARGET
from programs import COMMAND, PLAIN_BIN, UNDER_WINE, forced, traced
from processes import await_program, child_pids, process_run_by


class BreakTest(FaultTestCase):
    """Both programs: the native one, and the Windows one under Wine. A break is Ctrl+C, which reaches
    the native program as SIGINT and the Windows one, through Wine, as a
    console control event."""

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
        """Ctrl+C while each transfer of the copy is held for three seconds:
        the main thread halts once it is back, before the next one, with the
        interrupted status, and nothing but the target is left. Natively
        also with the copy made under a name, as where the file system has
        no files without one, so that there is a named copy to remove. (The
        native copy is one transfer: held for a second only, it was over
        before a test on a busy machine saw it held.)"""
        programs = {"as it ships": None}
        if not UNDER_WINE:
            programs["with a named copy"] = forced("link")
        for name, program in programs.items():
            with self.subTest(name):
                s = self.scratch()
                s.place_target()
                tracer, korvfix = self.hold_transfers(s, 3, every=True, program=program)
                os.kill(korvfix, signal.SIGINT)
                # strace ends as the run it traced did.
                self.assertEqual(tracer.wait(timeout=60), 6)
                self.assertEqual(self.assert_sound(s)[0], "original")
                self.assertEqual(sorted(os.listdir(s.dir)), [TARGET])

    def test_without_the_halts_event_no_run_begins(self):
        """The pipe that is the halt's event refused at the start (too many
        open files), natively: a break could then end neither the key wait
        nor the wait for the folder's turn, so the run does nothing and says
        why on standard error, with status 1."""
        if UNDER_WINE:
            self.skipTest("the native program's event: Wine's server makes the Windows one")
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        before = snapshot(s.dir)
        result = subprocess.run(
            traced("-qq", "-o", "/dev/null", "-e", "trace=pipe,pipe2",
                   "-e", "inject=pipe,pipe2:error=EMFILE:when=1"),
            cwd=s.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
            start_new_session=True)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", CANNOT_LISTEN))
        self.assertEqual(snapshot(s.dir), before, "something changed on disk")

    @bound(150)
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
                    self.assertIsNone(problem, f"the signal went to {receiver}; the run's "
                                               f"error output: {err[-400:]!r}")
                    reached[got_to] += 1
        tally.note(f"{', '.join(sig.name for sig in signals)} at random moments of {runs} runs",
                   "; ".join(f"{n} {k}" for k, n in sorted(reached.items())))

    @bound(100)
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
        @bound(110)
        def test_the_first_moments_catch_a_handler_set_late(self):
            """The same breaks, for a program whose handler comes only once
            its own code runs, not as its image loads: some run must end
            with status 0 and nothing done, which the verdict calls wrong."""
            _, verdicts = self.breaks_in_the_first_moments(forced("natural", "listening-late"))
            caught = [problem for problem, _ in verdicts if problem]
            self.assertTrue(caught, "no break caught the handler set late")
            note(f"SIGINT in the first moments of {len(verdicts)} runs of a program that listens "
                 f"late: {len(caught)} caught, such as {caught[0]}")

    @bound(50)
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


class NativeBreakTest(FaultTestCase):
    """The Linux and macOS program: breaks while strace holds a system call."""

    def test_break_during_the_start_up_does_not_report_success(self):
        """The console output is opened after the break handler is registered:
        hold that open and send SIGTERM meanwhile."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        ttys = self.opens_of_a_run(s, '"/dev/tty"')
        self.assertEqual(len(ttys), 2, "expected the console input and output opens")
        out, status = self.break_while_an_open_is_held(s, ttys[1], "delay_enter")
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
        _, status = self.break_while_an_open_is_held(s, made[0], "delay_exit", named)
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


if __name__ == "__main__":
    unittest.main()
