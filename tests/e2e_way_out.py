"""A player at the screen: each trouble made as a player meets it (a second
run, a deleted backup, the wrong folder, a full disk, a read-only file, a
running game, the wrong version...), then the last line of each screen done
word for word, step by step as it names them, until the game is patched
with its original kept, or the original is back. A screen with no step that
gets there, a step the player cannot take, or advice that goes round fails
the case, which says what each screen said.

WayOutTest runs for the native program and for the Windows program under
Wine alike; where the two programs meet a trouble differently (Windows finds
KORVANE.EXE, a Windows copy is refused by a file open for writing where the
native one is refused at the write), the screens differ, and each is
followed as it stands."""

import os
import re
import subprocess
import unittest

from case_bound import bound
from fault_case import FaultTestCase
from fault_checks import NOBODY, ORIGINAL, note, snapshot
from korvfix_files import BACKUP, SIZE, TARGET, original, patched, with_entries
from programs import COMMAND, UNDER_WINE, traced

# The steps a way out names, in the words it names them, each to what a
# player does; the first that matches at a place wins. Line ends are read
# as spaces.
STEPS = [
    (r'run korvfix again from a Command Prompt opened with "Run as administrator"', "as root"),
    (r"sudo korvfix", "as root"),
    (r"korvfix --restore", "restore"),
    (r"chmod u\+w korvane\.exe", "command"),
    (r"attrib -r korvane\.exe", "windows command"),
    (r"(?:mv|ren) \S+ korvane\.exe", "command"),
    (r"remove korvane\.exe\.old", "remove the backup"),
    (r"move (?:korvane\.exe\.old|it) to another folder", "move the backup"),
    (r"close (?:Korvane|it)\b", "close"),
    (r"free room", "free room"),
    (r"(?:re)?install Korvane", "install"),
    (r"make it writable", "make writable"),
    (r"run korvfix in the folder that holds it", "go to the game"),
    (r"korvfix (?:again|there)", "run"),
    (r"keep (?:it|the patched file)\b", "keep"),
]
STEP = re.compile("|".join(f"(?P<s{i}>{pattern})" for i, (pattern, _) in enumerate(STEPS)))

# More program runs than any way out takes: a player still not out after
# them is going round.
MOST_RUNS = 8


def steps_in(screen):
    """The steps the last line of `screen` names, in its order, as (what the
    player does, the words)."""
    text = screen.decode("utf-8", "replace").replace("\r", "").replace("\n", " ")
    lines = re.findall(r"\((?:[^()]|\([^()]*\))*\.\)", text)
    if not lines:
        return []
    steps = []
    for match in STEP.finditer(lines[-1]):
        index = int(next(name for name, value in match.groupdict().items() if value)[1:])
        steps.append((STEPS[index][1], match.group(0)))
    return steps


