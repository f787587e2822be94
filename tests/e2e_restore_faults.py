"""The restore's faults: what it cannot put back, what players leave (a
patched backup, a second name, links, a read-only target, a holder), a kill
at every system call, a full disk, a folder the user may not change, a break.
It puts the original back whole or changes nothing, and says "Restored" only
of the file the game runs.

RestoreFaultTest runs for the native program and for the Windows program
under Wine alike; NativeRestoreFaultTest holds what only the native program
meets."""

import contextlib
import os
import platform
import shutil
import signal
import stat
import subprocess
import unittest

from case_bound import bound
from fault_case import FaultTestCase
from fault_checks import NOBODY, ORIGINAL, Scratch, Tally, note, restore_state, snapshot
from korvfix_files import (BACKUP, BACKUP_IS_THE_TARGET, BACKUP_NOT_ITS_ORIGINAL, BACKUP_PATCHED,
                           BACKUP_UNUSABLE, END, HELD, NOT_RESTORED, NOTHING_TO_RESTORE, RESTORED,
                           SIZE, START, TARGET, TARGET_IS_A_LINK_TO_THE_PATCH,
                           not_its_original_advice, patched)
from programs import UNDER_WINE, command, plain, traced
from processes import await_in_call


class RestoreFaultTest(FaultTestCase):
    """Both programs: the native one, and the Windows one under Wine."""

    def test_a_restore_refuses_what_it_cannot_put_back_and_changes_nothing(self):
        def patched_alone(s):
            s.place_target(patched(ORIGINAL))

        def empty_backup(s):
            s.place_target()
            open(s.path(BACKUP), "wb").close()

        def backup_folder(s):
            patched_alone(s)
            os.mkdir(s.path(BACKUP))

        def target_folder(s):
            os.mkdir(s.path(TARGET))
            with open(s.path(BACKUP), "wb") as f:
                f.write(ORIGINAL)

        def short_backup(s):
            # As a drive that ended the target early left it, before the copy
            # counted what it read.
            patched_alone(s)
            with open(s.path(BACKUP), "wb") as f:
                f.write(ORIGINAL[:1024])

        cases = [
            ("no backup", patched_alone, NOTHING_TO_RESTORE, 7),
            ("neither file", lambda s: None, NOTHING_TO_RESTORE, 7),
            ("an empty backup, as a crash on a FAT drive leaves", empty_backup,
             BACKUP_UNUSABLE, 8),
            ("a folder as the backup", backup_folder, BACKUP_UNUSABLE, 8),
            ("a folder as the target", target_folder, HELD, 3),
            ("a backup of another size beside the patched file", short_backup,
             BACKUP_NOT_ITS_ORIGINAL + not_its_original_advice(1024), 14),
        ]
        def backup_link(to):
            def prepare(s):
                patched_alone(s)
                with open(s.path("original"), "wb") as f:
                    f.write(ORIGINAL)
                os.symlink(to, s.path(BACKUP))
            return prepare

        cases.append(("a link to the original", backup_link("original"), BACKUP_UNUSABLE, 8))
        if not UNDER_WINE:
            # Windows has no such files, and Wine cannot see a dangling link.
            def backup_fifo(s):
                patched_alone(s)
                os.mkfifo(s.path(BACKUP))

            cases += [("a link leading nowhere", backup_link("gone"), BACKUP_UNUSABLE, 8),
                      ("a FIFO as the backup", backup_fifo, BACKUP_UNUSABLE, 8)]
        tally = Tally(self)
        for name, prepare, message, status in cases:
            with tally.subtest(name):
                self.assert_restore_refused(prepare, message, status)
        tally.note("restores refused with nothing changed", f"{len(cases)} kinds")

    def assert_restore_refused(self, prepare, message, status):
        """A restore in a folder `prepare` made says `message`, ends with
        `status` and changes nothing."""
        s = self.scratch()
        prepare(s)
        before = snapshot(s.dir)
        result = self.run_korvfix(s.dir, command=command(self.RESTORE))
        self.assertEqual(result.stdout, plain(START + message + END))
        self.assertEqual((result.returncode, result.stderr), (status, b""))
        self.assertEqual(snapshot(s.dir), before, "something changed on disk")

    @bound(100)
    def test_a_restore_says_restored_only_with_the_original_where_the_game_runs_it(self):
        """What a player makes of the files after a patch, made as a player
        makes it: each ends with the original back under the game's name
        and status 0, or with nothing changed and a status of its own."""
        self.require_root()

        def patched_again(s):
            # The backup deleted, as the backup's old advice allowed, and the
            # patch run again: it finds the patch, and makes no copy of it.
            s.place_target()
            self.assertEqual(self.run_korvfix(s.dir).returncode, 0)
            os.unlink(s.path(BACKUP))
            self.assertEqual(self.run_korvfix(s.dir).returncode, 13)
            self.assertEqual(os.listdir(s.dir), [TARGET])

        def copied_by_hand(s):
            # The same, with the player's own copy of the patched file as
            # the backup.
            patched_again(s)
            shutil.copyfile(s.path(TARGET), s.path(BACKUP))

        def second_name(s):
            s.place_target()
            os.link(s.path(TARGET), s.path(BACKUP))

        def link_as_target(s):
            with open(s.path("game.exe"), "wb") as f:
                f.write(ORIGINAL)
            os.symlink("game.exe", s.path(TARGET))
            result = self.run_korvfix(s.dir)
            self.assertEqual(result.returncode, 0, result.stdout)
            with open(s.path("game.exe"), "rb") as f:
                self.assertTrue(f.read() == patched(ORIGINAL), "the link's file was not patched")

        def held_with_writing_shared(s):
            s.place_patched_with_backup()
            if UNDER_WINE:
                self.start_under_wine(s, self.game_program(), TARGET)
            else:
                holder = open(s.path(TARGET), "r+b")
                self.addCleanup(holder.close)

        refusals = [
            ("the backup deleted and the patch run again", patched_again, NOTHING_TO_RESTORE, 7),
            ("a copy of the patched file made by hand", copied_by_hand, BACKUP_PATCHED, 10),
            ("the backup a second name of the target (ln)", second_name, BACKUP_IS_THE_TARGET, 8),
            ("the target a link to the game's file (ln -s)", link_as_target,
             TARGET_IS_A_LINK_TO_THE_PATCH, 11),
            ("a holder that shares reading and writing", held_with_writing_shared, HELD, 3),
        ]
        tally = Tally(self)
        for name, prepare, message, status in refusals:
            with tally.subtest(name):
                self.assert_restore_refused(prepare, message, status)

        program, env = self.command_for_another_user(NOBODY)
        for owner, whose in ((NOBODY, "the user's own"), (0, "root's")):
            with tally.subtest(f"a read-only target, {whose}, restored by another user"):
                s = self.scratch()
                s.place_patched_with_backup()
                os.chown(s.dir, NOBODY, NOBODY)
                os.chmod(s.dir, 0o755)
                for name in (TARGET, BACKUP):
                    os.chown(s.path(name), owner, owner)
                    os.chmod(s.path(name), 0o444)
                result = self.run_korvfix(s.dir, command=program + ["--restore"], user=NOBODY,
                                          env=env, timeout=300)
                self.assertEqual(result.stdout, plain(START + RESTORED + END), result.stderr)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(restore_state(s.dir), (None, "original alone"))
        tally.note("restores as players leave the files",
                   f"{len(refusals)} refused with nothing changed, 2 read-only restored")

    def test_a_restore_on_a_full_disk_puts_the_original_back(self):
        """A drive filled up after the patch: the original takes the
        target's place by a rename, which needs no room."""
        self.require_root()
        s = self.scratch()
        disk = s.path("small")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={3 * SIZE}",
                                  "korvfix-full", disk], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.fail(f"needs a tmpfs of its own, which this machine refused: {mounted.stderr}")
        self.addCleanup(subprocess.run, ["umount", "--lazy", disk], check=True)
        game = Scratch(disk, s.keeps_modes)
        self.addCleanup(game.cleanup)
        game.place_patched_with_backup()
        filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        with contextlib.suppress(OSError):
            while True:
                os.write(filler, bytes(4096))
        os.close(filler)
        self.assertLess(shutil.disk_usage(disk).free, 4096, "the disk is not full")
        result = self.run_korvfix(game.dir, command=command(self.RESTORE))
        self.assertEqual(result.stdout, plain(START + RESTORED + END))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(restore_state(game.dir), (None, "original alone"))
        note("a restore on a full disk: the original put back, status 0")

    @bound(100)
    def test_a_restore_in_a_folder_the_user_may_not_change_changes_nothing(self):
        """The target writable by all, its folder not: the move is refused,
        with its message and status 9."""
        self.require_root()
        s = self.scratch()
        s.place_patched_with_backup()
        os.chmod(s.path(TARGET), 0o666)
        os.chmod(s.dir, 0o755)
        before = snapshot(s.dir)
        program, env = self.command_for_another_user(NOBODY)
        result = self.run_korvfix(s.dir, command=program + ["--restore"], user=NOBODY, env=env,
                                  timeout=300)
        self.assertEqual(result.stdout, plain(START + NOT_RESTORED + END), result.stderr)
        self.assertEqual(result.returncode, 9)
        self.assertEqual(snapshot(s.dir), before, "something changed on disk")
        note("a restore in a folder its user may not change: status 9, nothing changed")


