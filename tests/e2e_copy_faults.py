"""The backup's faults: odd targets and links, many runs at once, a full disk,
a failed read, a vanished target, a folder the user may not write. Whatever
happens, the backup is whole or absent and the target is the original, the
original with the first entry written, or fully patched.

CopyFaultTest runs for the native program and for the Windows program under
Wine alike; NativeCopyFaultTest holds what only the native program meets."""

import os
import re
import socket
import stat
import subprocess
import time
import unittest

from case_bound import bound
from fault_case import FaultTestCase
from fault_checks import (NOBODY, ORIGINAL, TARGET_MODE, Tally, is_temporary, note, place_target,
                          snapshot, what_is_wrong)
from korvfix_files import (BACKUP, BACKUP_MADE, END, NO_BACKUP, OPEN_FAILED, PATCHED, START, TARGET,
                           refused_way_out)
from programs import UNDER_WINE, command, forced, plain, traced, way_out
from processes import await_held, await_in_call, wait_for_file


class CopyFaultTest(FaultTestCase):
    """Both programs: the native one, and the Windows one under Wine."""

    def test_odd_targets_and_backups_are_refused(self):
        def fifo(s):
            os.mkfifo(s.path(TARGET))

        def sock(s):
            server = socket.socket(socket.AF_UNIX)
            server.bind(s.path(TARGET))
            self.addCleanup(server.close)

        def device(s):
            os.mknod(s.path(TARGET), 0o600 | stat.S_IFCHR, os.makedev(1, 3))

        def backup_link(s):
            s.place_target()
            os.symlink("elsewhere", s.path(BACKUP))

        def backup_folder(s):
            s.place_target()
            os.mkdir(s.path(BACKUP))

        cases = [
            ("target is a folder", lambda s: os.mkdir(s.path(TARGET)), "target not a file"),
            ("backup is a folder", backup_folder, "backup not a file"),
        ]
        if not UNDER_WINE:
            # Windows has no such files, and Wine cannot see a dangling link.
            cases += [("backup is a dangling link", backup_link, "backup not a file"),
                      ("target is a FIFO", fifo, "target not a file"),
                      ("target is a socket", sock, "target not a file")]
            self.require_root()
            cases.append(("target is a device", device, "target not a file"))
        tally = Tally(self)
        for name, prepare, cause in cases:
            with tally.subtest(name):
                s = self.scratch()
                prepare(s)
                before = snapshot(s.dir)
                result = self.run_korvfix(s.dir, timeout=60)
                self.assertEqual(result.stdout, plain(START + NO_BACKUP + way_out(cause) + END))
                self.assertEqual(result.returncode, 2)
                self.assertEqual(snapshot(s.dir), before, "something changed on disk")
                self.assertLess(result.seconds, 20)
        tally.note("odd targets and backups refused with nothing changed", f"{len(cases)} kinds")

    def test_links_as_the_target(self):
        """korvane.exe a symbolic link: one to a regular file is followed, as
        Windows follows links, so the file it leads to is backed up and
        patched and the link stays a link; one to anything else (a folder,
        nowhere, itself) is refused at the backup with nothing changed."""
        def to_a_file(s):
            os.mkdir(s.path("game"))
            place_target(s.path("game"), mode=TARGET_MODE if s.keeps_modes else None)
            os.symlink(os.path.join("game", TARGET), s.path(TARGET))

        def to_a_folder(s):
            os.mkdir(s.path("game"))
            os.symlink("game", s.path(TARGET))

        # Wine shows no link, only what it leads to, and nothing where that
        # is nothing.
        nowhere = "no target" if UNDER_WINE else "target not a file"
        cases = [("to a file", to_a_file, 0, None),
                 ("to a folder", to_a_folder, 2, "target not a file"),
                 ("leading nowhere", lambda s: os.symlink("gone", s.path(TARGET)), 2, nowhere),
                 ("to itself", lambda s: os.symlink(TARGET, s.path(TARGET)), 2,
                  "target not a file")]
        tally = Tally(self)
        for name, prepare, status, cause in cases:
            with tally.subtest(name):
                s = self.scratch()
                prepare(s)
                before = snapshot(s.dir)
                result = self.run_korvfix(s.dir, timeout=60)
                self.assertEqual(result.returncode, status, result.stdout)
                if status == 2:
                    self.assertEqual(result.stdout, plain(START + NO_BACKUP + way_out(cause) + END))
                    self.assertEqual(snapshot(s.dir), before, "something changed on disk")
                    continue
                self.assertEqual(result.stdout, plain(START + BACKUP_MADE + PATCHED + END))
                self.assertTrue(os.path.islink(s.path(TARGET)), "the link was replaced")
                self.assertTrue(stat.S_ISREG(os.lstat(s.path(BACKUP)).st_mode))
                _, state = what_is_wrong(os.path.join(s.dir, "game"), s.keeps_modes)
                self.assertEqual(state, "patched", "the file the link leads to")
                with open(s.path(BACKUP), "rb") as f:
                    self.assertTrue(f.read() == ORIGINAL, "the backup is not the file linked")
        tally.note("links as the target", "to a file followed and patched; to a folder, "
                   "nowhere and itself refused with nothing changed")

    def test_many_runs_at_once_make_one_backup(self):
        self.assert_runs_at_once_make_one_backup(self.scratch())
        note("8 runs started at once in one folder: one backup, one patch, "
             "7 found the patch made (status 13)")

    def test_a_run_reading_the_target_for_its_copy_keeps_no_other_from_patching(self):
        """Two runs at once, the first held in its copy's first read of the
        target and the second started meanwhile: the second waits for the
        first's turn at the folder, then finds the target patched and stops
        there (status 13); the first patches."""
        self.assertEqual(self.runs_beside_a_run_held_in_its_copy()[:2], (0, 13))

    def test_without_turns_a_run_reading_for_its_copy_keeps_the_other_from_patching(self):
        """The control of the test above: without turns, the second run makes
        the backup while the first still reads the target, takes the first
        for a running game and ends with 3; the first then finds the backup
        made (2). Nobody patched, and the next run stops at the backup."""
        first, second, held = self.runs_beside_a_run_held_in_its_copy(
            forced("natural", "without-turns"))
        self.assertTrue(held, "the second run ended after the first's hold: nothing was shown")
        self.assertEqual((first, second), (2, 3))

    def test_full_disk_leaves_no_backup_and_no_temporary(self):
        """A 1 MiB tmpfs holds the target but not a copy of it."""
        disk = self.small_disk(self.scratch())
        place_target(disk, mode=None if UNDER_WINE else TARGET_MODE)
        before = snapshot(disk)
        result = self.run_korvfix(disk)
        self.assertEqual(result.stdout, plain(START + NO_BACKUP + way_out("disk full") + END))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(snapshot(disk), before, "the folder changed")
        note("full disk: backup absent, no temporary left, target unchanged, status 2")

    def test_a_read_error_in_the_copy_is_not_its_end(self):
        """The copy's second read of the target fails (where the native
        program's kernel will not copy between the files itself, as on FUSE
        drives, so that it reads; the run's first read is its look for the
        patch): the copy fails, and no backup of what was read before is
        published and patched over."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        log = s.path("calls")
        # The native program first asks the kernel to copy for it.
        refused = [] if UNDER_WINE else ["-e", "inject=copy_file_range:error=EXDEV"]
        result = subprocess.run(
            traced("-qq", "-o", log, "-P", s.path(TARGET),
                   "-e", "trace=read,copy_file_range", *refused,
                   "-e", "inject=read:error=EIO:when=3"),
            cwd=s.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
            start_new_session=True)
        with open(log) as f:
            calls = f.read()
        os.unlink(log)
        self.assertRegex(calls, r"read\(.*= -1 EIO .*\(INJECTED\)", "no read failed")
        # Wine takes EIO for a device that is not ready.
        error = 21 if UNDER_WINE else 1117
        self.assertEqual(result.stdout,
                         plain(START + NO_BACKUP + refused_way_out("copy", error) + END))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertEqual(os.listdir(s.dir), [TARGET])

    def test_a_refused_step_after_the_bytes_makes_no_backup(self):
        """Natively, each step of the copy that a drive may refuse once the
        bytes are read, made to fail by strace: the linked unnamed copy's
        close (a late write error, as EIO or EDQUOT come), the write of the
        copy that reads and writes (where the kernel will not copy between
        the files itself), the copy's mode and its times, the named copy's
        making and its close, and the rename over the empty claim, whose
        claim must go too. The run ends as a failed backup does: the cause on
        the screen, status 2, the target untouched and nothing beside it."""
        if UNDER_WINE:
            self.skipTest("the steps of the native program's copy")
        self.require_tracing()
        # The kernel's own copy refused, so that the program reads and writes.
        refused_copy = ["copy_file_range"]
        eio = refused_way_out("copy", 1117)
        # (name, program, the calls refused with EXDEV in both runs, the
        # call, which of its lines, the error, the line the screen ends with)
        # strace -y shows a file without a name as "/folder/#inode>(deleted)".
        cases = [("the linked copy's close", None, [], "close",
                  re.compile(r"/#\d+>\(deleted\)\)"), "EIO", eio),
                 ("the write of a copy that reads", None, refused_copy, "write",
                  re.compile(r"/#\d+>\(deleted\),"), "ENOSPC", way_out("disk full")),
                 ("the copy's mode", None, [], "fchmod", "", "EIO", eio),
                 ("the copy's times", None, [], "utimensat", "", "EIO", eio),
                 ("the named copy's making", forced("link"), [], "openat",
                  f'".{BACKUP}.', "EIO", eio),
                 ("the named copy's close", forced("link"), [], "close",
                  f"/.{BACKUP}.", "EIO", eio),
                 ("the rename over the claim", forced("claim"), [], "rename",
                  f', "{BACKUP}")', "EIO", eio)]
        tally = Tally(self)
        for name, program, refused, call, line, error, cause in cases:
            with tally.subtest(name):
                s = self.scratch()
                s.place_target()
                # strace injects only into the calls it traces.
                options = [option for refusal in refused
                           for option in ("-e", f"inject={refusal}:error=EXDEV")]
                nth = self.nth_call(s, call, line, program, options=["-y", *options])
                result = subprocess.run(
                    traced("-qq", "-o", "/dev/null", "-e", f"trace={','.join([call, *refused])}",
                           *options, "-e", f"inject={call}:error={error}:when={nth}",
                           program=program),
                    cwd=s.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                    start_new_session=True)
                self.assertEqual(result.stdout, plain(START + NO_BACKUP + cause + END))
                self.assertEqual(result.returncode, 2)
                self.assertEqual(os.listdir(s.dir), [TARGET])
                self.assertEqual(self.assert_sound(s)[0], "original")
        tally.note("steps of the copy refused", f"{len(cases)} kinds: no backup, nothing left")

    def test_a_copy_that_ends_before_its_size_makes_no_backup(self):
        """A drive that ends the target early, its size still the whole (as a
        damaged FAT32 volume under fusefat did after 1024 of 831488 bytes):
        strace makes the copy's second read of the target return 0. The copy
        holds what the size says or is not made: no backup, nothing left, the
        cause on the screen."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        refused = [] if UNDER_WINE else ["-e", "inject=copy_file_range:error=EXDEV"]
        result = subprocess.run(
            traced("-qq", "-o", "/dev/null", "-P", s.path(TARGET),
                   "-e", "trace=read,copy_file_range", *refused,
                   "-e", "inject=read:retval=0:when=3"),
            cwd=s.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
            start_new_session=True)
        self.assertEqual(result.stdout, plain(START + NO_BACKUP + way_out("ended early") + END))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(os.listdir(s.dir), [TARGET])
        self.assertEqual(self.assert_sound(s)[0], "original")

    def test_a_target_that_grows_during_the_copy_makes_no_backup(self):
        """Bytes added to the target while the copy's first transfer is held
        (a program writing it): the copy reads past the size the target had
        when it was opened, and is not made."""
        s = self.scratch()
        s.place_target()
        process, _ = self.hold_transfers(s, 2)
        with open(s.path(TARGET), "ab") as f:
            f.write(b"more")
        out, _ = process.communicate(timeout=60)
        self.assertEqual(out, plain(START + NO_BACKUP + way_out("changed") + END))
        self.assertEqual(process.returncode, 2)
        self.assertEqual(os.listdir(s.dir), [TARGET])

    def test_target_vanishing_during_the_copy(self):
        """The target deleted while the copy's first transfer is held: the
        copy goes on from the open file, and the open for the patch fails."""
        s = self.scratch()
        s.place_target()
        process, _ = self.hold_transfers(s, 2)
        os.unlink(s.path(TARGET))
        out, _ = process.communicate(timeout=60)
        self.assertEqual(out, plain(START + BACKUP_MADE + OPEN_FAILED + way_out("vanished") + END))
        self.assertEqual(process.returncode, 3)
        with open(s.path(BACKUP), "rb") as f:
            self.assertTrue(f.read() == ORIGINAL, "the backup is not whole")
        self.assertEqual(sorted(os.listdir(s.dir)), [BACKUP])

    def test_a_live_runs_copy_is_not_cleared_by_another(self):
        """Natively with the copy made under a name (as where the file system
        has no files without one), under Wine as ever: the second run clears
        what killed runs left, but not the held run's copy, which that run
        holds while it lives."""
        first = forced("natural" if UNDER_WINE else "link", "without-turns")
        self.assertTrue(self.copy_of_a_held_run_outlives_another(first),
                        "the second run removed the first's copy")

    @bound(100)
    def test_a_folder_the_user_may_not_write_fails_at_the_backup(self):
        """korvane.exe in a folder its user may not change (on Windows,
        C:\\Program Files without administrator rights): the backup is what
        fails, with its message and status 2, and nothing changes."""
        self.require_root()
        s = self.scratch()
        s.place_target(mode=0o644)
        os.chmod(s.dir, 0o755)
        before = snapshot(s.dir)
        command, env = self.command_for_another_user(NOBODY)
        result = self.run_korvfix(s.dir, command=command, user=NOBODY, env=env, timeout=300)
        self.assertEqual(result.stdout, plain(START + NO_BACKUP + way_out("folder denied") + END),
                         result.stderr)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(snapshot(s.dir), before, "something changed on disk")
        note("a folder its user may not write: the backup's message, status 2, nothing changed")

    # The undo: korvfix --restore.


