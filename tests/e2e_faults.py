"""Faults, signals and hostile file systems: whatever happens, the backup is
whole or absent and the target is the the original with the first
entry written, or fully patched.

FaultTest runs for the native program and for the Windows program under
Wine alike; NativeFaultTest holds what only the native program meets."""

import collections
import contextlib
import ctypes
import os
import platform
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from case_bound import bound
from fault_case import FaultTestCase
from fault_checks import (NOBODY, ORIGINAL, PR_SET_CHILD_SUBREAPER, TARGET_MODE, Scratch, Tally,
                          interrupted_run_verdict, is_temporary, note, place_target, restore_state,
                          snapshot, timing, what_is_wrong)
from korvfix_files import (BACKUP, BACKUP_IS_THE_TARGET, BACKUP_MADE, BACKUP_PATCHED,
                           BACKUP_UNUSABLE, END, HELD, NO_BACKUP, NOT_RESTORED, NOTHING_TO_RESTORE,
                           OPEN_FAILED, PATCHED, RESTORED, SIZE, START, TARGET, TARGET_IS_A_LINK,
                           patched)
from programs import (BIN, COMMAND, PLAIN_BIN, SHELL_COMMAND, UNDER_WINE, WRAPPER, command, forced,
                      plain, traced)
from terminal import (Pane, await_held, await_in_call, await_program, child_pids, noted_pid,
                      noted_run, noting_pid, process_run_by, read_notes, wait_for_file)