class Player:
    """One player in one folder: who runs the program, where, and how the
    case does what the screen asks of the world (closing the game, freeing
    room, installing the right version)."""

    def __init__(self, test, folder, user=None, command=None, env=None, world=None):
        self.test, self.folder, self.user = test, folder, user
        self.command, self.env = command or COMMAND, env
        self.world = world or {}
        self.screens = []
        # Everything the player did, runs with their statuses.
        self.done = []

    def korvfix(self, *arguments, first=None, as_root=False):
        """A run, as a step or as the case's first (`first`, a command of
        its own); its screen is kept."""
        if as_root:
            command, user, env = COMMAND, None, None
        else:
            command, user, env = first or self.command, self.user, self.env
        result = self.test.run_korvfix(self.folder, command=command + list(arguments), user=user,
                                       env=env, timeout=300)
        said = " ".join(["korvfix", *arguments]) + (" as root" if as_root else "")
        self.screens.append((said, result.returncode, result.stdout))
        self.done.append(f"{said} ({result.returncode})")
        return result

    def as_player(self, command):
        done = subprocess.run(command, cwd=self.folder, capture_output=True, timeout=120,
                              user=self.user, group=self.user, env=self.env)
        self.test.assertEqual(done.returncode, 0, f"{command}: {done.stdout + done.stderr!r}")

    def take(self, step, words):
        """Does what `words` say; the result of a run of the program, else
        None."""
        if step == "run":
            return self.korvfix()
        if step == "restore":
            return self.korvfix("--restore")
        if step == "as root":
            return self.korvfix(as_root=True)
        if step == "command":
            self.as_player(words.split())
        elif step == "windows command":
            self.test.assertTrue(UNDER_WINE, f"a Windows command on Linux: {words}")
            self.as_player([self.command[0], *words.split()])
        elif step == "remove the backup":
            os.unlink(os.path.join(self.folder, BACKUP))
        elif step == "move the backup":
            elsewhere = os.path.join(os.path.dirname(self.folder), "elsewhere")
            os.makedirs(elsewhere, exist_ok=True)
            os.rename(os.path.join(self.folder, BACKUP), os.path.join(elsewhere, BACKUP))
        elif step == "go to the game":
            self.test.assertIn("game folder", self.world, "no game folder to go to")
            self.folder = self.world["game folder"]
            self.done.append(f"cd {self.folder}")
            return self.korvfix()
        elif step != "keep":
            self.test.assertIn(step, self.world, f"the screen asks to {words}, which this case "
                               f"cannot do:\n{self.said()}")
            self.world[step]()
        self.done.append(words)
        return None

    def said(self):
        return "\n".join(f"$ {command}  (status {status})\n{screen.decode(errors='replace')}"
                         for command, status, screen in self.screens)

    def play(self, out, *first, first_command=None):
        """Runs korvfix (with `first`), then follows each screen until `out()`
        says the player is out; returns the screens."""
        pending = [("first", None)]
        runs = 0
        while True:
            self.test.assertTrue(pending, f"no step out on the last screen:\n{self.said()}")
            step, words = pending.pop(0)
            if step == "first":
                result = self.korvfix(*first, first=first_command)
            else:
                result = self.take(step, words)
            if out():
                return self.screens
            if result is None:
                continue
            runs += 1
            self.test.assertLess(runs, MOST_RUNS, f"the advice goes round:\n{self.said()}")
            if result.returncode != 0:
                # A new screen: its way out is what the player does now.
                pending = steps_in(result.stdout)


