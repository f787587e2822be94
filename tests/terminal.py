"""A real terminal for end-to-end tests: a tmux pane of a fixed size, its
screen read back with colours."""

import os
import platform
import re
import shlex
import shutil
import subprocess
import time
import uuid

SGR = re.compile(r"\x1b\[([0-9;]*)m")


class Cell:
    __slots__ = ("char", "fg", "bg")

    def __init__(self, char, fg, bg):
        self.char, self.fg, self.bg = char, fg, bg


def parse_rows(text):
    """The cells of each captured row: each character with its SGR colour
    numbers (30-37/90-97 foreground, 40-47/100-107 background, None default).
    Colours carry over from one row to the next, as tmux captures them."""
    rows, cells, fg, bg = [], [], None, None
    pos = 0
    for match in SGR.finditer(text + "\x1b[m"):
        for char in text[pos:match.start()]:
            if char == "\n":
                rows.append(cells)
                cells = []
            else:
                cells.append(Cell(char, fg, bg))
        pos = match.end()
        codes = [int(c) if c else 0 for c in match.group(1).split(";")]
        i = 0
        while i < len(codes):
            code = codes[i]
            if code == 0:
                fg = bg = None
            elif 30 <= code <= 37 or 90 <= code <= 97:
                fg = code
            elif code == 39:
                fg = None
            elif 40 <= code <= 47 or 100 <= code <= 107:
                bg = code
            elif code == 49:
                bg = None
            elif code in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                n = codes[i + 2]
                value = (30 + n if n < 8 else 82 + n) if n < 16 else None
                if code == 38:
                    fg = value
                else:
                    bg = value + 10 if value is not None else None
                i += 2
            i += 1
    rows.append(cells)
    return rows


def row_text(cells):
    return "".join(c.char for c in cells).rstrip()