class NativeCopyFaultTest(FaultTestCase):
    """The Linux and macOS program: traced system calls, and files that only
    it meets."""

    def test_a_copy_not_held_would_be_cleared_by_another_run(self):
        """The control of the test above: the held run's copy not held
        (taken out through the program's seam), the other run takes it for
        what a killed run left and clears it, and the test would say so."""
        self.assertFalse(self.copy_of_a_held_run_outlives_another(
            forced("link", "without-hold", "without-turns")))

    @bound(45)
    def test_a_run_flushing_its_copy_does_not_hold_the_target(self):
        """Two runs at once that take no turns (as when one has waited out
        the turn of another stuck on a hung drive), the first held in the
        flush of its copy, which is slow on a slow disk: it has read the
        target whole and let go of it, so the second, which patches, finds
        no other process holding it. The copy with no name (ext4, xfs, btrfs) and the named one
        (forced, as on the FUSE drives) alike."""
        self.require_tracing()
        ways = {"named": forced("link", "without-turns")}
        if self.has_unnamed_files(self.scratch().dir):
            ways["with no name"] = forced("natural", "without-turns")
        for way, program in ways.items():
            with self.subTest(way):
                s = self.scratch()
                s.place_target()
                first, korvfix = self.held_run(s, "fsync", 3, program=program)
                await_held(korvfix, self.copy_being_made(korvfix, s))
                second = self.run_korvfix(s.dir, command=forced("natural", "without-turns"))
                self.assertEqual(second.returncode, 0, second.stdout)
                out, _ = first.communicate(timeout=60)
                self.assertEqual(first.returncode, 2, out)
                self.assertEqual(self.assert_sound(s)[0], "patched")
                self.assertEqual(sorted(os.listdir(s.dir)), [TARGET, BACKUP])

    def test_a_run_held_before_its_link_leaves_another_runs_backup_alone(self):
        """Two runs at once that take no turns, where the copy has no name
        until it is whole: the first held just before the link that names its copy (strace)
        while the second backs up and patches. Let go, the first finds the
        backup's name taken and ends as a failed backup, status 2, with the
        second's backup, a whole copy of the original, left as it was; a
        link that replaced it would have the first say "success!" too."""
        self.require_tracing()
        s = self.scratch()
        self.assertTrue(self.has_unnamed_files(s.dir), "needs files with no name (O_TMPFILE)")
        s.place_target()
        without_turns = forced("natural", "without-turns")
        first, korvfix = self.held_run(s, "linkat", 5, program=without_turns)
        await_in_call(korvfix, "linkat")
        second = self.run_korvfix(s.dir, command=without_turns)
        self.assertEqual(second.returncode, 0, second.stdout)
        out, _ = first.communicate(timeout=60)
        self.assertEqual(first.returncode, 2, out)
        self.assertEqual(out, plain(START + NO_BACKUP + way_out("backup of the patched file") + END))
        self.assertEqual(self.assert_sound(s)[0], "patched")
        self.assertEqual(sorted(os.listdir(s.dir)), [TARGET, BACKUP])

    def copy_being_made(self, pid, s, timeout=60):
        """The copy process `pid` is making in `s`, as /proc names its
        descriptor: a temporary name, or a file with none ("#" and its
        inode, deleted); waits for it."""
        folder = os.path.realpath(s.dir)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    path = os.readlink(f"/proc/{pid}/fd/{fd}")
                except OSError:
                    continue
                name = os.path.basename(path)
                if os.path.dirname(path) == folder and (is_temporary(name) or name.startswith("#")):
                    return path
            time.sleep(0.01)
        self.fail(f"process {pid} made no copy in {folder} within {timeout} s")

    def test_the_target_is_written_through(self):
        """"success!" is said once the patch is on the disk: the target is
        opened so that each write returns only once it is there. (The
        power-cut tier shows what a run without it loses; this needs no root.)"""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        opens = [line for line in self.traced_opens(s) if f'"{TARGET}", O_RDWR' in line]
        self.assertEqual(len(opens), 1, "expected the one open of the target for writing")
        self.assertRegex(opens[0], r"O_DSYNC|O_SYNC", "the target is not written through")
        self.assertEqual(self.assert_sound(s)[0], "patched")

    def test_target_that_cannot_be_opened_for_writing(self):
        self.require_root()
        s = self.scratch()
        s.place_target()
        made = subprocess.run(["chattr", "+i", s.path(TARGET)], capture_output=True)
        if made.returncode:
            self.fail(f"needs a file system with immutable files: {made.stderr!r}")
        self.addCleanup(subprocess.run, ["chattr", "-i", s.path(TARGET)])
        result = self.run_korvfix(s.dir)
        # An immutable file refuses its owner's chmod too: the line for a
        # read-only file is no way out of it, and only root makes one.
        self.assertEqual(result.stdout,
                         plain(START + BACKUP_MADE + OPEN_FAILED + way_out("read only") + END))
        self.assertEqual(result.returncode, 3)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertTrue(os.path.exists(s.path(BACKUP)), "the backup must stay")

    def test_a_file_put_in_place_after_the_copy_is_not_written(self):
        """Another file renamed under the target's name once the backup is
        made, while strace holds the program's open of the target for
        writing on its way in (an updater's or a user's rename): the file
        opened is not the one copied, so the run ends as a failed open,
        status 3, with the file put in place untouched and the backup a
        whole copy of the first."""
        s = self.scratch()
        s.place_target()
        number = self.opens_of_a_run(s, f'"{TARGET}", O_RDWR')[-1]
        process = subprocess.Popen(
            traced("-qq", "-o", "/dev/null", "-e", "trace=openat",
                   "-e", f"inject=openat:delay_enter=2000000:when={number}"),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True)
        self.addCleanup(process.kill)
        wait_for_file(s.path(BACKUP))
        second = bytes([ORIGINAL[0] ^ 0xFF]) + ORIGINAL[1:]
        with open(s.path("update"), "wb") as f:
            f.write(second)
        os.rename(s.path("update"), s.path(TARGET))
        out, _ = process.communicate(timeout=60)
        self.assertEqual(out, plain(START + BACKUP_MADE + OPEN_FAILED + way_out("replaced") + END))
        self.assertEqual(process.returncode, 3)
        with open(s.path(TARGET), "rb") as f:
            self.assertTrue(f.read() == second, "the file put in place was written")
        with open(s.path(BACKUP), "rb") as f:
            self.assertTrue(f.read() == ORIGINAL, "the backup is not a whole copy of the first")


if __name__ == "__main__":
    unittest.main()


if __name__ == "__main__":
    unittest.main()
