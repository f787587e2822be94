"""The terminal put back: whatever ends a run in a terminal (a signal at any
moment, a crash), the shell finds the terminal's settings as it left them.
The native program's alone; the Windows console's modes are in
windows_console."""

import collections
import os
import shlex
import signal
import time
import unittest

from fault_case import FaultTestCase
from fault_checks import Tally, timing
from programs import BIN, PLAIN_BIN, SHELL_COMMAND
from pane import Pane
from processes import await_program, noted_pid, noted_run, noting_pid, read_notes


class TerminalRestoredTest(FaultTestCase):
    """Runs in a tmux pane, ended by signals and by a crash."""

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


if __name__ == "__main__":
    unittest.main()
