"""korvfix in a real terminal: colours row by row, the key wait, and the
terminal left exactly as it was found."""

import os
import re
import shlex
import shutil
import signal
import tempfile
import time
import unittest

from case_bound import BoundedCase
from pane import Pane, row_text
from processes import await_program, noted_pid, noted_run, noting_pid, read_notes, wait_for_file

from korvfix_files import SIZE, row, wrong_size_way_out
from programs import BIN, SHELL_COMMAND, UNDER_WINE, VERSION, WRAPPER, forced

PROMPT = row("press any key")
BANNER = row("banner")

# SGR numbers of the Windows colours the messages use.
DARK_GREY, CYAN, LIGHT_GREEN, LIGHT_CYAN, WHITE, RED = 90, 36, 92, 96, 97, 31
BLACK_BG = 40


class TerminalTestCase(BoundedCase):
    """A tmux pane, a scratch folder, and the program run in them."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="korvfix-tty-")
        self.dir = self.folder.name
        self.pane = Pane()
        self.addCleanup(self.pane.close)
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.dir, name)

    def place_target(self, size=SIZE, folder=None):
        with open(os.path.join(folder or self.dir, "korvane.exe"), "wb") as f:
            f.write(bytes(i % 251 for i in range(size)))

    def start(self, pane=None, folder=None, arguments=""):
        """Runs korvfix (with `arguments`, as the shell reads them) in the
        pane, noting the terminal settings before and after and the exit
        status, and waits for the key prompt."""
        pane, folder = pane or self.pane, folder or self.dir
        # Wine's console paints a program started below the top row over the
        # rows above (e2e_wine shows it): the Windows program starts at the top.
        pane.run(("clear; " if UNDER_WINE else "") +
                 noted_run(folder, noting_pid(SHELL_COMMAND + arguments), settle=UNDER_WINE))
        pane.wait_for(lambda s: PROMPT in s, "the key prompt")
        # Under Wine the noted process becomes Wine's loader, not korvfix.
        if not UNDER_WINE:
            self.korvfix_pid = await_program(lambda: noted_pid(folder), BIN, pane.seen)

    def finish(self, folder=None):
        status, settings_kept = read_notes(folder or self.dir, self.pane.seen)
        self.assertTrue(settings_kept, "terminal settings changed")
        return status

    def last_status(self):
        """The exit status of the shell's last command, once it has ended."""
        self.pane.run("echo $? > status.part && mv status.part status")
        wait_for_file(self.path("status"), seen=self.pane.seen)
        with open(self.path("status")) as f:
            return int(f.read())

    def wait_for_the_shell_below_the_prompt(self):
        """The shell shows its own prompt a moment after the run's notes are
        written (on a busy machine, well after): wait for it on the row right
        below the key prompt, within the case's bound, so that a failure
        shows the screen."""
        def shell_below_the_prompt(screen):
            lines = [line.rstrip() for line in screen.split("\n")]
            row = lines.index(PROMPT) if PROMPT in lines else len(lines)
            return row + 1 < len(lines) and lines[row + 1].startswith("$")

        self.pane.wait_for(shell_below_the_prompt, "the shell's prompt right below the key prompt",
                           timeout=10)

    def still_waiting(self):
        time.sleep(0.5)
        return not os.path.exists(self.path("status"))

    def find_row(self, rows, text):
        for cells in rows:
            if row_text(cells) == text:
                return cells
        self.fail(f"no row {text!r} on the screen:\n{self.pane.screen()}")

    def colors(self, cells, start, length):
        # Wine's console leaves a black background to the terminal's default.
        return {(c.fg, BLACK_BG if c.bg is None else c.bg)
                for c in cells[start:start + length]}


