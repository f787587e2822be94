"""The patch run killed at each of its system calls in turn: the backup is
whole or absent, the target is the original, the original with the first
entry written, or fully patched, and nothing else is left, or the next run
clears it. The kills are made a few at a time, each in a folder of its own.

CopyKillTest runs for the native program and for the Windows program under
Wine alike."""

import unittest

from case_bound import bound
from fault_case import FaultTestCase
from programs import UNDER_WINE


class CopyKillTest(FaultTestCase):
    """Both programs: the native one, and the Windows one under Wine."""

    @bound(840)
    def test_killed_at_every_system_call_the_files_stay_sound(self):
        self.kill_at_every_system_call()

    @bound(600)
    def test_the_kills_catch_a_copy_left_behind(self):
        self.assert_kills_catch_a_copy_left_behind(
            ["natural", "without-deletion-mark", "without-clearing"] if UNDER_WINE else
            ["natural", "without-unnamed-file", "without-clearing"])


if __name__ == "__main__":
    unittest.main()