class FaultTest(FaultTestCase):
    """Faults both programs meet: the native one, and the Windows one under
    Wine. A break is Ctrl+C, which reaches the native program as SIGINT and
    the Windows one, through Wine, as a console control event."""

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
            ("target is a folder", lambda s: os.mkdir(s.path(TARGET))),
            ("backup is a folder", backup_folder),
        ]
        if not UNDER_WINE:
            # Windows has no such files, and Wine cannot see a dangling link.
            cases += [("backup is a dangling link", backup_link), ("target is a FIFO", fifo),
                      ("target is a socket", sock)]
            self.require_root()
            cases.append(("target is a device", device))
        tally = Tally(self)
        for name, prepare in cases:
            with tally.subtest(name):
                s = self.scratch()
                prepare(s)
                before = snapshot(s.dir)
                result = self.run_korvfix(s.dir, timeout=60)
                self.assertEqual(result.stdout, plain(START + NO_BACKUP + END))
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

        cases = [("to a file", to_a_file, 0),
                 ("to a folder", to_a_folder, 2),
                 ("leading nowhere", lambda s: os.symlink("gone", s.path(TARGET)), 2),
                 ("to itself", lambda s: os.symlink(TARGET, s.path(TARGET)), 2)]
        tally = Tally(self)
        for name, prepare, status in cases:
            with tally.subtest(name):
                s = self.scratch()
                prepare(s)
                before = snapshot(s.dir)
                result = self.run_korvfix(s.dir, timeout=60)
                self.assertEqual(result.returncode, status, result.stdout)
                if status == 2:
                    self.assertEqual(result.stdout, plain(START + NO_BACKUP + END))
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
        note("8 runs started at once in one folder: one backup, one patch, 7 stopped at the backup")

    def test_a_run_reading_the_target_for_its_copy_keeps_no_other_from_patching(self):
        """Two runs at once, the first held in its copy's first read of the
        target and the second started meanwhile: the second waits for the
        first's turn at the folder, then finds the backup made and stops
        there (status 2); the first patches."""
        self.assertEqual(self.runs_beside_a_run_held_in_its_copy(), (0, 2))

    def test_without_turns_a_run_reading_for_its_copy_keeps_the_other_from_patching(self):
        """The control of the test above: without turns, the second run makes
        the backup while the first still reads the target, takes the first
        for a running game and ends with 3; the first then finds the backup
        made (2). Nobody patched, and the next run stops at the backup."""
        self.assertEqual(self.runs_beside_a_run_held_in_its_copy(
            forced("natural", "without-turns")), (2, 3))

    @bound(840)
    def test_killed_at_every_system_call_the_files_stay_sound(self):
        self.kill_at_every_system_call()

    @bound(600)
    def test_the_kills_catch_a_copy_left_behind(self):
        self.assert_kills_catch_a_copy_left_behind(
            ["natural", "without-deletion-mark", "without-clearing"] if UNDER_WINE else
            ["natural", "without-unnamed-file", "without-clearing"])

    def test_full_disk_leaves_no_backup_and_no_temporary(self):
        """A 1 MiB tmpfs holds the target but not a copy of it. It is mounted
        for all to see, as Wine's server, which opens files for the Windows
        program, must see it; it goes when the test ends."""
        self.require_root()
        s = self.scratch()
        disk = s.path("small")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1024k", "korvfix-full",
                                  disk], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.fail(f"needs a tmpfs of its own, which this machine refused: {mounted.stderr}")
        self.addCleanup(subprocess.run, ["umount", "--lazy", disk], check=True)
        place_target(disk, mode=None if UNDER_WINE else TARGET_MODE)
        before = snapshot(disk)
        result = self.run_korvfix(disk)
        self.assertEqual(result.stdout, plain(START + NO_BACKUP + END))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(snapshot(disk), before, "the folder changed")
        note("full disk: backup absent, no temporary left, target unchanged, status 2")

    def test_a_read_error_in_the_copy_is_not_its_end(self):
        """The copy's second read of the target fails (where the native
        program's kernel will not copy between the files itself, as on FUSE
        drives, so that it reads): the copy fails, and no backup of what was
        read before is published and patched over."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        log = s.path("calls")
        # The native program first asks the kernel to copy for it.
        refused = [] if UNDER_WINE else ["-e", "inject=copy_file_range:error=EXDEV"]
        result = subprocess.run(
            traced("-qq", "-o", log, "-P", s.path(TARGET),
                   "-e", "trace=read,copy_file_range", *refused,
                   "-e", "inject=read:error=EIO:when=2"),
            cwd=s.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
            start_new_session=True)
        with open(log) as f:
            calls = f.read()
        os.unlink(log)
        self.assertRegex(calls, r"read\(.*= -1 EIO .*\(INJECTED\)", "no read failed")
        self.assertEqual(result.stdout, plain(START + NO_BACKUP + END))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertEqual(os.listdir(s.dir), [TARGET])

    def test_target_vanishing_during_the_copy(self):
        """The target deleted while the copy's first transfer is held: the
        copy goes on from the open file, and the open for the patch fails."""
        s = self.scratch()
        s.place_target()
        process, _ = self.hold_transfers(s, 2)
        os.unlink(s.path(TARGET))
        out, _ = process.communicate(timeout=60)
        self.assertEqual(out, plain(START + BACKUP_MADE + OPEN_FAILED + END))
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

    def test_a_break_at_the_banner_ends_the_run_before_anything_is_done(self):
        """Ctrl+C while the banner's first write is held: the run halts with
        the interrupted status, and neither the backup nor the patch is made.
        The next write is held too: under Wine the Ctrl+C event is made once
        the held thread is back, and must find it still there."""
        s = self.scratch()
        s.place_target()
        nth = self.nth_call(s, "write", "Zorwick")
        process = subprocess.Popen(
            traced("-qq", "-o", "/dev/null", "-e", "trace=write",
                   "-e", f"inject=write:delay_enter=1000000:when={nth}..{nth + 1}"),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            start_new_session=True)
        self.addCleanup(process.kill)
        korvfix = await_program(lambda: child_pids(process.pid), PLAIN_BIN)
        self.wait_until_held(korvfix, on=process.stdout)
        os.kill(korvfix, signal.SIGINT)
        out, _ = process.communicate(timeout=60)
        self.assertNotIn(b"Created", out)
        self.assertEqual(process.returncode, 6)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertEqual(os.listdir(s.dir), [TARGET])

    def test_a_break_during_the_copy_ends_the_run_and_removes_the_copy(self):
        """Ctrl+C while each transfer of the copy is held for a second: the
        main thread halts once it is back, before the next one, with the
        interrupted status, and nothing but the target is left. Natively
        also with the copy made under a name, as where the file system has
        no files without one, so that there is a named copy to remove."""
        programs = {"as it ships": None}
        if not UNDER_WINE:
            programs["with a named copy"] = forced("link")
        for name, program in programs.items():
            with self.subTest(name):
                s = self.scratch()
                s.place_target()
                tracer, korvfix = self.hold_transfers(s, 1, every=True, program=program)
                os.kill(korvfix, signal.SIGINT)
                # strace ends as the run it traced did.
                self.assertEqual(tracer.wait(timeout=60), 6)
                self.assertEqual(self.assert_sound(s)[0], "original")
                self.assertEqual(sorted(os.listdir(s.dir)), [TARGET])

    @bound(150)
    def test_signals_at_many_points_end_through_the_break_handler(self):
        """Each catchable signal, sent at random moments of runs without a
        terminal: the break handler's halt, a sound status, nothing lost.
        Wine answers SIGHUP and SIGTERM by ending the Windows program at once,
        and SIGINT by a Ctrl+C event once its own start-up is done; SIGQUIT
        ends it at once too, but with status 0, as if the run had gone well
        (e2e_wine shows it), so SIGQUIT is not sent to it here."""
        s = self.scratch()
        s.place_target()
        typical = self.run_korvfix(s.dir).seconds
        reached = collections.Counter()
        runs = 0
        tally = Tally(self)
        signals = (signal.SIGHUP, signal.SIGTERM, signal.SIGINT)
        if not UNDER_WINE:
            signals += (signal.SIGQUIT,)
        for sig in signals:
            ends_at_once = UNDER_WINE and sig != signal.SIGINT
            for _ in range(30):
                s = self.scratch()
                s.place_target()
                process = subprocess.Popen(COMMAND, cwd=s.dir, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           start_new_session=True)
                # Most signals come once the banner is out, so that they land
                # in the copy, the writes and the wait; some come at once.
                first = b"" if timing.random() < 0.15 else process.stdout.read(1)
                time.sleep(timing.uniform(0, typical / 2))
                receiver = process_run_by(process.pid)
                process.send_signal(sig)
                out, err = process.communicate(timeout=60)
                out = first + out
                runs += 1
                with tally.subtest(signal=sig.name, output=out[-60:]):
                    problem, got_to = interrupted_run_verdict(s, sig, process.returncode, out,
                                                              err, ends_at_once)
                    self.assertIsNone(problem, f"the signal went to {receiver}")
                    reached[got_to] += 1
        tally.note(f"{', '.join(sig.name for sig in signals)} at random moments of {runs} runs",
                   "; ".join(f"{n} {k}" for k, n in sorted(reached.items())))

    @bound(100)
    def test_breaks_in_the_first_moments_end_the_run_as_interrupted(self):
        """Ctrl+C all through the first moments of the program's own
        process, before its first output: each run is judged as the random
        signals' are. Under Wine a Ctrl+C that finds no handler of the
        program's ends it with status 0 (e2e_wine shows it), and Wine's own
        start-up is long, so the Windows program listens from its image's
        load on; natively a signal before the handler ends the program as
        it would any, with nothing done."""
        span, verdicts = self.breaks_in_the_first_moments()
        self.assertEqual([problem for problem, _ in verdicts if problem], [])
        reached = collections.Counter(got_to for _, got_to in verdicts)
        note(f"SIGINT in the first {span * 1000:.0f} ms of {len(verdicts)} runs: " +
             "; ".join(f"{n} {k}" for k, n in sorted(reached.items())))

    if UNDER_WINE:
        @bound(110)
        def test_the_first_moments_catch_a_handler_set_late(self):
            """The same breaks, for a program whose handler comes only once
            its own code runs, not as its image loads: some run must end
            with status 0 and nothing done, which the verdict calls wrong."""
            _, verdicts = self.breaks_in_the_first_moments(forced("natural", "listening-late"))
            caught = [problem for problem, _ in verdicts if problem]
            self.assertTrue(caught, "no break caught the handler set late")
            note(f"SIGINT in the first moments of {len(verdicts)} runs of a program that listens "
                 f"late: {len(caught)} caught, such as {caught[0]}")

    @bound(50)
    def test_a_break_after_the_backup_ends_the_run_as_interrupted(self):
        """Ctrl+C once the backup is made, before the patch: status 6, the
        target original and the backup whole, judged by the random signals'
        verdict; and that verdict catches a break handler planted to end
        such a run with status 0, as if it had patched."""
        s, status, out, err = self.break_after_the_backup()
        problem, got_to = interrupted_run_verdict(s, signal.SIGINT, status, out, err)
        self.assertIsNone(problem)
        self.assertEqual((status, got_to), (6, "backup made"))

        s, status, out, err = self.break_after_the_backup(
            forced("natural", "ending-well-after-the-backup"))
        problem, _ = interrupted_run_verdict(s, signal.SIGINT, status, out, err)
        self.assertEqual((status, problem), (0, "status 0 with the target original"))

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
        self.assertEqual(result.stdout, plain(START + NO_BACKUP + END), result.stderr)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(snapshot(s.dir), before, "something changed on disk")
        note("a folder its user may not write: the backup's message, status 2, nothing changed")

    # The undo: korvfix --restore.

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

        cases = [
            ("no backup", patched_alone, NOTHING_TO_RESTORE, 7),
            ("neither file", lambda s: None, NOTHING_TO_RESTORE, 7),
            ("an empty backup, as a crash on a FAT drive leaves", empty_backup,
             BACKUP_UNUSABLE, 8),
            ("a folder as the backup", backup_folder, BACKUP_UNUSABLE, 8),
            ("a folder as the target", target_folder, HELD, 3),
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
            # The backup deleted, as the backup's advice allows, and the
            # patch run again: the new backup is a patched copy.
            s.place_target()
            self.assertEqual(self.run_korvfix(s.dir).returncode, 0)
            os.unlink(s.path(BACKUP))
            self.assertEqual(self.run_korvfix(s.dir).returncode, 0)
            self.assertIn(BACKUP, os.listdir(s.dir))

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
            ("the backup deleted and the patch run again", patched_again, BACKUP_PATCHED, 10),
            ("the backup a second name of the target (ln)", second_name, BACKUP_IS_THE_TARGET, 8),
            ("the target a link to the game's file (ln -s)", link_as_target, TARGET_IS_A_LINK, 11),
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

    def game_program(self):
        """The Windows stand-in for the game."""
        program = os.environ.get("KORVFIX_HELD_TARGET_EXE", "")
        if not os.path.isfile(program):
            self.fail(f"needs the Windows stand-in for the game, built with MinGW-w64 "
                      f"(scripts/deps installs it); KORVFIX_HELD_TARGET_EXE is {program!r}")
        return program

    def start_under_wine(self, s, program, *arguments):
        """`program` started under Wine in `s` with `arguments`, once it runs
        (the game's stand-in says so with a file, which is then removed);
        it ends when the test does."""
        wine = os.path.join(os.path.dirname(__file__), "..", "scripts", "wine")
        game = subprocess.Popen([wine, program, *arguments], cwd=s.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(game.stderr.close)
        self.addCleanup(game.wait)
        self.addCleanup(game.kill)
        deadline = time.monotonic() + 120
        while not os.path.exists(s.path("running")):
            if game.poll() is not None:
                self.fail(f"the game did not start: {game.stderr.read()!r}")
            self.assertLess(time.monotonic(), deadline, "the game did not start in time")
            time.sleep(0.1)
        os.unlink(s.path("running"))
        return game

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
        for name, nth in points:
            with tally.subtest(kill_at=f"{name} #{nth}"):
                state, problem = self.landed(
                    lambda aimed: self.restore_killed_at(name, aimed, self.RESTORE),
                    name, nth, calls, lambda: self.restore_calls(s, self.RESTORE))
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
        caught = []
        points, calls = self.restore_kill_points(s, program)
        for name, nth in points:
            _, problem = self.landed(lambda aimed: self.restore_killed_at(name, aimed, program),
                                     name, nth, calls, lambda: self.restore_calls(s, program))
            self.assertNotEqual(problem, "the kill never came", f"{name} #{nth}")
            if problem:
                caught.append(f"{name} #{nth}: {problem}")
        self.assertTrue(caught, "no kill of a restore by copy was caught")
        note(f"SIGKILL in a restore that copies over the target: {len(caught)} caught, "
             f"such as {caught[0]}")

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

    def test_a_game_running_under_wine_is_neither_patched_nor_restored(self):
        """The game run under Wine, which is how korvfix's Linux users play:
        its file is refused by the patch and by the restore alike, and both
        work once it has ended."""
        self.require_root()
        s = self.scratch()
        with open(self.game_program(), "rb") as f:
            image = f.read()
        self.assertLess(len(image), SIZE)
        game_file = image + bytes(SIZE - len(image))
        s.place_target(game_file, mode=0o755)
        game = self.start_under_wine(s, TARGET)
        korvfix = command([PLAIN_BIN])

        result = self.run_korvfix(s.dir, command=korvfix)
        self.assertEqual(result.stdout, plain(START + BACKUP_MADE + OPEN_FAILED + END))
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

    def command_for_another_user(self, user):
        """The program and its environment as `user` runs it: a copy that user
        may reach and, under Wine, a Wine prefix of that user's own (Wine will
        not use another user's), which the first run makes."""
        if not UNDER_WINE:
            return self.reachable_copy(BIN), None
        wine, program = self.reachable_copy(WRAPPER, BIN)
        home = tempfile.mkdtemp(prefix="korvfix-home-")
        self.addCleanup(shutil.rmtree, home)
        os.chmod(home, 0o755)
        os.chown(home, user, user)
        env = {"HOME": home, "PATH": os.environ["PATH"], "WINEPREFIX": os.path.join(home, "wine")}
        # Its server would outlive the prefix by a minute.
        self.addCleanup(subprocess.run, ["/usr/lib/wine/wineserver", "-k"], env=env, user=user,
                        group=user, capture_output=True)
        return [wine, program], env


class NativeFaultTest(FaultTestCase):
    """Faults of the Linux and macOS program: signals in a terminal, traced
    system calls, and files that only the native program meets."""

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
        self.assertEqual(out, plain(START + NO_BACKUP + END))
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

    def test_break_during_the_start_up_does_not_report_success(self):
        """The console output is opened after the break handler is registered:
        hold that open and send SIGTERM meanwhile."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        ttys = self.opens_of_a_run(s, '"/dev/tty"')
        self.assertEqual(len(ttys), 2, "expected the console input and output opens")
        out, status = self.break_while_an_open_is_held(s, ttys[1], "delay_enter", 500000)
        self.assertEqual(out, b"")
        self.assertEqual(status, 6)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertFalse(os.path.exists(s.path(BACKUP)))

    def test_break_just_after_the_temporary_copy_is_made_removes_it(self):
        """Where the copy needs a name (forced, as on a file system without
        unnamed files), hold the system call that makes the temporary copy on
        its way out, and send SIGTERM meanwhile: the halt must find the new
        file noted for removal, and no copy may start after it."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        named = forced("link")
        made = self.opens_of_a_run(s, "O_CREAT|O_EXCL", named)
        self.assertEqual(len(made), 1, "expected the one open that makes the temporary copy")
        # Shorter than a halt waits for the copy in progress.
        _, status = self.break_while_an_open_is_held(s, made[0], "delay_exit", 300000, named)
        self.assertEqual(status, 6)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertFalse(os.path.exists(s.path(BACKUP)))

    def test_a_break_while_the_copy_hangs_ends_the_run_and_removes_the_copy(self):
        """The copy's first transfer is held for a minute, as on a hung drive,
        and SIGTERM sent meanwhile: the main thread cannot halt, so the
        break's last resort ends the run, with the interrupted status, and
        removes the temporary copy, long before the minute is up. The copy is
        made under a name (forced, as on a file system without unnamed files),
        so that there is one to remove. (Under Wine the Ctrl+C event is made
        on the program's own thread, and so waits while that thread is stuck:
        there is no break to answer.)"""
        s = self.scratch()
        s.place_target()
        # The run outlives strace below: this process takes it as its child.
        self.assertEqual(ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1), 0)
        self.addCleanup(ctypes.CDLL(None).prctl, PR_SET_CHILD_SUBREAPER, 0)
        tracer, korvfix = self.hold_transfers(s, 60, program=forced("link"))
        named = [n for n in os.listdir(s.dir) if is_temporary(n)]
        self.assertEqual(len(named), 1, "no named copy to remove")
        os.kill(korvfix, signal.SIGTERM)
        # Ended but for the thread strace holds: its other threads are gone.
        deadline = time.monotonic() + 20
        while len(os.listdir(f"/proc/{korvfix}/task")) > 1:
            self.assertLess(time.monotonic(), deadline, "the last resort never came")
            time.sleep(0.05)
        tracer.kill()
        tracer.wait()
        _, status = os.waitpid(korvfix, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 6)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertEqual(sorted(os.listdir(s.dir)), [TARGET])

    def test_signals_in_a_terminal_leave_it_as_it_was(self):
        """Each signal sent to korvfix itself, found by the id it noted
        before it became korvfix: a run that never started fails here
        instead of counting as one the signal ended early."""
        pane = Pane()
        self.addCleanup(pane.close)
        tally = Tally(self)
        statuses = collections.Counter()
        for sig in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT, signal.SIGQUIT):
            for during_wait in (False, False, True):
                with tally.subtest(signal=sig.name, during_wait=during_wait):
                    s = self.scratch()
                    s.place_target()
                    pane.clear()
                    pane.run(noted_run(s.dir, noting_pid(f"{SHELL_COMMAND} 2> stderr")))
                    korvfix = await_program(lambda: noted_pid(s.dir), BIN, pane.seen)
                    if during_wait:
                        pane.wait_for(lambda screen: "press any key" in screen, "the key prompt")
                    else:
                        time.sleep(timing.uniform(0, 0.03))
                    os.kill(korvfix, sig)
                    status, settings_kept = read_notes(s.dir, pane.seen)
                    self.assertTrue(settings_kept, f"terminal settings changed (status {status})")
                    with open(s.path("stderr"), "rb") as f:
                        self.assertEqual(f.read(), b"")
                    state, _ = self.assert_sound(s)
                    self.assertIn(status, (0, 6, 128 + sig))
                    if status == 0:
                        self.assertEqual(state, "patched")
                    if during_wait:
                        self.assertIn(status, (0, 6), "the prompt was up: the handler was there")
                    statuses[status] += 1
        tally.note("signals in a terminal, 12 runs",
                   "settings restored every time; statuses " +
                   ", ".join(f"{k}: {n}" for k, n in sorted(statuses.items())))

    def test_a_crash_still_restores_the_terminal(self):
        """A fatal signal during the wait (as a crash would raise) puts the
        terminal's settings back before the process dies of it."""
        for sig in (signal.SIGSEGV, signal.SIGABRT):
            # A pane of its own: the last run's prompt must not be taken for this one's.
            pane = Pane()
            self.addCleanup(pane.close)
            s = self.scratch()
            s.place_target()
            pane.run(noted_run(s.dir, noting_pid(shlex.quote(PLAIN_BIN))))
            korvfix = await_program(lambda: noted_pid(s.dir), PLAIN_BIN, pane.seen)
            pane.wait_for(lambda screen: "press any key" in screen, "the key prompt")
            os.kill(korvfix, sig)
            status, settings_kept = read_notes(s.dir, pane.seen)
            with self.subTest(signal=sig.name):
                self.assertTrue(settings_kept, "terminal settings changed")
                self.assertEqual(status, 128 + sig)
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
        self.assertEqual(result.stdout, plain(START + BACKUP_MADE + OPEN_FAILED + END))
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
        self.assertEqual(out, plain(START + BACKUP_MADE + OPEN_FAILED + END))
        self.assertEqual(process.returncode, 3)
        with open(s.path(TARGET), "rb") as f:
            self.assertTrue(f.read() == second, "the file put in place was written")
        with open(s.path(BACKUP), "rb") as f:
            self.assertTrue(f.read() == ORIGINAL, "the backup is not a whole copy of the first")


if __name__ == "__main__":
    unittest.main()