class TerminalRunTest(TerminalTestCase):
    """What every build of the program shows and reads in a terminal."""

    def test_success_row_by_row_then_a_letter_ends_the_wait(self):
        self.place_target()
        self.start()
        rows = self.pane.rows()
        texts = [row_text(r) for r in rows]
        first = texts.index(BANNER)
        self.assertEqual(texts[first:first + 8], [
            BANNER,
            "",
            row("read docs"),
            "",
            row("backup made"),
            row("patching") + row("success"),
            "",
            PROMPT,
        ])
        banner = rows[first]
        self.assertEqual(self.colors(banner, 0, 1), {(DARK_GREY, BLACK_BG)})
        self.assertEqual(self.colors(banner, 2, 17), {(CYAN, BLACK_BG)})
        self.assertEqual(self.colors(banner, 20, 5), {(LIGHT_CYAN, BLACK_BG)})
        self.assertEqual(self.colors(rows[first + 2], 2, 10), {(WHITE, BLACK_BG)})
        patching = rows[first + 5]
        self.assertEqual(self.colors(patching, 2, 8), {(CYAN, BLACK_BG)})
        self.assertEqual(self.colors(patching, 11, 11), {(LIGHT_CYAN, BLACK_BG)})
        self.assertEqual(self.colors(patching, 25, 7), {(LIGHT_GREEN, BLACK_BG)})
        self.assertEqual(self.colors(patching, 32, 1), {(DARK_GREY, BLACK_BG)})

        # Input the key reader skips: a focus report and a paste marker.
        ignored = ["\x1b[I", "\x1b[200~"]
        if UNDER_WINE:
            # Wine splits keys by read, so they go one at a time, and it takes
            # a focus report for a key.
            for keys in ignored[1:]:
                self.pane.send(keys, literal=True)
                time.sleep(0.2)
        else:
            self.pane.send("".join(ignored), literal=True)
        self.assertTrue(self.still_waiting(), "ended on input it should ignore")
        # A resize is a buffer-size event, which the key reader skips too.
        self.pane.tmux("resize-window", "-t", "t", "-x", "90", "-y", "25")
        self.assertTrue(self.still_waiting(), "ended on a window resize")
        self.pane.send("q", literal=True)
        self.assertEqual(self.finish(), 0)
        self.wait_for_the_shell_below_the_prompt()

    def test_at_80_columns_the_banner_wraps_after_its_80th_character(self):
        """The drivers wrap once a row's last column is written: at 80
        columns the banner's first row holds 80 characters and the second
        the rest. (Wrapping a column early would give a row of 79.)"""
        pane = Pane(80, 30)
        self.addCleanup(pane.close)
        self.place_target()
        self.start(pane)
        lines = pane.lines()
        self.assertGreater(len(BANNER), 80)
        self.assertIn(BANNER[:80], lines, pane.screen())
        self.assertEqual(lines[lines.index(BANNER[:80]) + 1], BANNER[80:])
        pane.send("q", literal=True)
        self.assertEqual(self.finish(), 0)

    def test_characters_beyond_ascii_end_the_wait(self):
        """Under Wine they come with no virtual-key code, which no key of the
        key map has (e2e_wine shows it), so there they are skipped."""
        for name, typed in (("é", "é"), ("ß", "ß"), ("an emoji", "\U0001F600")):
            with self.subTest(name):
                folder = tempfile.mkdtemp(prefix="korvfix-tty-", dir=self.dir)
                with open(os.path.join(folder, "korvane.exe"), "wb") as f:
                    f.write(bytes(SIZE))
                self.pane.clear()  # the last run's prompt is not this one's
                self.start(folder=folder)
                self.pane.send(typed, literal=True)
                if UNDER_WINE:
                    time.sleep(0.5)
                    self.assertFalse(os.path.exists(os.path.join(folder, "status")))
                    self.pane.send("q", literal=True)
                self.assertEqual(self.finish(folder), 0)

    def test_version_is_said_without_waiting_for_a_key(self):
        self.place_target()
        self.pane.run(noted_run(self.dir, SHELL_COMMAND + " --version", settle=UNDER_WINE))
        self.assertEqual(self.finish(), 0)
        # The terminal's screen may show the output a moment after the notes.
        self.pane.wait_for(lambda screen: f"korvfix {VERSION}" in screen, "the version", timeout=10)
        self.assertEqual(sorted(os.listdir(self.dir)), ["after", "before", "korvane.exe", "status"])

    def test_backup_present_is_reported_in_color(self):
        self.place_target()
        with open(self.path("korvane.exe.old"), "wb") as f:
            f.write(b"older")
        self.start()
        rows = self.pane.rows()
        failed = self.find_row(rows, row("no backup"))
        self.assertEqual(self.colors(failed, 0, 26), {(CYAN, BLACK_BG)})
        self.find_row(rows, row("no backup advice"))
        self.pane.send("Enter")
        self.assertEqual(self.finish(), 2)
        with open(self.path("korvane.exe.old"), "rb") as f:
            self.assertEqual(f.read(), b"older")

    def test_a_restore_is_reported_in_color_and_waits_for_a_key(self):
        self.place_target()
        os.rename(self.path("korvane.exe"), self.path("korvane.exe.old"))
        self.place_target(SIZE - 1)
        self.start(arguments=" --restore")
        restored = self.find_row(self.pane.rows(), row("restored"))
        self.assertEqual(self.colors(restored, 0, 1), {(DARK_GREY, BLACK_BG)})
        self.assertEqual(self.colors(restored, 2, 9), {(CYAN, BLACK_BG)})
        self.assertEqual(self.colors(restored, 11, 11), {(LIGHT_CYAN, BLACK_BG)})
        self.assertTrue(self.still_waiting(), "the restore did not wait for a key")
        self.pane.send("Enter")
        self.assertEqual(self.finish(), 0)
        self.assertNotIn("korvane.exe.old", os.listdir(self.dir))
        self.assertEqual(os.path.getsize(self.path("korvane.exe")), SIZE)

    def test_a_short_pane_shows_the_last_rows_of_the_run_in_their_colors(self):
        """The run laid out 40 columns wide in a pane tall enough to hold it
        is the transcript; in a pane of eight rows, started at the bottom,
        the window scrolls at every row and must show the transcript's last
        eight rows, colours included."""
        def waiting_screen(height, before):
            pane = Pane(40, height)
            self.addCleanup(pane.close)
            folder = tempfile.mkdtemp(prefix="korvfix-tty-", dir=self.dir)
            with open(os.path.join(folder, "korvane.exe"), "wb") as f:
                f.write(bytes(SIZE))
            # The line the shell runs is kept short: Wine's console takes
            # the terminal's top-left corner for its own first cell.
            with open(os.path.join(folder, "run"), "w") as f:
                f.write(noted_run(folder, SHELL_COMMAND, settle=UNDER_WINE) + "\n")
            pane.run(f"{before}; sh {shlex.quote(folder)}/run")
            # The prompt's line end may still be scrolling it up a row.
            pane.wait_for(lambda s: PROMPT in s.split("\n")[:height - 1], "the key prompt")
            rows = [[(c.char, c.fg, c.bg) for c in cells] for cells in pane.rows()]
            pane.send("Enter")
            self.assertEqual(self.finish(folder), 0)
            return rows

        tall = waiting_screen(30, "clear")
        texts = ["".join(c for c, _, _ in row).rstrip() for row in tall]
        transcript = tall[:texts.index(PROMPT) + 2]
        self.assertEqual(texts[0], BANNER[:40].rstrip(), "the banner wrapped at 40 columns")
        self.assertEqual(len(transcript), 13)
        short = waiting_screen(8, "clear; seq 1 20")
        self.assertEqual(short, transcript[-8:])

    def test_ctrl_c_ends_the_wait_with_the_outcome(self):
        # A key here; under Wine a control event, whose halt keeps the status.
        self.place_target(SIZE + 1)
        self.start()
        self.pane.send("C-c")
        self.assertEqual(self.finish(), 4)
        with open(self.path("korvane.exe"), "rb") as f:
            self.assertEqual(len(f.read()), SIZE + 1)


