"""The programs the build under test made, as its test tiers name them."""

import os
import shlex
import sys

import korvfix_files


def built(variable):
    """The program the build under test made, named by `variable`; a test
    run without it must fail, not test something else."""
    path = os.environ.get(variable, "")
    if not os.path.isfile(path):
        raise RuntimeError(f"{variable} must name a program the build made; it is {path!r}")
    return os.path.abspath(path)


BIN = built("KORVFIX_BIN")
# The program as it ships, for tests that trace its system calls; the same
# as BIN where the build adds no checks.
PLAIN_BIN = built("KORVFIX_PLAIN_BIN")
# The program as it ships with steps taken out, or the ways of putting the
# backup in place forced, for the tiers' controls (tests/forced).
FORCED_BIN = built("KORVFIX_FORCED_BIN")
# Set to scripts/wine to run the Windows build.
WRAPPER = os.environ.get("KORVFIX_WRAPPER", "")
UNDER_WINE = bool(WRAPPER)


def traced(*strace_options, program=None):
    """The program as it ships (or `program`, a command of its own), run
    under strace with `strace_options`. Under Wine strace runs the loader,
    which becomes the Windows program: it sees that process from its start,
    and not scripts/wine's shell."""
    if UNDER_WINE:
        return [WRAPPER, "--under", "strace", *strace_options, "--", *(program or [BIN])]
    return ["strace", *strace_options, *(program or [PLAIN_BIN])]


def forced(*arguments):
    """The forced program with its way and what it leaves out, as a program
    that traced() and command() take."""
    return [FORCED_BIN, *arguments]


def command(program=None):
    """The program the build made (or `program`) as a command line: under
    Wine, through scripts/wine."""
    return ([WRAPPER] if UNDER_WINE else []) + (program or [BIN])


COMMAND = command()
# COMMAND as a shell reads it: the checkout may sit in a path with spaces.
SHELL_COMMAND = shlex.join(COMMAND)

# The system's interpreter, which has Debian's packages (fusepy) and which
# every user can run, where the one running the tests may sit in a private
# folder.
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

# The version the build set, which --version must print.
VERSION = os.environ.get("KORVFIX_VERSION", "")


def plain(console_text):
    """What the build's program writes where there is no console, and so
    no key to wait for."""
    return korvfix_files.as_plain_text(console_text, windows=UNDER_WINE, waits=False)


def way_out(cause):
    """The line a failure adds for `cause`, as the build's program shows it."""
    return korvfix_files.way_out(cause, windows=UNDER_WINE)
