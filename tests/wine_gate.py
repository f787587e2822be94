"""Runs one tier of the Windows tests, or reports it skipped, in one line
with the reason, when this host cannot run the build's programs at all.

    wine_gate.py BITS COMMAND...

Only a host that cannot execute Wine's loader for that width is a reason to
skip; a missing Wine or a program that fails is the tier's failure."""

import os
import subprocess
import sys

SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these tiers
LOADERS = {"32": "/usr/lib/wine/wine", "64": "/usr/lib/wine/wine64"}


def why_it_cannot_run(loader):
    try:
        done = subprocess.run([loader, "--version"], capture_output=True, text=True, timeout=60)
    except FileNotFoundError:
        return None  # not installed: the tier runs and fails, naming it
    except OSError as error:
        return f"the kernel cannot execute {loader} ({error.strerror})"
    if done.returncode != 0:
        said = (done.stderr or done.stdout).strip().splitlines()
        return f"{loader} --version failed ({said[-1] if said else f'status {done.returncode}'})"
    return None


def main(arguments):
    bits, command = arguments[0], arguments[1:]
    reason = why_it_cannot_run(LOADERS[bits])
    if reason:
        print(f"SKIPPED: this host cannot run {bits}-bit Windows programs: {reason}", flush=True)
        return SKIPPED
    os.execvp(command[0], command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