class WindowsConsoleTest(TerminalTestCase):
    """The Windows program as a player runs it under Wine: in the console of
    one cmd, which the runs before and after it share."""

    def modes_around_a_run(self, program, at_the_prompt=None):
        """The console's modes as the probe reads them just before and just
        after a whole run of `program` (a Windows program and its arguments)
        in one cmd, with a key typed at its prompt, or `at_the_prompt` done
        there (given the program's file name). The programs are copied into
        the scratch folder, so that cmd's line holds no path."""
        probe = os.environ.get("KORVFIX_PROBE", "")
        self.assertTrue(os.path.isfile(probe), f"needs the Windows build's probe; got {probe!r}")
        for exe in (probe, program[0]):
            shutil.copy(exe, self.dir)
        self.place_target()
        run = " ".join([os.path.basename(program[0]), *program[1:]])
        line = f"{os.path.basename(probe)} before modes & {run} & {os.path.basename(probe)} after modes"
        self.pane.run(f"cd {shlex.quote(self.dir)} && {shlex.quote(WRAPPER)} cmd /c "
                      f"{shlex.quote(line)}; echo $? > status.part && mv status.part status")
        try:
            self.pane.wait_for(lambda s: PROMPT in s, "the key prompt")
        except AssertionError as missing:
            # Where cmd ended without a word, its status is all there is.
            status = self.path("status")
            ended = open(status).read().strip() if os.path.exists(status) else "none yet"
            raise AssertionError(f"{missing}\nthe line's status: {ended}") from None
        if at_the_prompt:
            at_the_prompt(os.path.basename(program[0]))
        else:
            self.pane.send("x", literal=True)
        wait_for_file(self.path("status"), seen=self.pane.seen)
        with open(self.path("before")) as before, open(self.path("after")) as after:
            return before.read().strip(), after.read().strip()

    def test_the_console_is_left_in_the_modes_it_was_found_in(self):
        before, after = self.modes_around_a_run([BIN])
        self.assertNotEqual(before, "in=0x0 out=0x0", "the console had no modes to keep")
        self.assertEqual(after, before)

    def test_without_the_modes_put_back_the_test_would_say_so(self):
        """The control: the program with its put-back taken out leaves cmd's
        console in mode 0, its line ends shown as boxes."""
        before, after = self.modes_around_a_run(forced("natural", "without-modes-put-back"))
        self.assertEqual(after, "in=0x0 out=0x0")
        self.assertNotEqual(after, before)

    def break_the_program(self, name):
        """SIGINT to the Windows program `name` alone, which Wine makes a
        Ctrl+C event of: typed in the pane, it would reach cmd too, which
        then runs nothing after it. Only the pane's session is looked in:
        other tiers run programs of that name beside this one."""
        session = self.pane.shell_pid()

        def running():
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    if os.getsid(int(pid)) != session:
                        continue
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        first = f.read().split(b"\0")[0].decode(errors="replace")
                except OSError:
                    continue
                if re.split(r"[\\/]", first)[-1].lower() == name.lower():
                    yield int(pid)
        pid = next(running(), None)
        self.assertIsNotNone(pid, f"no process runs {name}: {self.pane.seen()}")
        os.kill(pid, signal.SIGINT)

    def test_a_break_at_the_prompt_ends_the_wait_and_puts_the_modes_back(self):
        """A Ctrl+C event at the prompt: the break ends the key wait, and
        the run ends in order, the console's modes put back."""
        before, after = self.modes_around_a_run([BIN], at_the_prompt=self.break_the_program)
        self.assertEqual(after, before)

    def test_with_a_key_wait_deaf_to_breaks_the_break_test_would_say_so(self):
        """The control: a key wait that does not watch for a halt keeps the
        run waiting until the break's last resort ends it, which leaves the
        console in the program's modes."""
        before, after = self.modes_around_a_run(forced("natural", "key-wait-deaf-to-breaks"),
                                                at_the_prompt=self.break_the_program)
        self.assertNotEqual(after, before)