class Pane:
    """One tmux server of our own with one pane running a plain shell."""

    def __init__(self, width=100, height=30, env=None):
        self.socket = "korvfix-" + uuid.uuid4().hex[:8]
        self.width, self.height = width, height
        environment = {"LANG": "C.UTF-8", "PS1": "$ ", "TERM": "xterm-256color"}
        environment.update(env or {})
        exports = " ".join(f"{k}={shlex.quote(v)}" for k, v in environment.items())
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", str(width),
                  "-y", str(height), f"env -i PATH={shlex.quote(os.environ['PATH'])} "
                  f"HOME={shlex.quote(os.environ.get('HOME', '/'))} {exports} "
                  "bash --norc --noprofile")
        self.tmux("set-option", "-t", "t", "history-limit", "1000")
        self.wait_for(lambda screen: "$" in screen, "the shell prompt")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=True,
                              capture_output=True, text=True).stdout

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)

    def send(self, *keys, literal=False):
        self.tmux("send-keys", "-t", "t", *(["-l"] if literal else []), *keys)

    def run(self, command):
        self.send(command, literal=True)
        self.send("Enter")

    def clear(self):
        """Clears the screen, so that what shows next is the next run's. A
        run ended early may leave the terminal's answers to its queries at
        the shell's prompt; Ctrl+C drops them first. A loaded machine was
        seen to lose the first letter typed just after (the shell ran
        "lear"), so a clear that does not show is typed again."""
        for _ in range(4):
            self.send("C-c")
            self.run("clear")
            try:
                return self.wait_for(lambda screen: screen.strip() == "$", "a cleared screen",
                                     timeout=8)
            except AssertionError:
                pass
        return self.wait_for(lambda screen: screen.strip() == "$", "a cleared screen", timeout=1)

    def screen(self):
        return self.tmux("capture-pane", "-t", "t", "-p")

    def lines(self):
        """The visible rows as text, empty ones included."""
        return [line.rstrip() for line in self.screen().split("\n")[: self.height]]

    def rows(self):
        """The visible rows as cells with colours."""
        return parse_rows(self.tmux("capture-pane", "-t", "t", "-p", "-e"))[: self.height]

    def history(self):
        return self.tmux("capture-pane", "-t", "t", "-p", "-S", "-1000")

    def shell_pid(self):
        return int(self.tmux("display-message", "-t", "t", "-p", "#{pane_pid}").strip())

    def wait_for(self, predicate, what, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            screen = self.screen()
            if predicate(screen):
                return screen
            time.sleep(0.05)
        raise AssertionError(f"timed out after {timeout} s waiting for {what}; "
                             f"{self.seen()}")

    def seen(self):
        """What the pane shows and what runs in it, for a wait that ran out."""
        # The pane's shell leads a session of its own, its jobs' too.
        return f"the screen:\n{self.screen()}\nthe pane's processes:\n" + \
            process_tree(self.shell_pid())


def process_tree(session=None):
    """The processes of `session` (all of them where None), as ps draws them."""
    which = ["-s", str(session)] if session else ["-e"]
    return subprocess.run(["ps", "-o", "pid,ppid,stat,args", "--forest", *which],
                          capture_output=True, text=True).stdout


def child_pids(parent):
    out = subprocess.run(["pgrep", "-P", str(parent)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


def runs(pid, program):
    """Whether process `pid` runs `program` (has become it, not only the
    shell or tracer that is about to start it). Wine's loader, once it runs a
    Windows program, gives its process that program's path as its command."""
    try:
        if os.readlink(f"/proc/{pid}/exe") == os.path.realpath(program):
            return True
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[0] == os.fsencode(program)
    except OSError:
        return False


def process_run_by(pid):
    """What process `pid` runs at this moment, for a failure's evidence:
    the path of its program (under Wine first scripts/wine's shell, then
    Wine's loader), or that it has ended."""
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return "nothing: it had ended"


# The programs scripts/wine runs as before it hands over to Wine's loader.
SHELLS = {os.path.realpath(shutil.which(name) or name) for name in ("bash", "env")}


def await_own_process(pid, timeout=60):
    """Waits until process `pid` runs the program's own process: at once
    for the native program, and under Wine once scripts/wine's shell has
    handed over to Wine's loader."""
    deadline = time.monotonic() + timeout
    while process_run_by(pid) in SHELLS:
        if time.monotonic() > deadline:
            raise AssertionError(f"process {pid} still ran {process_run_by(pid)} after {timeout} s")
        time.sleep(0.0005)


def held_call(pid):
    """The system call the main thread of `pid` is stopped in by its tracer,
    as /proc gives it (its number, then its arguments, in hexadecimal), or
    None. Every call strace traces stops the program for a moment; a held
    one is told apart by what it is or works on."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return None
    return fields if state == "t" and fields else None


def held_in_a_call_on(pid, path):
    """Whether the main thread of `pid` is held by its tracer in a system
    call whose first argument is a descriptor of `path` (as /proc names it:
    a pipe is `pipe:[N]`)."""
    fields = held_call(pid)
    try:
        return (fields is not None and len(fields) > 1 and
                os.readlink(f"/proc/{pid}/fd/{int(fields[1], 16)}") == path)
    except (OSError, ValueError):
        return False


# The system calls tests wait in, by number, on the machines the tests run on.
SYSTEM_CALLS = {"x86_64": {"linkat": 265, "openat": 257, "rename": 82, "renameat2": 316},
                "aarch64": {"linkat": 37, "openat": 56, "renameat2": 276}}


def await_holding(pid, held, what, seen=lambda: "", timeout=60):
    """Waits until `held()` says the tracer holds the main thread of `pid`
    where the test wants it (`what`); a wait that runs out says what it
    saw."""
    deadline = time.monotonic() + timeout
    while not held():
        if time.monotonic() > deadline:
            raise AssertionError(f"process {pid} was not held {what} within {timeout} s; "
                                 f"{seen()}")
        time.sleep(0.01)


def await_in_call(pid, name, timeout=60):
    """Waits until the main thread of `pid` is held by its tracer in the
    system call `name`."""
    number = SYSTEM_CALLS.get(platform.machine(), {}).get(name)
    if number is None:
        raise AssertionError(f"the number of {name} on {platform.machine()} is not known here")
    await_holding(pid, lambda: (held_call(pid) or [None])[0] == str(number), f"in {name}",
                  timeout=timeout)


def await_held(pid, path, seen=lambda: "", timeout=60):
    """Waits until the main thread of `pid` is held by its tracer in a call
    on `path` (as held_in_a_call_on names it); a wait that runs out says
    what it saw."""
    await_holding(pid, lambda: held_in_a_call_on(pid, path), f"in a call on {path}", seen,
                  timeout)


def await_program(pids, program, seen=lambda: "", timeout=60):
    """The first of the process ids `pids()` gives that runs `program`,
    waiting for one; a wait that runs out says what it saw."""
    deadline = time.monotonic() + timeout
    while True:
        for pid in pids():
            if runs(pid, program):
                return pid
        if time.monotonic() > deadline:
            raise AssertionError(f"no process ran {program} within {timeout} s; {seen()}\n"
                                 f"all processes:\n{process_tree()}")
        time.sleep(0.005)


def noting_pid(command):
    """`command` as a shell line that notes its process id in the file `pid`
    of the current folder and then becomes `command`: whoever signals that
    id signals the program itself, never a shell, stty or mv near it."""
    return ("sh -c 'echo $$ > pid.part && mv pid.part pid && exec \"$@\"' sh " + command)


def noted_pid(folder):
    """The id noting_pid wrote in `folder`, as a list: empty until written."""
    try:
        with open(os.path.join(folder, "pid")) as f:
            return [int(f.read())]
    except FileNotFoundError:
        return []


def noted_run(folder, command, settle=False):
    """A shell line that runs `command` in `folder` and notes there, each in
    a file of its own, the terminal settings before and after it and its exit
    status. Each file is written under another name and renamed into place,
    so that whoever waits for one never reads it half written; "after" is the
    last.

    With `settle`, the settings after are noted once they are those before,
    or after 5 s: under Wine a console process of its own puts them back a
    moment after the program has ended.

    The line runs in a subshell: an interactive shell whose command dies of
    SIGINT takes it for a Ctrl+C typed at the shell, and drops the rest of
    the line, the notes with it."""
    def note(what, name):
        return f"{what} > {name}.part && mv {name}.part {name}"
    wait = ('for i in $(seq 50); do [ "$(stty -g)" = "$(cat before)" ] && break; sleep 0.1; done; '
            if settle else "")
    return (f"( cd {shlex.quote(folder)} && {note('stty -g', 'before')} && {command}; "
            f"{note('echo $?', 'status')}; {wait}{note('stty -g', 'after')} )")


def wait_for_file(path, timeout=60, seen=None):
    """Waits until `path` exists; a file that never comes fails the test,
    saying what `seen()` saw (a pane's screen and processes)."""
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {path}; " +
                                 (seen() if seen else f"all processes:\n{process_tree()}"))
        time.sleep(0.02)


def read_notes(folder, seen=None):
    """What noted_run wrote, once it has all been written: the exit status,
    and whether the terminal settings after were those before."""
    wait_for_file(os.path.join(folder, "after"), seen=seen)
    notes = {}
    for name in ("before", "status", "after"):
        with open(os.path.join(folder, name)) as f:
            notes[name] = f.read()
    return int(notes["status"]), notes["before"] == notes["after"]
