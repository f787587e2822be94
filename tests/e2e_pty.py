"""korvfix on a pseudo-terminal whose other end is this test: it sees every
byte the program writes, which asks the terminal nothing, and it types what
a person types, at any speed."""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest

from case_bound import BoundedCase, bound
from korvfix_files import BACKUP_MADE, END, PATCHED, SIZE, START, as_plain_text, shown
from programs import BIN, PLAIN_BIN, forced
from processes import await_held, await_program, child_pids

PROMPT = shown("press any key")
# What a program that asked the terminal where its cursor is would send.
QUESTIONS = (b"\x1b[6n", b"\x1b[c")
TIOCGPTN = 0x80045430  # the number of a pseudo-terminal's other side
# How long after a break its last resort ends a run that has not ended.
LAST_RESORT = 2.0


def strip_sequences(output):
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", output)


def fresh_settings():
    """The settings a new pseudo-terminal has, as the program finds them."""
    one, other = pty.openpty()
    try:
        return termios.tcgetattr(one)
    finally:
        os.close(one)
        os.close(other)


def cpu_seconds(pid):
    """The CPU time process `pid` has used, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Terminal:
    """The program on a pseudo-terminal of 24 rows of 80 columns."""

    def __init__(self, folder, env, command=None):
        self.output = b""
        command = command or [BIN]
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            # The size is the terminal's before the program starts: set from
            # this side afterwards, it would come as a resize at a moment of
            # the scheduler's choosing, and the bytes painted after it with it.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            os.chdir(folder)
            os.execve(command[0], command, env)
        self.status = None

    def read_for(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                break
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:  # the program has ended and its side is closed
                break
            if not chunk:
                break
            self.output += chunk

    def text(self):
        """What the program wrote, its terminal sequences taken out."""
        return strip_sequences(self.output)

    def read_until(self, what, timeout=60, since=0):
        """Reads until `what` has been written (after the first `since`
        bytes), in sequences or in text."""
        deadline = time.monotonic() + timeout
        while (what not in self.output[since:] and
               what not in strip_sequences(self.output[since:])):
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what!r}; got {self.output!r}")
            self.read_for(0.05)

    def send(self, data):
        os.write(self.fd, data)

    def unread(self):
        """How many bytes typed the program has not read yet."""
        number = struct.unpack("I", fcntl.ioctl(self.fd, TIOCGPTN, b"\0" * 4))[0]
        side = os.open(f"/dev/pts/{number}", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return struct.unpack("i", fcntl.ioctl(side, termios.FIONREAD, b"\0" * 4))[0]
        finally:
            os.close(side)

    def wait_until_read(self, timeout=60, at_once=False):
        """Until the program has read all that was typed; `at_once`: seen the
        moment it has, without a pause to let the terminal hand the bytes on
        and without reading the program's output meanwhile."""
        if not at_once:
            time.sleep(0.05)  # the terminal hands typed bytes on a moment later
        deadline = time.monotonic() + timeout
        while self.unread():
            if time.monotonic() > deadline:
                raise AssertionError(f"the program did not read its input; it wrote "
                                     f"{self.output!r}")
            if not at_once:
                self.read_for(0.01)

    def ended(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status is not None

    def wait(self, timeout=60):
        deadline = time.monotonic() + timeout
        while not self.ended():
            if time.monotonic() > deadline:
                raise AssertionError(f"the program did not end; it wrote {self.output!r}")
            self.read_for(0.05)
        self.read_for(0.1)
        return self.status

    def close(self):
        if not self.ended():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


class PtyTest(BoundedCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="korvfix-pty-")
        self.addCleanup(folder.cleanup)
        self.dir = folder.name
        with open(os.path.join(self.dir, "korvane.exe"), "wb") as f:
            f.write(bytes(SIZE))

    def start(self, env=None, command=None):
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm",
                       "LANG": "C.UTF-8"}
        environment.update(env or {})
        terminal = Terminal(self.dir, environment, command)
        self.addCleanup(terminal.close)
        return terminal

    def start_then_read_what_is_left(self, typed_ahead=b""):
        """korvfix, and after it a reader of what it left unread in the
        terminal: all that is there a second after it ended, into the file
        `left`; its exit status into `status`. What is `typed_ahead` is in
        the terminal, in its line mode, before korvfix starts."""
        self.fresh_target()
        script = ('while [ ! -e go ]; do sleep 0.01; done; "$0"; status=$?; '
                  'stty -icanon -echo min 0 time 10; cat > left; echo $status > status')
        terminal = self.start(command=["/bin/sh", "-c", script, BIN])
        terminal.send(typed_ahead)
        # The terminal echoes what it has taken in.
        terminal.read_until(typed_ahead.replace(b"\n", b"\r\n"))
        open(os.path.join(self.dir, "go"), "w").close()
        return terminal

    def left_behind(self, terminal):
        """korvfix's exit status, and what it left in the terminal."""
        terminal.wait()
        with open(os.path.join(self.dir, "status")) as f:
            status = int(f.read())
        with open(os.path.join(self.dir, "left"), "rb") as f:
            return status, f.read()

    def fresh_target(self):
        """The folder as a player has it before the first run: an unpatched
        korvane.exe alone, which a run patches."""
        for name in ("korvane.exe.old", "go"):
            if os.path.exists(os.path.join(self.dir, name)):
                os.unlink(os.path.join(self.dir, name))
        with open(os.path.join(self.dir, "korvane.exe"), "wb") as f:
            f.write(bytes(SIZE))

    def at_the_prompt(self, env=None, command=None):
        """A run at its key wait."""
        self.fresh_target()
        terminal = self.start(env, command)
        terminal.read_until(PROMPT)
        return terminal

    def assert_still_waiting(self, terminal, seconds=0.5):
        terminal.read_for(seconds)
        self.assertFalse(terminal.ended(), f"the wait ended; it wrote {terminal.output!r}")

    def test_characters_beyond_ascii_end_the_wait(self):
        for name, typed in (("é", "é".encode()), ("ß", "ß".encode()),
                            ("an emoji", "\U0001F600".encode())):
            with self.subTest(name):
                terminal = self.at_the_prompt()
                terminal.send(typed)
                self.assertEqual(terminal.wait(), 0)

    def test_a_paste_ends_the_wait_on_its_first_key_and_leaves_the_rest_whole(self):
        """As on Windows, where the key reader takes one input record and the
        rest stays in the console for the shell: a paste of shell commands
        must not be cut in the middle of a line."""
        paste = b"".join(b"echo line%04d\n" % i for i in range(800))  # 11 KB
        self.assertGreater(len(paste), 10_000)
        terminal = self.start_then_read_what_is_left()
        terminal.read_until(PROMPT)
        # The terminal takes a few kilobytes at a time; the rest waits.
        sender = threading.Thread(target=terminal.send, args=(paste,))
        sender.start()
        status, left = self.left_behind(terminal)
        sender.join(timeout=60)
        self.assertEqual(status, 0)
        self.assertEqual(left, paste[1:])

    @bound(120)
    def test_keys_that_come_slowly_or_in_forms_of_their_own_end_the_wait_whole(self):
        """Each is one key: it ends the wait and leaves nothing of itself."""
        cases = [
            ("xterm's Menu key", [b"\x1b[29~"]),
            ("Alt+[ where Alt sends ESC", [b"\x1b["]),
            ("the Linux console's Shift+F3", [b"\x1b[25~"]),
            ("rxvt's Shift+Up", [b"\x1b[a"]),
            ("rxvt's Ctrl+Up", [b"\x1bOa"]),
            ("rxvt's Ctrl+F1", [b"\x1b[11^"]),
            ("rxvt's Shift+Insert", [b"\x1b[2$"]),
            ("rxvt's Shift+Home", [b"\x1b[7$"]),
            ("keypad 5", [b"\x1b[E"]),
            ("keypad 5 on the Linux console", [b"\x1b[G"]),
            ("a sequence no table knows", [b"\x1b[99~"]),
            # Modified F1 to F4 as terminals built on some versions of VTE send them.
            ("Shift+F1 in the SS3 form", [b"\x1bO1;2P"]),
            ("Alt+F2 in the SS3 form", [b"\x1bO1;3Q"]),
            ("Ctrl+F3 in the SS3 form", [b"\x1bO1;5R"]),
            ("Ctrl+Alt+Shift+F4 in the SS3 form", [b"\x1bO1;8S"]),
            # The very bytes a terminal answers a question about the cursor with.
            ("Ctrl+F3", [b"\x1b[1;5R"]),
        ]
        for name, pieces in cases:
            with self.subTest(name):
                self.assertEqual(self.typed_at_the_prompt(pieces), (0, b""))

    def test_ctrl_s_and_ctrl_q_are_keys(self):
        """Flow control is off while the program waits: Ctrl+S ends the wait
        as any key does, where the terminal's driver would take it to stop
        the output and the wait would go on, and so does Ctrl+Q, which the
        driver would swallow."""
        for name, key in (("Ctrl+S", b"\x13"), ("Ctrl+Q", b"\x11")):
            with self.subTest(name):
                self.assertEqual(self.typed_at_the_prompt([key]), (0, b""))

    def typed_at_the_prompt(self, pieces):
        """A run at whose prompt `pieces` are typed: bytes, a pause in
        seconds, "read" (until the program has read all typed so far) or
        "read at once" (the same, seen without delay); its exit status and
        what it left in the terminal."""
        terminal = self.start_then_read_what_is_left()
        terminal.read_until(PROMPT)
        for piece in pieces:
            if piece == "read":
                terminal.wait_until_read()
            elif piece == "read at once":
                terminal.wait_until_read(at_once=True)
            elif isinstance(piece, float):
                time.sleep(piece)
            else:
                terminal.send(piece)
        return self.left_behind(terminal)

    def test_after_a_sequence_too_long_to_keep_is_cut_off_the_next_key_is_a_key(self):
        """The rest of a sequence cut at the length limit is awaited only as
        long as the rest of any key: once it has not come, the next key typed
        ends the wait and nothing is left."""
        self.assertEqual(self.typed_at_the_prompt([b"\x1b[" + b"1" * 200, 1.0, b"x"]), (0, b""))

    def test_keys_typed_before_the_wait_are_never_lost(self):
        """The first key ends the wait, as on Windows, where it waits in the
        console's input; the rest stay in the terminal for the shell, byte
        for byte."""
        terminal = self.start_then_read_what_is_left(typed_ahead=b"xls\n")
        self.assertEqual(self.left_behind(terminal), (0, b"ls\n"))
        self.assertIn(PROMPT, terminal.text())

    @bound(180)
    def test_keys_in_one_write_straight_after_the_start_leave_the_rest_whole(self):
        """Keys sent in one write the moment the program is started, as a
        fast typist or a script does: the first ends the wait, the rest reach
        the shell byte for byte, every time."""
        typed = b"xls -l\n"
        for attempt in range(30):
            with self.subTest(attempt=attempt):
                self.fresh_target()
                script = ('while [ ! -e go ]; do sleep 0.01; done; "$0"; status=$?; '
                          'stty -icanon -echo min 0 time 10; cat > left; echo $status > status')
                terminal = self.start(command=["/bin/sh", "-c", script, BIN])
                open(os.path.join(self.dir, "go"), "w").close()
                terminal.send(typed)
                self.assertEqual(self.left_behind(terminal), (0, typed[1:]))

    def test_the_terminal_is_asked_nothing(self):
        """No question about the cursor, whose answer would come among the
        user's keys, and could reach the shell after the program ended."""
        terminal = self.at_the_prompt()
        terminal.send(b"x")
        self.assertEqual(terminal.wait(), 0)
        for question in QUESTIONS:
            self.assertNotIn(question, terminal.output)

    def test_esc_is_esc_and_alt_comes_in_one_write(self):
        """A person's next key after Esc comes tens of milliseconds later at
        the least, and stays for the shell; a terminal sends Alt with a key
        (ESC and the key) in one write, which is one key."""
        cases = [
            ("Esc, then a letter 100 ms later", [b"\x1b", "read", 0.1, b"x"], b"x"),
            ("Alt+x in one write", [b"\x1bx"], b""),
            ("an arrow split after its introducer", [b"\x1b[", "read", 0.15, b"A"], b""),
            # Over a slow link: the ESC read alone, its [ within the Esc
            # key's 30 ms, and the rest later: a sequence begun, whose rest
            # gets the longer wait. Were the Esc key's window applied to it,
            # "\x1b[" would be dropped once it ran out, "1" would end the wait
            # and ";5A" would reach the shell.
            ("Ctrl+Up whose ESC came alone", [b"\x1b", "read at once", b"[", 0.15, b"1;5A"], b""),
        ]
        for name, pieces, left in cases:
            with self.subTest(name):
                self.assertEqual(self.typed_at_the_prompt(pieces), (0, left))

    def test_a_character_split_across_reads_ends_the_wait_once_whole(self):
        terminal = self.at_the_prompt()
        terminal.send(b"\xf0\x9f")
        time.sleep(0.02)
        self.assertFalse(terminal.ended(), "half a character ended the wait")
        terminal.send(b"\x98\x80")
        self.assertEqual(terminal.wait(), 0)

    def test_what_is_not_utf8_is_no_key_and_nothing_of_it_is_left(self):
        terminal = self.at_the_prompt()
        terminal.send(b"\xc0\x80\xed\xa0\x80\x80")  # overlong, surrogate, stray byte
        self.assert_still_waiting(terminal, 1.0)
        terminal.send(b"x")
        self.assertEqual(terminal.wait(), 0)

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
