"""The processes of end-to-end runs: who runs what, which system call a
process is held in, and the notes a wrapped run leaves of its process."""

import os
import platform
import shlex
import shutil
import subprocess
import time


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


def await_holding(pid, held, what, seen=lambda: "", timeout=60, steady=0):
    """Waits until `held()` says the tracer holds the main thread of `pid`
    where the test wants it (`what`); a wait that runs out says what it
    saw. With `steady`, the hold must still be there that many seconds
    after it was seen: every traced call stops the program for a moment,
    which on a busy machine lasts long enough to be seen, and a call before
    the held one may work on the same file."""
    deadline = time.monotonic() + timeout
    while True:
        while not held():
            if time.monotonic() > deadline:
                raise AssertionError(f"process {pid} was not held {what} within {timeout} s; "
                                     f"{seen()}")
            time.sleep(0.01)
        if not steady:
            return
        time.sleep(steady)
        if held():
            return


def await_in_call(pid, name, timeout=60, steady=0):
    """Waits until the main thread of `pid` is held by its tracer in the
    system call `name`, `steady` as await_holding has it."""
    number = SYSTEM_CALLS.get(platform.machine(), {}).get(name)
    if number is None:
        raise AssertionError(f"the number of {name} on {platform.machine()} is not known here")
    await_holding(pid, lambda: (held_call(pid) or [None])[0] == str(number), f"in {name}",
                  timeout=timeout, steady=steady)


def await_held(pid, path, seen=lambda: "", timeout=60, steady=0):
    """Waits until the main thread of `pid` is held by its tracer in a call
    on `path` (as held_in_a_call_on names it), `steady` as await_holding
    has it; a wait that runs out says what it saw."""
    await_holding(pid, lambda: held_in_a_call_on(pid, path), f"in a call on {path}", seen,
                  timeout, steady)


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