class NativeTerminalTest(TerminalTestCase):
    """What the Linux and macOS program does in a terminal that Wine's console
    does its own way (e2e_wine shows how)."""

    def test_a_terminal_without_the_glyphs_shows_readable_stand_ins(self):
        pane = Pane(env={"LANG": "C"})
        self.addCleanup(pane.close)
        self.place_target()
        self.start(pane=pane)
        # ■ reads as # where the locale's set has no such glyph.
        self.find_row(pane.rows(), "#" + BANNER[1:])
        pane.send("x", literal=True)
        self.assertEqual(self.finish(), 0)

    def test_output_at_the_bottom_scrolls_the_top_rows_into_history(self):
        self.place_target(SIZE - 1)
        self.pane.run("clear; for i in $(seq 1 40); do echo line$i; done")
        self.pane.wait_for(lambda s: "line40" in s, "the filler lines")
        self.start()
        screen = self.pane.lines()
        self.assertEqual(len(screen), self.pane.height)
        self.assertEqual(screen[-1], "", "cursor row after the prompt")
        self.assertEqual(screen[-2], PROMPT)
        # The size check's advice, then the line with the size found and the
        # way out, the blank line and the prompt.
        self.assertEqual(screen[-7], row("wrong size advice").split("\r\n")[-1])
        self.assertEqual(screen[-4], wrong_size_way_out(SIZE - 1).decode().split("\r\n")[-1]
                         .rstrip("\n\r"))
        history = self.pane.history()
        self.assertIn("line1\n", history, "scrolled rows lost instead of kept in the history")
        self.pane.send("x", literal=True)
        self.assertEqual(self.finish(), 4)

    def test_started_in_the_background_it_stops_before_touching_anything(self):
        self.place_target()
        self.pane.run(f"cd {shlex.quote(self.dir)}; {SHELL_COMMAND} &")
        # The shell tells of a stopped job when it next shows its prompt.
        deadline = time.monotonic() + 60
        while "Stopped" not in self.pane.screen():
            if time.monotonic() > deadline:
                self.fail(f"the job did not stop:\n{self.pane.screen()}")
            self.pane.send("Enter")
            time.sleep(0.3)
        self.assertEqual(sorted(os.listdir(self.dir)), ["korvane.exe"])
        self.pane.run("fg")
        self.pane.wait_for(lambda s: PROMPT in s, "the key prompt")
        self.pane.send("x", literal=True)
        self.assertEqual(self.last_status(), 0)

    def test_stopped_while_waiting_it_shows_its_prompt_again_after_fg(self):
        """The shell's lines come below the program's text meanwhile; after
        `fg` the prompt is the last line again, whatever sizes the window had
        between, one key ends the run, and the settings are as they were."""
        for sizes in ([], [(60, 12)], [(60, 12), (100, 30)]):
            with self.subTest(resized_to=sizes):
                pane = Pane()
                self.addCleanup(pane.close)
                folder = tempfile.mkdtemp(prefix="korvfix-tty-", dir=self.dir)
                self.place_target(folder=folder)
                # A command of its own: the shell goes on with a list whose job stops.
                pane.run(f"cd {shlex.quote(folder)}; stty -g > before; "
                         f"{noting_pid(SHELL_COMMAND)}")
                pane.wait_for(lambda s: PROMPT in s, "the key prompt")
                korvfix = await_program(lambda: noted_pid(folder), BIN, pane.seen)
                os.kill(korvfix, signal.SIGTSTP)
                pane.wait_for(lambda s: "Stopped" in s, "the job to stop")
                for columns, rows in sizes:
                    pane.tmux("resize-window", "-t", "t", "-x", str(columns), "-y", str(rows))
                pane.run("fg")
                pane.wait_for(lambda s: [line for line in s.splitlines() if line.strip()][-1:] ==
                              [PROMPT] and "fg" in s, "the prompt shown again below fg")
                pane.send("x", literal=True)  # no Enter: the terminal must be raw again
                pane.run("echo $? > status.part && mv status.part status; "
                         "stty -g > after.part && mv after.part after")
                wait_for_file(os.path.join(folder, "after"), seen=pane.seen)
                with open(os.path.join(folder, "status")) as f:
                    self.assertEqual(int(f.read()), 0)
                with open(os.path.join(folder, "before")) as f, \
                        open(os.path.join(folder, "after")) as g:
                    self.assertEqual(f.read(), g.read(), "terminal settings changed")

    def test_after_a_shrink_and_a_grow_the_shell_goes_on_below_the_output(self):
        self.place_target()
        self.start()
        self.pane.tmux("resize-window", "-t", "t", "-x", "60", "-y", "12")
        time.sleep(0.5)
        self.pane.tmux("resize-window", "-t", "t", "-x", "100", "-y", "30")
        time.sleep(0.5)
        self.pane.send("x", literal=True)
        self.assertEqual(self.finish(), 0)
        self.wait_for_the_shell_below_the_prompt()

    def test_hangup_during_the_wait_restores_the_terminal(self):
        self.place_target()
        self.start()
        os.kill(self.korvfix_pid, signal.SIGHUP)
        self.assertEqual(self.finish(), 0, "the patch was complete before the hangup")
        with open(self.path("korvane.exe"), "rb") as f:
            self.assertEqual(f.read()[252715], 0x0D)


if __name__ == "__main__":
    unittest.main()
