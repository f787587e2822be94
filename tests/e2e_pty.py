"""korvfix on a pseudo-terminal whose other end is this test: it sees every
byte the program writes, which asks the terminal nothing; dumb terminals,
colours, locales, stops and continues, breaks and signals, and the
terminal's settings the program leaves on every way out."""

import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import termios
import time
import unittest

from case_bound import bound
from korvfix_files import BACKUP_MADE, END, PATCHED, START, as_plain_text, shown
from programs import BIN, PLAIN_BIN, forced
from processes import await_held, await_program, child_pids
from pty_terminal import LAST_RESORT, PROMPT, PtyCase, Terminal, cpu_seconds, fresh_settings


class PtyTest(PtyCase):
    def test_a_dumb_terminal_gets_plain_text_and_no_question(self):
        """TERM dumb or unset: the messages as plain text, each line ended as
        the terminal ends lines, no sequence at all, and still a key ends the
        wait."""
        for name, env in (("dumb", {"TERM": "dumb"}), ("unset", {"TERM": ""})):
            with self.subTest(TERM=name):
                self.fresh_target()
                environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                               "LANG": "C.UTF-8", **env}
                if not env["TERM"]:
                    del environment["TERM"]
                terminal = Terminal(self.dir, environment)
                self.addCleanup(terminal.close)
                expected = as_plain_text(START + BACKUP_MADE + PATCHED + END,
                                         windows=False).replace(b"\n", b"\r\n")
                terminal.read_until(expected)
                self.assertEqual(terminal.output, expected)
                self.assert_still_waiting(terminal)
                terminal.send(b"x")
                self.assertEqual(terminal.wait(), 0)
                self.assertEqual(terminal.output, expected)

    def test_a_dumb_terminal_shows_the_text_when_standard_output_goes_to_a_file(self):
        """`TERM=dumb korvfix > out.txt`: the messages and the prompt are
        shown where the key is asked for, as painted text would be; the file
        gets nothing, as it gets nothing from a terminal that can be painted."""
        script = ('stty -g > before; "$0" > out.txt; echo $? > status.part; '
                  'mv status.part status; stty -g > after')
        for name, term in (("dumb", "dumb"), ("unset", None)):
            with self.subTest(TERM=name):
                self.fresh_target()
                environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
                if term:
                    environment["TERM"] = term
                terminal = Terminal(self.dir, environment, ["/bin/sh", "-c", script, BIN])
                self.addCleanup(terminal.close)
                expected = as_plain_text(START + BACKUP_MADE + PATCHED + END,
                                         windows=False).replace(b"\n", b"\r\n")
                terminal.read_until(expected)
                self.assert_still_waiting(terminal)
                terminal.send(b"x")
                self.assertEqual(terminal.wait(), 0)
                self.assertEqual(terminal.output, expected)
                with open(os.path.join(self.dir, "status")) as f:
                    self.assertEqual(f.read().strip(), "0")
                with open(os.path.join(self.dir, "out.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"")
                with open(os.path.join(self.dir, "before")) as f, \
                        open(os.path.join(self.dir, "after")) as g:
                    self.assertEqual(f.read(), g.read(), "terminal settings changed")

    def test_no_color_keeps_the_layout_and_sends_no_colour(self):
        plain_run = self.at_the_prompt()
        terminal_colors = re.findall(rb"\x1b\[[0-9;]*m", plain_run.output)
        self.assertTrue(terminal_colors, "a run with colours sends some")
        plain_run.send(b"x")
        plain_run.wait()
        uncoloured = self.at_the_prompt(env={"NO_COLOR": "1"})
        uncoloured.send(b"x")
        self.assertEqual(uncoloured.wait(), 0)
        self.assertEqual(re.findall(rb"\x1b\[[0-9;]*m", uncoloured.output), [])
        self.assertEqual(re.sub(rb"\x1b\[[0-9;]*m", b"", plain_run.output), uncoloured.output,
                         "the same bytes but for the colours")

    def test_rows_scrolled_in_are_blanked_in_the_terminals_own_colors(self):
        """The run starts on its window's bottom row and scrolls at every
        row: each row it scrolls in is blanked in the user's background, not
        the console's black, while text keeps its colours."""
        terminal = self.at_the_prompt()
        terminal.send(b"x")
        self.assertEqual(terminal.wait(), 0)
        background, blanked = None, []
        for sequence in re.findall(rb"\x1b\[([0-9;]*)([mK])", terminal.output):
            parameters, final = sequence
            if final == b"K":
                blanked.append(background)
                continue
            for number in (int(n or 0) for n in parameters.split(b";")):
                if number in (0, 49):
                    background = None
                elif 40 <= number <= 47 or 100 <= number <= 107:
                    background = number
        self.assertGreater(len(blanked), 5)
        self.assertEqual(set(blanked), {None})
        self.assertIn(b"\x1b[0;90;40m", terminal.output, "text keeps its black background")

    def test_a_stop_gives_the_terminal_back_and_continuing_takes_it_again(self):
        """Continued in the wait, the program shows its prompt again on a row
        of its own below what the shell wrote meanwhile, and one key still
        ends it. The settings are read from the terminal itself, which no
        shell has mended."""
        before = fresh_settings()
        terminal = self.at_the_prompt()
        self.assertFalse(termios.tcgetattr(terminal.fd)[3] & termios.ICANON, "raw while waiting")
        os.kill(terminal.pid, signal.SIGTSTP)
        _, status = os.waitpid(terminal.pid, os.WUNTRACED)
        self.assertTrue(os.WIFSTOPPED(status))
        terminal.read_for(0.2)
        self.assertEqual(termios.tcgetattr(terminal.fd), before, "the shell's modes")
        self.assertTrue(terminal.output.endswith(b"\x1b[0m"), "the shell's colours")
        stopped = len(terminal.output)
        os.kill(terminal.pid, signal.SIGCONT)
        terminal.read_until(PROMPT, since=stopped)  # shown again
        self.assertFalse(termios.tcgetattr(terminal.fd)[3] & termios.ICANON, "raw again")
        again = terminal.output[stopped:]
        self.assertTrue(again.startswith(b" " * 80 + b"\r"), "on a row of its own")
        terminal.send(b"x")  # one key, no Enter
        self.assertEqual(terminal.wait(), 0)
        self.assertEqual(termios.tcgetattr(terminal.fd), before, "the settings as they were")

    def test_the_wait_sleeps_after_a_resize_or_a_stop(self):
        """A resize, or a stop and a continue, wakes the key wait to follow
        it; after that it sleeps again: over a second its CPU time stays
        near none, where a wake not taken in would spin a core."""
        for name, event in (("a resize", "resize"), ("a stop and a continue", "stop")):
            with self.subTest(name):
                terminal = self.at_the_prompt()
                since = len(terminal.output)
                if event == "resize":
                    fcntl.ioctl(terminal.fd, termios.TIOCSWINSZ,
                                struct.pack("HHHH", 20, 70, 0, 0))
                else:
                    os.kill(terminal.pid, signal.SIGTSTP)
                    _, status = os.waitpid(terminal.pid, os.WUNTRACED)
                    self.assertTrue(os.WIFSTOPPED(status))
                    os.kill(terminal.pid, signal.SIGCONT)
                    terminal.read_until(PROMPT, since=since)
                terminal.read_for(0.3)
                before = cpu_seconds(terminal.pid)
                terminal.read_for(1)
                self.assertLess(cpu_seconds(terminal.pid) - before, 0.3, "the wait did not sleep")
                terminal.send(b"x")
                self.assertEqual(terminal.wait(), 0)

    def test_a_stop_and_fg_before_the_wait_shows_the_prompt_once(self):
        """Stopped while the copy is slow (strace holds it), then continued:
        the rest of the run is painted after the shell's lines, and the
        prompt once, not again when the wait begins."""
        before = fresh_settings()
        self.fresh_target()
        terminal = self.start(command=[
            shutil.which("strace"), "-qq", "-o", "/dev/null", "-e", "trace=copy_file_range",
            "-e", "inject=copy_file_range:delay_enter=1000000:when=1", PLAIN_BIN])
        seen = lambda: f"it wrote {terminal.output!r}"
        korvfix = await_program(lambda: child_pids(terminal.pid), PLAIN_BIN, seen)
        await_held(korvfix, os.path.join(os.path.realpath(self.dir), "korvane.exe"), seen)
        os.kill(korvfix, signal.SIGTSTP)
        # Followed once the copy is back: the terminal is the shell's again.
        deadline = time.monotonic() + 60
        while termios.tcgetattr(terminal.fd) != before:
            self.assertLess(time.monotonic(), deadline, "the stop was never followed")
            terminal.read_for(0.01)
        terminal.read_for(0.2)
        os.kill(korvfix, signal.SIGCONT)
        terminal.read_until(PROMPT)
        terminal.read_for(0.3)
        self.assertEqual(terminal.text().count(PROMPT), 1, terminal.output)
        terminal.send(b"x")
        self.assertEqual(terminal.wait(), 0)
        self.assertEqual(termios.tcgetattr(terminal.fd), before, "the settings as they were")

    def test_the_settings_the_program_leaves_are_the_terminals_own(self):
        """However it ends (a key, a break, a crash) the terminal has the
        settings it had before, read where no shell can put them back."""
        before = fresh_settings()
        for how in ("a key", "SIGTERM", "SIGQUIT", "SIGSEGV"):
            with self.subTest(how):
                terminal = self.at_the_prompt()
                self.assertNotEqual(termios.tcgetattr(terminal.fd), before, "not raw")
                if how == "a key":
                    terminal.send(b"x")
                else:
                    os.kill(terminal.pid, getattr(signal, how))
                terminal.wait()
                self.assertEqual(termios.tcgetattr(terminal.fd), before)

    @bound(60)
    def test_a_break_at_the_prompt_ends_the_run_at_once_in_order(self):
        """SIGINT, SIGTERM or SIGHUP at the prompt: the wait ends at once, and
        the run in order, with its outcome's status and the terminal's
        settings. A break's last resort ends a run only LAST_RESORT seconds
        after it, so an end before then is the orderly one. The control: a
        key wait that a break does not end, which only the last resort
        ends."""
        before = fresh_settings()
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for name, command, in_order in (
                    ("the program", [BIN], True),
                    ("a key wait deaf to breaks",
                     forced("natural", "key-wait-deaf-to-breaks"), False)):
                with self.subTest(name, signal=sig.name):
                    terminal = self.at_the_prompt(command=command)
                    sent = time.monotonic()
                    os.kill(terminal.pid, sig)
                    status = terminal.wait()
                    took = time.monotonic() - sent
                    self.assertEqual(status, 0, "the patch run's outcome")
                    self.assertEqual(termios.tcgetattr(terminal.fd), before)
                    if in_order:
                        self.assertLess(took, LAST_RESORT, "ended by the last resort")
                    else:
                        self.assertGreaterEqual(took, LAST_RESORT, "the control ended early")

    @bound(45)
    def test_a_signal_in_the_middle_of_a_row_ends_the_row(self):
        """SIGTERM or SIGHUP while the patch's first write is held (strace),
        with "Patching korvane.exe..." written and its outcome not yet: what
        puts the terminal back ends that row, so that the shell's prompt
        comes on a row of its own."""
        target = os.path.realpath(os.path.join(self.dir, "korvane.exe"))
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.fresh_target()
                terminal = self.start(command=[
                    shutil.which("strace"), "-qq", "-o", "/dev/null", "-P", target,
                    "-e", "trace=write,pwrite64",
                    "-e", "inject=write,pwrite64:delay_enter=3000000:when=1", PLAIN_BIN])
                terminal.read_until(b"korvane.exe...")
                korvfix = await_program(lambda: child_pids(terminal.pid), PLAIN_BIN)
                await_held(korvfix, target)
                os.kill(korvfix, sig)
                terminal.wait()
                # What strace says of its own comes on the same terminal.
                text = re.sub(rb"(?m)^\S*strace: .*$", b"", terminal.text())
                after = text.rsplit(b"korvane.exe...", 1)[1]
                self.assertTrue(after.startswith((b"\n", b"\r\n", b"\r\r\n")),
                                f"the row was left open: {terminal.output[-80:]!r}")

    def test_a_locale_without_the_glyphs_shows_stand_ins(self):
        """One cell per byte, in the locale's own set where it has the glyph
        and as a plain stand-in where it does not: the C locale, and
        ISO-8859-1 from a locale made for the test."""
        locales = os.path.join(self.dir, "locales")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1",
                               os.path.join(locales, "en_US.ISO-8859-1")], capture_output=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        for name, env, typed in (
                ("C", {"LANG": "C"}, "é".encode()),
                ("ISO-8859-1", {"LANG": "en_US.ISO-8859-1", "LOCPATH": locales}, b"\xe9")):
            with self.subTest(name):
                terminal = self.at_the_prompt(env=env)
                # ■ reads as # where the locale's set has no such glyph; the
                # banner fills its first row of 80.
                self.assertIn(b"#" + shown("banner")[1:80], terminal.text())
                self.assertNotIn("■".encode(), terminal.output)
                self.assertTrue(all(b < 0x80 for b in terminal.output), terminal.output)
                terminal.send(typed)
                self.assertEqual(terminal.wait(), 0)


if __name__ == "__main__":
    unittest.main()