class NativeRestoreFaultTest(FaultTestCase):
    """The Linux and macOS program: a break while strace holds a step, and
    a step strace refuses."""

    def test_a_move_the_disk_did_not_confirm_leaves_the_original_its_own_mode(self):
        """The folder's sync after the move refused (strace: EIO), the
        patched target read-only: the move was made but is not known to be
        on the disk, so the run says the restore was not made (status 9),
        and the original, in the target's place now, keeps its own mode.
        (Windows' read-only attribute, which the program takes off for the
        move and puts back where it fails, the unit tests show under Wine.)"""
        self.require_tracing()
        s = self.scratch()
        s.place_patched_with_backup()
        os.chmod(s.path(TARGET), 0o444)
        mode = stat.S_IMODE(os.stat(s.path(BACKUP)).st_mode)
        result = subprocess.run(
            traced("-qq", "-o", "/dev/null", "-P", s.dir, "-e", "trace=fsync,fdatasync",
                   "-e", "inject=fsync,fdatasync:error=EIO:when=1", program=self.RESTORE),
            cwd=s.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
            start_new_session=True)
        self.assertEqual(result.stdout, plain(START + NOT_RESTORED + END))
        self.assertEqual(result.returncode, 9)
        self.assertEqual(restore_state(s.dir), (None, "original alone"))
        self.assertEqual(stat.S_IMODE(os.stat(s.path(TARGET)).st_mode), mode,
                         "the original has the patched file's mode")

    def test_a_break_in_a_restore_ends_it_with_what_it_did(self):
        """Ctrl+C while strace holds the restore in its check of the target
        (status 6, nothing changed) and in the rename that puts the original
        back (0 with the original alone, or 6 with nothing changed); a run
        that ends with 6 never says "Restored"."""
        self.require_tracing()
        # glibc's rename() is the rename call on x86_64, renameat2 elsewhere.
        rename = "rename" if platform.machine() == "x86_64" else "renameat2"
        holds = [("the check of the target", "openat", '"korvane.exe", O_WRONLY', {6}),
                 ("the move", rename, "korvane.exe", {0, 6})]
        left = {0: "original alone", 6: "patched with its backup"}
        tally = Tally(self)
        seen = []
        for name, call, text, statuses in holds:
            with tally.subtest(name):
                s = self.scratch()
                s.place_patched_with_backup()
                nth = self.nth_call(s, call, text, self.RESTORE, reset=s.place_patched_with_backup)
                process, korvfix = self.held_run(s, call, 1, program=self.RESTORE, nth=nth)
                await_in_call(korvfix, call)
                os.kill(korvfix, signal.SIGINT)
                out, _ = process.communicate(timeout=60)
                problem, state = restore_state(s.dir)
                self.assertIsNone(problem)
                self.assertIn(process.returncode, statuses, out)
                # The break halts the run at its next step: after the move,
                # with the outcome known, whether or not "Restored" was
                # shown by then.
                self.assertEqual(state, left[process.returncode])
                if process.returncode == 6:
                    self.assertNotIn(b"Restored", out)
                seen.append(f"in {name}: status {process.returncode}, the {state}")
        tally.note("Ctrl+C in a restore", "; ".join(seen))


if __name__ == "__main__":
    unittest.main()
