"""A pseudo-terminal whose other end is the test, which sees every byte the
program writes and types what a person types, at any speed; and PtyCase,
the base of the tiers that run korvfix on one. A library of the tiers, which
imports no tier."""

import fcntl
import os
import pty
import re
import select
import signal
import struct
import tempfile
import termios
import time

from case_bound import BoundedCase
from korvfix_files import SIZE, shown
from programs import BIN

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
        and without reading the program's output meanwhile. Returns the
        moment of the last look that still saw bytes unread (the read came
        after it), or None where the first look saw none."""
        if not at_once:
            time.sleep(0.05)  # the terminal hands typed bytes on a moment later
        deadline = time.monotonic() + timeout
        still_unread = None
        while True:
            looked = time.monotonic()
            if not self.unread():
                return still_unread
            still_unread = looked
            if looked > deadline:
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


class PtyCase(BoundedCase):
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