class WayOutTest(FaultTestCase):
    """Both programs: the native one, and the Windows one under Wine."""

    def read(self, *path):
        with open(os.path.join(*path), "rb") as f:
            return f.read()

    def patched_with(self, folder, kept, others=()):
        """Whether `folder` holds the patched game and `kept`, its original,
        as the backup, and nothing but `others` beside."""
        def out():
            names = sorted(os.listdir(folder))
            if names != sorted([TARGET, BACKUP, *others]):
                return False
            return (self.read(folder, TARGET) == patched(kept) and
                    self.read(folder, BACKUP) == kept)
        return out

    def assert_out(self, name, player, out, *first, first_command=None):
        screens = player.play(out, *first, first_command=first_command)
        # Each status the player met, the last one first of all, is in the
        # README's list.
        for _, status, _ in screens:
            self.assertIn(status, (0, 2, 3, 4, 5, 13, 14), player.said())
        note(f"way out of {name}: " + "; ".join(player.done))
        return [status for _, status, _ in screens]

    def test_a_second_run_and_a_run_after_the_backup_was_deleted(self):
        """Issue of the first days: a second run, and one after the player
        deleted the backup as the old screen said. Neither makes a copy of
        the patched file; the first keeps the original as the backup."""
        s = self.scratch()
        s.place_target()
        self.assertEqual(self.run_korvfix(s.dir).returncode, 0)
        statuses = self.assert_out("a second run", Player(self, s.dir),
                                   self.patched_with(s.dir, ORIGINAL))
        self.assertEqual(statuses, [13])
        os.unlink(s.path(BACKUP))
        nothing_copied = lambda: (os.listdir(s.dir) == [TARGET] and
                                  self.read(s.dir, TARGET) == patched(ORIGINAL))
        statuses = self.assert_out("a run after the backup was deleted", Player(self, s.dir),
                                   nothing_copied)
        self.assertEqual(statuses, [13])

    def test_run_in_the_wrong_folder(self):
        s = self.scratch()
        game = s.path("game")
        os.mkdir(game)
        with open(os.path.join(game, TARGET), "wb") as f:
            f.write(ORIGINAL)
        player = Player(self, s.dir, world={"game folder": game})
        self.assert_out("the wrong folder", player, self.patched_with(game, ORIGINAL))

    def test_a_game_folder_that_kept_its_capitals(self):
        """KORVANE.EXE, as a folder copied from a CD keeps it: the Windows
        program finds it as Windows does; the native one names it, and the
        rename it gives."""
        s = self.scratch()
        with open(s.path("KORVANE.EXE"), "wb") as f:
            f.write(ORIGINAL)
        if UNDER_WINE:
            out = lambda: (self.read(s.dir, "KORVANE.EXE") == patched(ORIGINAL) and
                           self.read(s.dir, BACKUP) == ORIGINAL)
        else:
            out = self.patched_with(s.dir, ORIGINAL)
        self.assert_out("KORVANE.EXE", Player(self, s.dir), out)

    def test_a_full_disk(self):
        disk = self.small_disk(self.scratch())
        with open(os.path.join(disk, TARGET), "wb") as f:
            f.write(ORIGINAL)

        def free_room():
            subprocess.run(["mount", "-o", "remount,size=4096k", disk], check=True)
        player = Player(self, disk, world={"free room": free_room})
        self.assert_out("a full disk", player, self.patched_with(disk, ORIGINAL))

    @bound(300)
    def test_a_folder_the_player_may_not_write(self):
        self.require_root()
        s = self.scratch()
        s.place_target(mode=0o644)
        os.chmod(s.dir, 0o755)
        command, env = self.command_for_another_user(NOBODY)
        player = Player(self, s.dir, user=NOBODY, command=command, env=env)
        self.assert_out("a folder the player may not write", player,
                        self.patched_with(s.dir, ORIGINAL))

    @bound(300)
    def test_a_read_only_korvane_exe(self):
        """The player's own korvane.exe, read-only (chmod 444), in the
        player's own folder."""
        self.require_root()
        s = self.scratch()
        s.place_target()
        # Made so on both programs' drives, Wine's included, whose scratch
        # folders keep no modes of their own.
        os.chmod(s.path(TARGET), 0o444)
        os.chown(s.path(TARGET), NOBODY, NOBODY)
        os.chown(s.dir, NOBODY, NOBODY)
        command, env = self.command_for_another_user(NOBODY)
        player = Player(self, s.dir, user=NOBODY, command=command, env=env)
        self.assert_out("a read-only korvane.exe", player, self.patched_with(s.dir, ORIGINAL))

    def running_game(self, s):
        """The game, run under Wine, its own file the target: its bytes, and
        how the player closes it."""
        game_file, game = self.start_the_game(s)

        def close():
            open(s.path("quit"), "w").close()
            self.assertEqual(game.wait(timeout=60), 0, "the game did not end as asked")
            os.unlink(s.path("quit"))
        return game_file, close

    @bound(180)
    def test_a_running_game(self):
        self.require_root()
        s = self.scratch()
        game_file, close = self.running_game(s)
        self.assert_out("a running game", Player(self, s.dir, world={"close": close}),
                        self.patched_with(s.dir, game_file))

    @bound(180)
    def test_the_game_closed_and_korvfix_run_again_without_the_restore(self):
        """A run that stopped at the running game leaves its backup; the
        player closes the game and just runs korvfix again, which tells the
        backup for a copy of the file as it is now."""
        self.require_root()
        s = self.scratch()
        game_file, close = self.running_game(s)
        self.assertEqual(self.run_korvfix(s.dir).returncode, 3)
        close()
        self.assert_out("the game closed, no restore", Player(self, s.dir),
                        self.patched_with(s.dir, game_file))

    @bound(180)
    def test_another_program_has_korvane_exe_open(self):
        """Open for reading and writing, as a launcher or an editor has it:
        Windows refuses the copy, and the native program the patch."""
        self.require_root()
        s = self.scratch()
        s.place_target()
        holder = self.start_under_wine(s, self.game_program(), TARGET)

        def close():
            open(s.path("quit"), "w").close()
            self.assertEqual(holder.wait(timeout=60), 0, "the holder did not end as asked")
            os.unlink(s.path("quit"))
        self.assert_out("another program holding korvane.exe",
                        Player(self, s.dir, world={"close": close}),
                        self.patched_with(s.dir, ORIGINAL))

    def test_the_wrong_version(self):
        s = self.scratch()
        s.place_target(original(SIZE - 1))
        player = Player(self, s.dir, world={"install": s.place_target})
        self.assert_out("the wrong version", player, self.patched_with(s.dir, ORIGINAL))

    def test_a_write_the_disk_refuses(self):
        """The disk refuses the patch's writes (strace), the first run's
        alone."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        refused = traced("-qq", "-o", "/dev/null", "-P", s.path(TARGET),
                         "-e", "trace=write,pwrite64", "-e", "inject=write,pwrite64:error=ENOSPC")
        player = Player(self, s.dir, world={"free room": lambda: None})
        self.assert_out("a refused write", player, self.patched_with(s.dir, ORIGINAL),
                        first_command=refused)
        self.assertEqual(player.screens[0][1], 5, player.said())

    def test_an_older_backup_of_another_file(self):
        s = self.scratch()
        s.place_target()
        with open(s.path(BACKUP), "wb") as f:
            f.write(b"an older korvane.exe")
        self.assert_out("an older backup", Player(self, s.dir), self.patched_with(s.dir, ORIGINAL))
        self.assertEqual(self.read(s.dir, "..", "elsewhere", BACKUP), b"an older korvane.exe",
                         "the older file was lost")

    def test_a_patch_cut_short_then_run_again(self):
        """The first entry written and the second refused, the backup the
        original: a later run tells it, and the restore and a run get out."""
        s = self.scratch()
        s.place_target(with_entries(ORIGINAL, 1))
        with open(s.path(BACKUP), "wb") as f:
            f.write(ORIGINAL)
        self.assert_out("a patch cut short", Player(self, s.dir), self.patched_with(s.dir, ORIGINAL))

    def test_a_drive_that_ends_the_file_early(self):
        """The target's reads end after its first bytes, its size still the
        whole (strace gives the copy's second read an end of file): no
        backup, and once the drive reads whole, a run patches. The run's
        first read is its look for the patch."""
        self.require_tracing()
        s = self.scratch()
        s.place_target()
        # The native program first asks the kernel to copy for it.
        refused = [] if UNDER_WINE else ["-e", "inject=copy_file_range:error=EXDEV"]
        early = traced("-qq", "-o", "/dev/null", "-P", s.path(TARGET),
                       "-e", "trace=read,copy_file_range", *refused,
                       "-e", "inject=read:retval=0:when=3")
        player = Player(self, s.dir, world={"install": lambda: None})
        self.assert_out("a drive that ends the file early", player,
                        self.patched_with(s.dir, ORIGINAL), first_command=early)
        self.assertEqual(player.screens[0][1], 2, player.said())

    def test_an_undo_with_a_short_backup_beside_the_patched_game(self):
        """The player wants the original back, and the backup is shorter
        than the original was: the restore refuses it, and the screen's way
        (reinstalling) brings the original back."""
        s = self.scratch()
        s.place_target(patched(ORIGINAL))
        with open(s.path(BACKUP), "wb") as f:
            f.write(ORIGINAL[:1024])
        before = snapshot(s.dir)
        player = Player(self, s.dir, world={"install": s.place_target})
        original_back = lambda: self.read(s.dir, TARGET) == ORIGINAL
        self.assert_out("an undo with a short backup", player, original_back, "--restore")
        self.assertEqual(player.screens[0][1], 14, player.said())
        self.assertEqual(snapshot(s.dir)[BACKUP], before[BACKUP], "the short backup was changed")


if __name__ == "__main__":
    unittest.main()
