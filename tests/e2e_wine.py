"""Where the Windows build behaves differently under Wine than on Windows,
these tests show that Wine itself does it: a minimal program makes the same
calls korvfix makes, checks each result, and logs what Wine answers."""

import os
import re
import shlex
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from case_bound import BoundedCase
from pane import Pane, row_text
from processes import await_held, await_program, child_pids, held_in_a_call_on, wait_for_file

from korvfix_files import BACKUP, BACKUP_MADE, END, PATCHED, SIZE, START, TARGET
from programs import BIN, COMMAND, WRAPPER, plain

PROBE = os.environ.get("KORVFIX_PROBE", "")
ADDR_NO_RANDOMIZE = 0x0040000  # a process's personality flag: no address randomization
LOG = "probe.log"


def processes():
    """Each process we may look at: its id, its program, its environment,
    and the files its descriptors stand for, by descriptor."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0].decode(errors="replace")
            with open(f"/proc/{pid}/environ", "rb") as f:
                environment = f.read().split(b"\0")
            descriptors = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue  # gone meanwhile, or not ours to see
        yield int(pid), program, environment, dict(open_files(pid, descriptors))


def open_files(pid, descriptors):
    """(descriptor, the file it stands for) of those of `descriptors` still
    open. A descriptor closed meanwhile is left out, not the process: Wine's
    server, busy with the other tiers' programs, opens and closes files all
    the time, and could be missed so."""
    for fd in descriptors:
        try:
            yield int(fd), os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue


def in_the_tests_prefix(environment):
    """Whether a process's environment names the prefix scripts/wine runs
    the tests' programs in."""
    prefix = os.path.realpath(os.environ.get(
        "WINEPREFIX", os.path.join(os.path.dirname(WRAPPER), "..", "build", "wineprefix")))
    return f"WINEPREFIX={prefix}".encode() in environment


def wine_server_pid():
    """The process id of the Wine server of the tests' prefix."""
    for pid, program, environment, _ in processes():
        if os.path.basename(program).startswith("wineserver") and \
                in_the_tests_prefix(environment):
            return pid
    raise AssertionError("no Wine server runs for the tests' prefix")


