"""A korvane.exe that a running program holds is never written nor replaced,
as on Windows: the patch run goes as a failed open goes, and the restore
refuses. The stand-ins for the game are Linux's alone (HeldTargetTest); the
game run under Wine (GameUnderWineTest) is refused by both programs."""

import os
import select
import subprocess
import time
import unittest

from case_bound import bound
from fault_case import FaultTestCase
from fault_checks import NOBODY, restore_state, snapshot
from korvfix_files import (BACKUP, BACKUP_MADE, END, HELD, OPEN_FAILED, PATCHED, RESTORED,
                           START, TARGET, original, patched)
from programs import BIN, PLAIN_BIN, SYSTEM_PYTHON, command, plain, way_out

ORIGINAL = original()

# Stand-ins for the game, given the target's path: each says "ready" once it
# holds the file as its case says, then waits to be ended.
HOLDERS = {
    "has it open": "f = open(sys.argv[1], 'rb')",
    "mapped it, then closed it": "import mmap\n"
                                 "with open(sys.argv[1], 'rb') as f:\n"
                                 "    m = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)",
    "neither": "pass",
}


class HeldTargetTest(FaultTestCase):

    def hold(self, path, how, user=None):
        code = f"import sys\n{HOLDERS[how]}\nprint('ready', flush=True)\nsys.stdin.read()\n"
        holder = subprocess.Popen([SYSTEM_PYTHON, "-c", code, path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, user=user, group=user)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait, 10)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), b"ready\n", f"the holder that {how} failed")
        return holder

    @bound(60)
    def test_a_held_target_is_refused_and_kept(self):
        """The program takes a lease where it may (it owns the file, or is
        root), and looks through the processes it may see where it may not;
        a holder of another user is what only the lease can see."""
        self.require_root()
        (program,) = self.reachable_copy(BIN)
        # Who runs korvfix, who holds the file, and who owns it (None: root).
        runs = [
            ("root, holder root: the lease and the look", None, None, None),
            ("another user, holder that user, the file root's: the look", NOBODY, NOBODY, None),
            ("the file's owner, holder root: the lease alone", NOBODY, None, NOBODY),
        ]
        for name, runner, holder, owner in runs:
            for how, held in ((h, h != "neither") for h in HOLDERS):
                with self.subTest(name, holder=how):
                    s = self.scratch()
                    s.place_target(mode=0o666)
                    if owner is not None:
                        os.chown(s.path(TARGET), owner, owner)
                    os.chmod(s.dir, 0o777)
                    self.hold(s.path(TARGET), how, holder)
                    result = self.run_korvfix(s.dir, command=[program], user=runner)
                    outcome = OPEN_FAILED + way_out("held") if held else PATCHED
                    self.assertEqual(result.stdout, plain(START + BACKUP_MADE + outcome + END))
                    self.assertEqual(result.returncode, 3 if held else 0)
                    with open(s.path(TARGET), "rb") as f:
                        self.assertTrue(f.read() == (ORIGINAL if held else patched(ORIGINAL)),
                                        "the target is not as it should be")
                    with open(s.path(BACKUP), "rb") as f:
                        self.assertTrue(f.read() == ORIGINAL, "the backup is not whole")

                    # The undo is refused alike: the game keeps its file.
                    before = snapshot(s.dir)
                    result = self.run_korvfix(s.dir, command=[program, "--restore"], user=runner)
                    outcome = HELD if held else RESTORED
                    self.assertEqual(result.stdout, plain(START + outcome + END))
                    self.assertEqual(result.returncode, 3 if held else 0)
                    if held:
                        self.assertEqual(snapshot(s.dir), before, "the held target was replaced")
                    else:
                        self.assertEqual(restore_state(s.dir), (None, "original alone"))

    def test_an_open_during_the_patch_waits_for_the_whole_patch(self):
        """The first seek of the patch is held for a second; whoever opens the
        target meanwhile gets it only after the run has closed it. (The
        run's first seek is its look for the patch before the copy.)"""
        self.require_root()
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        run = subprocess.Popen(
            ["strace", "-qq", "-o", "/dev/null", "-e", "trace=lseek",
             "-e", "inject=lseek:delay_enter=1000000:when=2", PLAIN_BIN],
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True)
        self.addCleanup(run.kill)
        shown = b""
        deadline = time.monotonic() + 60
        while b"Patching" not in shown:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, f"the run never started patching: {shown!r}")
            if select.select([run.stdout], [], [], left)[0]:
                chunk = os.read(run.stdout.fileno(), 4096)
                self.assertTrue(chunk, f"the run ended before patching: {shown!r}")
                shown += chunk
        started = time.monotonic()
        with open(s.path(TARGET), "rb") as f:
            waited = time.monotonic() - started
            seen = f.read()
        self.assertTrue(seen == patched(ORIGINAL), "the open saw the target before the patch")
        self.assertGreater(waited, 0.3, "the open did not wait for the run")
        rest, _ = run.communicate(timeout=60)
        self.assertEqual(shown + rest, plain(START + BACKUP_MADE + PATCHED + END))
        self.assertEqual(run.returncode, 0)


class GameUnderWineTest(FaultTestCase):
    """The game itself, run under Wine; for both programs."""

    def test_a_game_running_under_wine_is_neither_patched_nor_restored(self):
        """The game run under Wine, which is how korvfix's Linux users play:
        its file is refused by the patch and by the restore alike, and both
        work once it has ended."""
        s = self.scratch()
        game_file, game = self.start_the_game(s)
        korvfix = command([PLAIN_BIN])

        result = self.run_korvfix(s.dir, command=korvfix)
        self.assertEqual(result.stdout,
                         plain(START + BACKUP_MADE + OPEN_FAILED + way_out("held") + END))
        self.assertEqual(result.returncode, 3)
        with open(s.path(TARGET), "rb") as f:
            self.assertTrue(f.read() == game_file, "the running game's file was written")
        with open(s.path(BACKUP), "wb") as f:
            f.write(ORIGINAL)
        before = snapshot(s.dir)
        result = self.run_korvfix(s.dir, command=korvfix + ["--restore"])
        self.assertEqual(result.stdout, plain(START + HELD + END))
        self.assertEqual(result.returncode, 3)
        self.assertEqual(snapshot(s.dir), before, "the running game's file was replaced")

        open(s.path("quit"), "w").close()
        self.assertEqual(game.wait(timeout=60), 0, "the game did not end as asked")
        result = self.run_korvfix(s.dir, command=korvfix + ["--restore"])
        self.assertEqual((result.stdout, result.returncode), (plain(START + RESTORED + END), 0))
        with open(s.path(TARGET), "rb") as f:
            self.assertTrue(f.read() == ORIGINAL, "the ended game's file was not put back")
        s.place_target(game_file, mode=0o755)
        result = self.run_korvfix(s.dir, command=korvfix)
        self.assertEqual(result.stdout, plain(START + BACKUP_MADE + PATCHED + END))
        self.assertEqual(result.returncode, 0)
        with open(s.path(TARGET), "rb") as f:
            self.assertTrue(f.read() == patched(game_file), "the ended game's file was not patched")


if __name__ == "__main__":
    unittest.main()
