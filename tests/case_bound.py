"""Every end-to-end case's own bound: a case that hangs fails by its name
within about a minute, and the tier goes on to its next case. A case that
needs longer (one that runs the program hundreds of times) says so with
@bound; the tiers' own bounds in CMake stay as a last resort.

With KORVFIX_CASE_TIMES naming a file, each case's time is added to it, so
that a bound can be set from what a case takes on a busy machine."""

import os
import signal
import time
import unittest

# About a minute: a case that takes a few seconds idle gets a margin for a
# machine whose cores are all busy.
DEFAULT_BOUND = 30

# The whole suite runs three lanes and many tiers at once, each case beside a
# dozen busy programs: there scripts/test sets KORVFIX_CASE_BOUND_SCALE, and
# every bound is that many times as long. A hang still fails its case by name.
SCALE = float(os.environ.get("KORVFIX_CASE_BOUND_SCALE", "1"))


class CaseBoundExceeded(Exception):
    pass


def bound(seconds):
    """A case's own bound, for one that needs more than DEFAULT_BOUND."""
    def mark(case):
        case.bound = seconds
        return case
    return mark


class BoundedCase(unittest.TestCase):
    def run(self, result=None):
        method = getattr(self, self._testMethodName)
        seconds = round(getattr(method, "bound", DEFAULT_BOUND) * SCALE)
        name = self.id()

        def exceeded(signum, frame):
            # Again in a second: a case whose subtests go on after this one
            # failed ends soon too.
            signal.alarm(1)
            raise CaseBoundExceeded(f"{name} did not end within its bound of {seconds} s")

        previous = signal.signal(signal.SIGALRM, exceeded)
        signal.alarm(seconds)
        started = time.monotonic()
        try:
            return super().run(result)
        finally:
            signal.alarm(0)
            signal.signal(signal.SIGALRM, previous)
            times = os.environ.get("KORVFIX_CASE_TIMES")
            if times:
                with open(times, "a") as f:
                    f.write(f"{time.monotonic() - started:.1f} {seconds} {name}\n")
