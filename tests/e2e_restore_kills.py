"""The restore killed at each of its system calls in turn: the target is
always there, with either the patched file beside a whole backup or the
original alone, and the next restore leaves the original alone. The kills
are made a few at a time, each in a folder of its own.

RestoreKillTest runs for the native program and for the Windows program
under Wine alike."""

import collections
import unittest

from case_bound import bound
from fault_case import FaultTestCase
from fault_checks import Tally, note
from programs import forced


class RestoreKillTest(FaultTestCase):
    """Both programs: the native one, and the Windows one under Wine."""

    @bound(840)
    def test_a_restore_killed_at_every_system_call_leaves_one_whole_original(self):
        """A restore killed at each of its system calls in turn leaves the
        target present and either the patched file beside a whole backup or
        the original alone; a second restore then ends with the original
        alone."""
        s = self.scratch()
        s.place_patched_with_backup()
        points, calls = self.restore_kill_points(s, self.RESTORE)
        self.assertGreater(len(points), 20)
        states = collections.Counter()
        tally = Tally(self)
        kills = self.kills_at(
            points, lambda name, aimed: self.restore_killed_at(name, aimed, self.RESTORE),
            calls, lambda: self.restore_calls(s, self.RESTORE))
        for (name, nth), (state, problem) in zip(points, kills):
            with tally.subtest(kill_at=f"{name} #{nth}"):
                self.assertIsNone(problem, f"left {state}")
                states[state] += 1
        tally.note(f"SIGKILL at each of {len(points)} system calls of a restore",
                   "; ".join(f"{n} left the {k}" for k, n in sorted(states.items())) +
                   "; the next restore left the original alone after every one")

    @bound(540)
    def test_the_restore_kills_catch_a_copy_over_the_target(self):
        """The control: the backup put back as a copy made by hand, its bytes
        written over the patched file. Some kill must leave a target the
        tier calls broken."""
        s = self.scratch()
        s.place_patched_with_backup()
        program = forced("natural", "restore-by-copy", "--restore")
        points, calls = self.restore_kill_points(s, program)
        kills = self.kills_at(
            points, lambda name, aimed: self.restore_killed_at(name, aimed, program),
            calls, lambda: self.restore_calls(s, program))
        caught = []
        for (name, nth), (_, problem) in zip(points, kills):
            self.assertNotEqual(problem, "the kill never came", f"{name} #{nth}")
            if problem:
                caught.append(f"{name} #{nth}: {problem}")
        self.assertTrue(caught, "no kill of a restore by copy was caught")
        note(f"SIGKILL in a restore that copies over the target: {len(caught)} caught, "
             f"such as {caught[0]}")


if __name__ == "__main__":
    unittest.main()