class WineClaimsTest(BoundedCase):
    @classmethod
    def setUpClass(cls):
        if not WRAPPER or not os.path.isfile(PROBE):
            raise AssertionError(f"needs the Windows build's probe and scripts/wine; got {PROBE!r}")

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="korvfix-wine-")
        self.addCleanup(folder.cleanup)
        self.dir = folder.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_probe(self, *question, strace=()):
        """The probe asked `question` and run to its end, under strace with
        the options `strace` where they are given."""
        under = ["--under", "strace", *strace, "--"] if strace else []
        return subprocess.run([WRAPPER, *under, PROBE, LOG, *question], cwd=self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def probe_command(self, *question):
        return " ".join(shlex.quote(a) for a in [WRAPPER, PROBE, LOG, *question])

    def log(self):
        with open(self.path(LOG)) as f:
            return f.read().splitlines()

    def wait_for_log(self, line, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.path(LOG)) and line in self.log():
                return
            time.sleep(0.05)
        logged = self.log() if os.path.exists(self.path(LOG)) else "nothing"
        self.fail(f"the probe never logged {line!r}; it logged: {logged}")

    def pane(self, width=40, height=8):
        pane = Pane(width, height)
        self.addCleanup(pane.close)
        pane.run(f"cd {shlex.quote(self.dir)}")
        return pane

    def run_below_row_three(self, pane, *question):
        """Runs the probe with the cursor below the third row: Wine paints the
        first rows where the cursor is and the third at the terminal's third
        row, so a probe started higher paints over its own rows."""
        pane.run("echo; echo")
        self.run_in_pane(pane, *question)

    def run_in_pane(self, pane, *question):
        # The status is renamed into place, so it is never read half written.
        # The line typed is kept short, whatever the paths: a long one would
        # scroll the pane before the probe starts. Read by the shell itself, so
        # the probe is still its child.
        with open(self.path("run"), "w") as f:
            f.write(f"{self.probe_command(*question)}; echo $? > status.part && mv status.part status\n")
        pane.run(". ./run")

    def keys_made_of(self, *reads, count=None):
        """The key-down records Wine makes of what a terminal sends, each
        piece in a read of its own; `count` of them (one a piece by default)."""
        pane = self.pane()
        self.run_in_pane(pane, "keys", str(count or len(reads)))
        self.wait_for_log("ready")
        for piece in reads:
            pane.send(piece, literal=True)
            time.sleep(0.3)
        self.assertEqual(self.wait_for_status(), 0)
        return [line for line in self.log() if line.startswith("key ")]

    def wait_for_status(self):
        wait_for_file(self.path("status"))
        with open(self.path("status")) as f:
            return int(f.read())

    def test_a_scroll_to_above_the_buffer_is_refused_and_its_equivalent_is_not(self):
        """korvfix scrolls the window up a row by moving the window to one row
        above itself, clipped to the window, as Windows allows. Wine refuses
        that; the same scroll made as rows 1 to the bottom onto row 0 works.
        Wine repaints the terminal for it, so what leaves the top, of the
        program's rows or of the shell's, does not reach the terminal's
        history."""
        pane = self.pane()
        pane.run("echo shown-before")
        pane.wait_for(lambda s: "shown-before\n" in s, "the shell's line")
        self.run_in_pane(pane, "scroll")
        self.wait_for_log("waiting")
        log = self.log()
        self.assertEqual(log[0], "buffer 40 x 8")
        rows = [f"row {y}: row{y}" for y in range(8)]
        refused = log.index("window to one row above, clipped to the window: FALSE, error 87")
        self.assertEqual(log[refused + 1:refused + 9], rows, "the refused scroll changed rows")
        taken = log.index("rows below the top onto the top, no clip: TRUE, error 0")
        self.assertEqual(log[taken + 1:taken + 9],
                         [f"row {y}: row{y + 1}" for y in range(7)] + ["row 7: "])
        screen = pane.wait_for(lambda s: s.startswith("row1\n"), "the scrolled rows")
        self.assertEqual(screen.split("\n")[:8], [f"row{y}" for y in range(1, 8)] + [""])
        history = pane.history()
        self.assertNotIn("row0", history)
        self.assertNotIn("shown-before", history)
        pane.send("q", literal=True)
        self.assertEqual(self.wait_for_status(), 0)

    def test_a_program_started_below_the_top_row_has_its_rows_painted_over_others(self):
        """Wine's console takes the terminal's top-left corner for its own
        first cell: a program started below the top row has its rows painted
        at the terminal's rows of the same number, over the shell's lines and
        mangled where a row is painted in two pieces, though the console's
        own rows, read back, are right. Started at the top, every row is
        where the console has it, which is why the terminal tier starts the
        Windows program there."""
        rows = [f"row{y}++++" for y in range(12)]
        for place, before in (("at the top", "clear"), ("below the top", "echo one; echo two")):
            with self.subTest(place):
                pane = self.pane(width=40, height=20)
                with open(self.path("run"), "w") as f:
                    f.write(f"{before}; {self.probe_command('pieces', str(len(rows)))}; "
                            "echo $? > status.part && mv status.part status\n")
                pane.run(". ./run")
                self.wait_for_log("waiting")
                self.assertEqual(self.log()[:len(rows)],
                                 [f"row {y}: {text}" for y, text in enumerate(rows)])
                screen = pane.wait_for(lambda s: "row11++++" in s, "the probe's rows")
                if place == "at the top":
                    self.assertEqual(screen.split("\n")[:len(rows)], rows)
                else:
                    self.assertNotIn("\n".join(rows), screen)
                pane.send("q", literal=True)
                self.assertEqual(self.wait_for_status(), 0)
                os.unlink(self.path("status"))

    def test_black_is_left_to_the_terminals_default_background(self):
        """Cells painted with an explicit black background come out on the
        terminal's default background, and light grey on black in its default
        colours; other colours are kept."""
        pane = self.pane()
        self.run_below_row_three(pane, "colors")
        self.wait_for_log("waiting")
        pane.wait_for(lambda s: "white on blue" in s, "the painted rows")
        rows = pane.rows()

        def colors(label):
            # Wine may paint a row over the end of the shell's command line.
            cells = next((r for r in rows if row_text(r).startswith(label)), None)
            self.assertIsNotNone(cells, f"no row {label!r} on the screen:\n{pane.screen()}")
            return {(c.fg, c.bg) for c in cells[:len(label)]}

        self.assertEqual(colors("grey on black"), {(None, None)})
        self.assertEqual(colors("yellow on black"), {(93, None)})
        self.assertEqual(colors("white on blue"), {(97, 44)})
        pane.send("q", literal=True)
        self.assertEqual(self.wait_for_status(), 0)

    def test_a_console_process_of_wines_owns_the_terminal(self):
        """The terminal is driven by a console process of Wine's own beside
        the program; it is that process that puts the terminal's settings
        back when it ends, which may be a moment after the program has
        ended and the shell has gone on."""
        pane = self.pane()
        self.run_below_row_three(pane, "colors")
        self.wait_for_log("waiting")
        terminal = pane.tmux("display-message", "-t", "t", "-p", "#{pane_tty}").strip()
        holders = [program.lower() for _, program, _, files in processes()
                   if terminal in files.values()]
        self.assertTrue(any(c.endswith("console_probe.exe") for c in holders), holders)
        self.assertTrue(any(c.endswith("conhost.exe") for c in holders), holders)
        pane.send("q", literal=True)
        self.assertEqual(self.wait_for_status(), 0)

    def test_ctrl_c_is_a_control_event_even_in_input_mode_0(self):
        """On Windows, input mode 0 makes Ctrl+C a key; Wine takes the mode
        (the call succeeds and reads back 0) and still raises the event."""
        pane = self.pane()
        self.run_in_pane(pane, "events")
        self.wait_for_log("ready")
        pane.send("a", literal=True)
        self.wait_for_log("key vk 0x41 char 0x61 state 0")
        pane.send("C-c")
        self.wait_for_log("control event 0")
        pane.send("Enter")
        self.assertEqual(self.wait_for_status(), 0)
        log = self.log()
        self.assertIn("SetConsoleMode(0): TRUE, error 0", log)
        self.assertIn("input mode after 0", log)
        self.assertEqual([line for line in log if line.startswith("key vk 0x43")], [],
                         "Ctrl+C also came as a key")

    def test_posix_signals_reach_it_as_wine_decides(self):
        """SIGHUP and SIGTERM end a Windows program under Wine before any
        control handler runs, with a terminal or without one; so does
        SIGQUIT, and with status 0, as if it had ended well; SIGINT becomes a
        Ctrl+C event."""
        pane = self.pane()
        self.run_in_pane(pane, "events")
        self.wait_for_log("ready")
        for pid in child_pids(pane.shell_pid()):
            os.kill(pid, signal.SIGHUP)
        self.assertEqual(self.wait_for_status(), 128 + signal.SIGHUP)
        self.assertEqual([line for line in self.log() if "control event" in line], [])

        for sig, event, status in ((signal.SIGHUP, None, -signal.SIGHUP),
                                   (signal.SIGTERM, None, -signal.SIGTERM),
                                   (signal.SIGQUIT, None, 0),
                                   (signal.SIGINT, "control event 0", None)):
            with self.subTest("without a terminal", signal=sig.name):
                os.unlink(self.path(LOG))
                process = subprocess.Popen([WRAPPER, PROBE, LOG, "wait", "30000"], cwd=self.dir,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, start_new_session=True)
                self.addCleanup(process.kill)
                self.wait_for_log("ready")
                process.send_signal(sig)
                if event is None:
                    self.assertEqual(process.wait(timeout=60), status)
                    self.assertEqual(self.log(), ["SetConsoleCtrlHandler: TRUE", "ready"])
                else:
                    self.wait_for_log(event)
                    process.kill()
                    process.wait(timeout=60)

    def test_a_ctrl_c_before_any_handler_ends_a_program_with_status_0(self):
        """A SIGINT that finds no control handler of the program's own, as
        in the first moments of every start, ends a Windows program under
        Wine at once and with status 0, the status of a program that ran
        well: here one that would have returned 7. So korvfix.exe sets its
        handler as its image loads, before its own start-up; the fault tier
        sends breaks all through those first moments."""
        process = subprocess.Popen([WRAPPER, PROBE, LOG, "unguarded", "30000"], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(process.kill)
        self.wait_for_log("ready")
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        self.assertEqual((process.returncode, out, err), (0, b"", b""))
        self.assertEqual(self.log(), ["ready"], "the probe went on after the Ctrl+C")

    def test_the_shared_page_taken_ends_a_start_with_status_1_and_nothing_said(self):
        """Wine maps the page every Windows program shares with the system
        at 0x7ffe0000. Its loader runs here without its preloader, and the
        kernel puts the loader's heap at a random offset past its image at
        0x7d000000: about one start in three thousand found that address
        taken and ended with status 1, saying nothing with Wine's errors off,
        as scripts/wine runs it. A library that takes the page first shows
        it every time; scripts/wine runs Wine without address randomization,
        so that the heap never moves there."""
        library = os.path.join(self.dir, "shared_page_taken.so")
        source = os.path.join(os.path.dirname(__file__), "wine", "shared_page_taken.c")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", library, source], check=True)
        # Loaded into Wine's loader alone: in the session's start, which
        # scripts/wine makes where none runs, it would end wineboot too.
        taken = [WRAPPER, "--under", "env", f"LD_PRELOAD={library}", "--", BIN, "--version"]
        for errors, said in (("-all", b""), ("err+all", b"failed to map the shared user data")):
            with self.subTest(WINEDEBUG=errors):
                run = subprocess.run(taken, cwd=self.dir, env=dict(os.environ, WINEDEBUG=errors),
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual((run.returncode, run.stdout), (1, b""))
                if said:
                    self.assertIn(said, run.stderr)
                else:
                    self.assertEqual(run.stderr, b"")
        process = subprocess.Popen([WRAPPER, PROBE, LOG, "unguarded", "30000"], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.wait_for_log("ready")
        with open(f"/proc/{process.pid}/personality") as f:
            personality = int(f.read(), 16)
        self.assertTrue(personality & ADDR_NO_RANDOMIZE, f"personality {personality:#x}")

    def test_ctrl_break_cannot_be_raised(self):
        """Wine's console raises a Ctrl+C event for a program that asks, but
        refuses Ctrl+Break (error 6): the break korvfix's handler takes for
        Ctrl+Break on Windows is tested under Wine through Ctrl+C, which
        reaches the same handler."""
        pane = self.pane()
        self.run_in_pane(pane, "breaks")
        self.assertEqual(self.wait_for_status(), 0)
        self.assertEqual(self.log(), [
            "GenerateConsoleCtrlEvent(1): FALSE, error 6",
            "GenerateConsoleCtrlEvent(0): TRUE, error 0",
            "control event 0",
            "done",
        ])

    def test_the_ctrl_c_event_waits_for_the_programs_own_thread(self):
        """Wine makes the Ctrl+C event of SIGINT on a thread of the program:
        while the program's one thread is held in a call (strace holds its
        read, as a hung drive would), the event waits with it, and comes
        once the call returns. On Windows the console starts a thread of its
        own for it, and korvfix's last resort ends a run stuck so."""
        with open(self.path("file"), "wb") as f:
            f.write(b"bytes")
        file = os.path.realpath(self.path("file"))
        process = subprocess.Popen(
            [WRAPPER, "--under", "strace", "-qq", "-o", "/dev/null", "-P", file, "-e", "trace=read",
             "-e", "inject=read:delay_enter=3000000:when=1", "--", PROBE, LOG, "read", "file"],
            cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(process.kill)
        self.wait_for_log("reading")
        probe = await_program(lambda: child_pids(process.pid), PROBE)
        await_held(probe, file)
        with open(f"/proc/{probe}/status") as f:
            threads = int(next(l for l in f if l.startswith("Threads:")).split()[1])
        self.assertEqual(threads, 1, "the probe has threads beside the held one")
        os.kill(probe, signal.SIGINT)
        # Far longer than the event takes where a thread is free to make it.
        time.sleep(1)
        self.assertTrue(held_in_a_call_on(probe, file), "the read was let go too early")
        self.assertEqual(self.log(), ["reading"], "the event came while the read was held")
        self.assertEqual(process.wait(timeout=60), 0)
        # Once the read is back, the event and the read's end race each other.
        log = self.log()
        self.assertEqual((log[0], sorted(log[1:3]), log[3:]),
                         ("reading", ["ReadFile: TRUE", "control event 0"], ["done"]))

    def test_durability_flags_reach_the_disk_as_plain_calls(self):
        """The calls korvfix makes to keep the backup and the patch, traced
        in the program and in Wine's server, which opens and renames files
        for it: FlushFileBuffers becomes an fsync, but FILE_FLAG_WRITE_THROUGH
        an open without O_DSYNC, and MOVEFILE_WRITE_THROUGH a rename that
        nothing syncs. Under Wine a power cut can so lose a backup's name
        after it was made, or a patch after "success!"."""
        calls = "trace=openat,open,rename,renameat,renameat2,fsync,fdatasync,syncfs,sync"
        # The session's server, which the first run starts and keeps.
        self.assertEqual(self.run_probe("exists", "nothing").returncode, 0)
        server = wine_server_pid()
        watcher = subprocess.Popen(["strace", "-f", "-ttt", "-p", str(server), "-o",
                                    self.path("server.log"), "-e", calls],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(watcher.kill)
        self.assertIn("attached", watcher.stderr.readline())
        done = self.run_probe("durable", "written", "moved",
                              strace=["-f", "-ttt", "-qq", "-o", self.path("program.log"),
                                      "-e", calls])
        watcher.send_signal(signal.SIGINT)
        watcher.communicate(timeout=60)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(self.log(), ["CreateFileA FILE_FLAG_WRITE_THROUGH: TRUE", "WriteFile: TRUE",
                                      "FlushFileBuffers: TRUE",
                                      "MoveFileExA MOVEFILE_WRITE_THROUGH: TRUE"])
        traced = []
        for log in ("server.log", "program.log"):
            with open(self.path(log)) as f:
                for line in f:
                    _, time_stamp, call = line.split(None, 2)
                    traced.append((float(time_stamp), call))
        traced.sort()
        made = [call for _, call in traced if "/written" in call and "O_CREAT" in call]
        self.assertEqual(len(made), 1, traced)
        self.assertNotRegex(made[0], r"O_DSYNC|O_SYNC")
        self.assertTrue(any(call.startswith("fsync(") for _, call in traced), "the flush is gone")
        renamed = [at for at, call in traced
                   if call.startswith("rename") and "/written" in call and "/moved" in call]
        self.assertEqual(len(renamed), 1, traced)
        synced_after = [call for at, call in traced
                        if at > renamed[0] and re.match(r"(fsync|fdatasync|syncfs|sync)\(", call)]
        self.assertEqual(synced_after, [])

    def test_copyfile_takes_a_read_error_for_the_end_of_the_file(self):
        """Wine's CopyFile stops at a read that fails, and reports success:
        the copy is what was read before. korvfix copies with its own reads,
        and takes such a copy for the failure it is."""
        with open(self.path("source"), "wb") as f:
            f.write(bytes(SIZE))
        source = os.path.realpath(self.path("source"))
        done = self.run_probe("copy", "source", "copy",
                              strace=["-qq", "-o", "/dev/null", "-P", source, "-e", "trace=read",
                                      "-e", "inject=read:error=EIO:when=2"])
        self.assertEqual(done.returncode, 0)
        self.assertEqual(self.log(), ["CopyFileA: TRUE, error 0"])
        self.assertEqual(os.path.getsize(self.path("copy")), 64 * 1024)

    def test_a_dangling_link_is_invisible_to_the_existence_checks(self):
        """Wine's GetFileAttributesA and FindFirstFileA do not see a link
        that points nowhere, though CreateFileA refuses to create a file over
        it; so the backup's move, which only finds out whether the name is
        free, replaces such a link at korvane.exe.old (not what it points at)."""
        os.symlink("nowhere", self.path("link"))
        done = self.run_probe("exists", "link")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(self.log(), ["GetFileAttributesA: none, error 2",
                                      "FindFirstFileA: none, error 18",
                                      "CreateFileA CREATE_NEW: failed, error 80"])

        with open(self.path(TARGET), "wb") as f:
            f.write(bytes(SIZE))
        os.symlink("elsewhere", self.path(BACKUP))
        run = subprocess.run(COMMAND, cwd=self.dir, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stdout, plain(START + BACKUP_MADE + PATCHED + END))
        self.assertTrue(stat.S_ISREG(os.lstat(self.path(BACKUP)).st_mode))
        self.assertFalse(os.path.lexists(self.path("elsewhere")))

    def test_a_link_to_a_file_is_seen_as_the_file(self):
        """Wine shows a symbolic link to a file as the file itself: no
        reparse point, the file's attributes, also when it is opened without
        following links. So korvfix, which leaves links alone when it clears
        what a killed run left, cannot tell one named as its temporary copy
        from such a copy under Wine, and removes the link (never what it
        points at). Only the path Wine resolves the name to tells: the
        file's own name, where a plain file's is its own; by that the
        restore refuses a link as the target or the backup."""
        with open(self.path("file"), "wb") as f:
            f.write(b"bytes")
        os.symlink("file", self.path("link"))
        done = self.run_probe("exists", "link")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(self.log(), ["GetFileAttributesA: 0x20",
                                      "FindFirstFileA: link 0x20",
                                      "CreateFileA CREATE_NEW: failed, error 80"])
        for name, resolved in (("link", "file"), ("file", "file")):
            self.assertEqual(self.run_probe("resolves", name).returncode, 0)
            self.assertEqual(self.log(), ["opened without following: 0x20",
                                          f"resolved to: {resolved}"])

    def test_a_copy_gets_wines_default_permissions(self):
        """Windows files have no permission bits, so a copy made under Wine
        has the mode Wine gives every new file, not its source's."""
        with open(self.path("source"), "wb") as f:
            f.write(b"bytes")
        os.chmod(self.path("source"), 0o640)
        umask = os.umask(0)
        os.umask(umask)
        done = self.run_probe("copy", "source", "copy")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(self.log(), ["CopyFileA: TRUE, error 0"])
        self.assertEqual(stat.S_IMODE(os.stat(self.path("copy")).st_mode), 0o666 & ~umask)

    def test_characters_beyond_ascii_come_with_no_virtual_key_code(self):
        """Wine gives a character that no key of its key map types the
        virtual-key code 0, with the character in the console's code page;
        no row of korvfix's key map has that code, so they do not end the
        wait there. An emoji comes as two halves of a surrogate pair."""
        self.assertEqual(self.keys_made_of("é", "ß", "\U0001F600", count=4), [
            "key vk 0 char 0x82 state 0",
            "key vk 0 char 0xe1 state 0",
            "key vk 0 char 0x3f state 0",
            "key vk 0 char 0x3f state 0",
        ])

    def test_no_process_of_the_session_holds_a_programs_standard_files(self):
        """The first program of a Wine session starts the session's services
        with its own standard files, which they keep until the session ends,
        so whoever reads that program's output waits for the whole session.
        scripts/wine starts the session itself, with none of ours."""
        done = subprocess.run(COMMAND, cwd=self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        services = [[files.get(fd) for fd in (0, 1, 2)]
                    for _, program, environment, files in processes()
                    if program.lower().endswith("system32\\services.exe")
                    and in_the_tests_prefix(environment)]
        self.assertEqual(services, [["/dev/null"] * 3])

    def test_keys_are_parsed_from_each_read_as_wine_sees_them(self):
        """Wine's console turns terminal bytes into key records itself: an
        Esc followed by more bytes in the same read is Alt with the next key,
        so a terminal's focus report comes as Alt+[ then Shift+I; an Esc alone
        in its read is the Esc key."""
        self.assertEqual(self.keys_made_of("\x1b[I", "\x1bx", "\x1b", count=7), [
            "key vk 0x12 char 0 state 0x2",  # Alt
            "key vk 0xdb char 0x5b state 0x2",  # Alt+[
            "key vk 0x10 char 0 state 0x10",  # Shift
            "key vk 0x49 char 0x49 state 0x10",  # Shift+I
            "key vk 0x12 char 0 state 0x2",  # Alt
            "key vk 0x58 char 0x78 state 0x2",  # Alt+X
            "key vk 0x1b char 0 state 0",  # Esc
        ])


if __name__ == "__main__":
    unittest.main()
