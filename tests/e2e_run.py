"""End-to-end runs of the built korvfix in scratch folders, without a terminal."""

import os
import subprocess
import tempfile
import unittest

from case_bound import BoundedCase, bound
from korvfix_files import (ALREADY_PATCHED, BACKUP_MADE, END, NO_BACKUP, NOTHING_TO_RESTORE, PATCHED,
                           RESTORED, SIZE, START, WRONG_SIZE, other_case_way_out, original,
                           patched, wrong_size_way_out)
from programs import COMMAND, UNDER_WINE, VERSION, plain, way_out


def _close_standard_output():
    os.close(1)


class RunTest(BoundedCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="korvfix-e2e-")
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    @staticmethod
    def known(data):
        """What a file holds, in a word, for a failure's message."""
        return {original(): "the original", patched(original()): "the patched file"}.get(
            data, f"{len(data)} other bytes")

    def run_without_output(self, arguments, stdout):
        """A run whose standard output cannot be written: `stdout` names the
        file it goes to (/dev/full), or is None for a closed one."""
        out = open(stdout, "wb") if stdout else None
        try:
            return subprocess.run(
                COMMAND + arguments, cwd=self.dir, stdin=subprocess.DEVNULL,
                stdout=out if out else subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60,
                start_new_session=True, preexec_fn=None if out else _close_standard_output)
        finally:
            if out:
                out.close()

    def run_korvfix(self, *arguments):
        # No terminal and no standard input, as under CI or cron.
        return subprocess.run(COMMAND + list(arguments), cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                              start_new_session=True)

    def test_success_then_a_second_run_finds_the_patch_and_keeps_the_original(self):
        """A second run, and one after the player deleted the backup, as the
        old screen told them: neither backs up the patched file, which the
        restore would take for the original."""
        self.write("korvane.exe", original())
        first = self.run_korvfix()
        self.assertEqual(first.stdout, plain(START + BACKUP_MADE + PATCHED + END))
        self.assertEqual(first.stderr, b"")
        self.assertEqual(first.returncode, 0)
        self.assertEqual(self.read("korvane.exe"), patched(original()))
        self.assertEqual(self.read("korvane.exe.old"), original())

        second = self.run_korvfix()
        self.assertEqual(second.stdout,
                         plain(START + ALREADY_PATCHED + way_out("keep the original") + END))
        self.assertEqual(second.returncode, 13)
        self.assertEqual(sorted(os.listdir(self.dir)), ["korvane.exe", "korvane.exe.old"])
        self.assertEqual(self.read("korvane.exe"), patched(original()))
        self.assertEqual(self.read("korvane.exe.old"), original())

        os.unlink(self.path("korvane.exe.old"))
        third = self.run_korvfix()
        self.assertEqual(third.stdout,
                         plain(START + ALREADY_PATCHED + way_out("no original here") + END))
        self.assertEqual(third.returncode, 13)
        self.assertEqual(os.listdir(self.dir), ["korvane.exe"], "a patched copy was made")

    def test_restore_puts_the_original_back_alone_then_finds_nothing_to_do(self):
        """After a patch, --restore leaves the original alone in the folder,
        with the times the backup kept; a second one changes nothing; the
        patch then runs from the start."""
        self.write("korvane.exe", original())
        os.utime(self.path("korvane.exe"), (1_000_000_000, 1_234_567_890))
        self.assertEqual(self.run_korvfix().returncode, 0)
        backup_time = os.stat(self.path("korvane.exe.old")).st_mtime_ns

        restore = self.run_korvfix("--restore")
        self.assertEqual(restore.stdout, plain(START + RESTORED + END))
        self.assertEqual((restore.returncode, restore.stderr), (0, b""))
        self.assertEqual(os.listdir(self.dir), ["korvane.exe"])
        self.assertTrue(self.read("korvane.exe") == original(), "the original is not back")
        self.assertEqual(os.stat(self.path("korvane.exe")).st_mtime_ns, backup_time)

        again = self.run_korvfix("--restore")
        self.assertEqual(again.stdout, plain(START + NOTHING_TO_RESTORE + END))
        self.assertEqual(again.returncode, 7)
        self.assertEqual(os.listdir(self.dir), ["korvane.exe"])
        self.assertTrue(self.read("korvane.exe") == original())

        patch = self.run_korvfix("dropped.exe")
        self.assertEqual(patch.stdout, plain(START + BACKUP_MADE + PATCHED + END))
        self.assertEqual(patch.returncode, 0)
        self.assertTrue(self.read("korvane.exe") == patched(original()))

    @bound(80)
    def test_each_argument_does_what_it_says_and_a_mistyped_switch_nothing(self):
        """Each spelling of each switch, the mistyped ones, paths and several
        at once, each in a folder holding the original alone: what the run
        did (on Linux, and on Windows, where switches are matched in any case
        and /? and its kin ask for help) and what it left there."""
        usage = b"Usage: korvfix ["
        cases = [
            # arguments, on Linux, on Windows
            ([], "patch", "patch"),
            (["--help"], "help", "help"),
            (["--version"], "version", "version"),
            (["--restore"], "restore", "restore"),
            (["/?"], "refused", "help"),
            (["/h"], "refused", "help"),
            (["-?"], "refused", "help"),
            (["/help"], "refused", "help"),
            (["--HELP"], "refused", "help"),
            (["/restore"], "refused", "restore"),
            (["/RESTORE"], "refused", "restore"),
            (["--RESTORE"], "refused", "restore"),
            (["-restore"], "refused", "refused"),
            (["--res"], "refused", "refused"),
            (["--restore=yes"], "refused", "refused"),
            (["-v"], "refused", "refused"),
            (["korvane.exe"], "patch", "patch"),
            (["C:\\Games\\korvane.exe"], "patch", "patch"),
            (["dropped.exe", "--version"], "version", "version"),
            (["--help", "--restore"], "help", "help"),
            (["--restore", "--bogus"], "refused", "refused"),
            # The "--" a word processor or a forum makes a dash of.
            (["\u2014restore"], "refused", "refused"),
            (["\u2013restore"], "refused", "refused"),
            (["\u2010\u2010restore"], "refused", "refused"),
            (["\u2212\u2212restore"], "refused", "refused"),
            (["\u2014help"], "refused", "refused"),
            # Windows players' other marks before a switch, and a path.
            (["\\restore"], "patch", "refused"),
            (["//restore"], "patch", "refused"),
            (["\\games\\korvane.exe"], "patch", "patch"),
        ]
        for arguments, on_linux, on_windows in cases:
            outcome = on_windows if UNDER_WINE else on_linux
            with self.subTest(arguments=arguments, outcome=outcome):
                self.tearDown()
                self.setUp()
                self.write("korvane.exe", original())
                result = self.run_korvfix(*arguments)
                folder = sorted(os.listdir(self.dir))
                if outcome == "patch":
                    self.assertEqual(result.stdout, plain(START + BACKUP_MADE + PATCHED + END))
                    self.assertEqual(result.returncode, 0)
                    self.assertEqual(folder, ["korvane.exe", "korvane.exe.old"])
                    self.assertEqual(self.read("korvane.exe"), patched(original()))
                    continue
                if outcome == "help":
                    self.assertTrue(result.stdout.startswith(usage), result.stdout)
                elif outcome == "version":
                    self.assertEqual(result.stdout, f"korvfix {VERSION}\n".encode())
                elif outcome == "restore":
                    self.assertEqual(result.stdout, plain(START + NOTHING_TO_RESTORE + END))
                else:
                    self.assertEqual(result.stdout, b"")
                    refused = next(a for a in arguments if a not in ("--restore", "--help",
                                                                     "--version", "dropped.exe"))
                    said = result.stderr.decode().splitlines()
                    self.assertEqual(len(said), 1, said)
                    self.assertRegex(said[0], r"^korvfix: \S+ is no switch of korvfix; nothing "
                                     r"was done \(see korvfix --help\)$")
                    if refused.isascii():
                        # A backslash is shown as the byte it is.
                        self.assertEqual(said[0].split()[1], refused.replace("\\", "\\x5C"))
                self.assertEqual(result.returncode, {"help": 0, "version": 0, "restore": 7,
                                                     "refused": 12}[outcome])
                if outcome != "refused":
                    self.assertEqual(result.stderr, b"")
                self.assertEqual(folder, ["korvane.exe"])
                self.assertEqual(self.read("korvane.exe"), original())

    def test_a_help_or_version_that_cannot_be_written_says_so(self):
        """Standard output on a full disk, or closed: one line on standard
        error and status 1, as for any internal error."""
        for argument, what in (("--help", "the usage text"), ("--version", "the version")):
            for name, stdout in (("a full disk", "/dev/full"), ("closed", None)):
                with self.subTest(argument=argument, stdout=name):
                    result = self.run_without_output([argument], stdout)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr.decode().splitlines(),
                                     [f"korvfix: {what} could not be written to standard output"])

    def test_a_run_whose_output_cannot_be_written_still_tells_its_outcome(self):
        """Standard output on a full disk, or closed: the run's messages are
        lost, but its work is what it would be, and its status says what it
        did: the patch made (0), the restore made (0), no target (2)."""
        cases = [("a patch run", [], lambda: self.write("korvane.exe", original()), 0,
                  {"korvane.exe": patched(original()), "korvane.exe.old": original()}),
                 ("a restore", ["--restore"], lambda: (
                     self.write("korvane.exe", patched(original())),
                     self.write("korvane.exe.old", original())), 0,
                  {"korvane.exe": original()}),
                 ("no target", [], lambda: None, 2, {})]
        for name, arguments, prepare, status, after in cases:
            for output, stdout in (("a full disk", "/dev/full"), ("closed", None)):
                with self.subTest(name, output=output):
                    for entry in os.listdir(self.dir):
                        os.unlink(self.path(entry))
                    prepare()
                    result = self.run_without_output(arguments, stdout)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertEqual({n: self.known(self.read(n)) for n in os.listdir(self.dir)},
                                     {n: self.known(data) for n, data in after.items()})

    def test_failures_change_nothing_and_say_why(self):
        cases = [
            # name, prepare, expected output, exit status
            ("no target", lambda: None, START + NO_BACKUP + way_out("no target") + END, 2),
            ("backup present", lambda: (self.write("korvane.exe", original()),
                                        self.write("korvane.exe.old", b"older")),
             START + NO_BACKUP + way_out("backup of another file") + END, 2),
            ("one byte short", lambda: self.write("korvane.exe", original(SIZE - 1)),
             START + BACKUP_MADE + WRONG_SIZE + wrong_size_way_out(SIZE - 1) + END, 4),
            ("target is a folder", lambda: os.mkdir(self.path("korvane.exe")),
             START + NO_BACKUP + way_out("target not a file") + END, 2),
            # Wine shows no dangling link at all.
            ("target is a dangling link", lambda: os.symlink("gone", self.path("korvane.exe")),
             START + NO_BACKUP + way_out("no target" if UNDER_WINE else "target not a file") +
             END, 2),
            # A folder copied from a CD keeps its capitals: the Windows
            # program finds the file, the native one names it.
            ("target in capitals", lambda: self.write("KORVANE.EXE", original()),
             START + (BACKUP_MADE + PATCHED if UNDER_WINE else
                      NO_BACKUP + other_case_way_out("KORVANE.EXE")) + END,
             0 if UNDER_WINE else 2),
        ]
        for name, prepare, output, status in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                prepare()
                before = sorted(os.listdir(self.dir))
                contents = {n: self.read(n) for n in before if os.path.isfile(self.path(n))}
                result = self.run_korvfix()
                self.assertEqual(result.stdout, plain(output))
                self.assertEqual(result.returncode, status)
                after = sorted(os.listdir(self.dir))
                if status == 4:
                    self.assertEqual(after, before + ["korvane.exe.old"])
                    self.assertEqual(self.read("korvane.exe.old"), contents["korvane.exe"])
                elif status == 0:
                    # Wine finds KORVANE.EXE, and makes its backup under the
                    # name asked for.
                    self.assertEqual(after, sorted(before + ["korvane.exe.old"]))
                    self.assertEqual(self.read("KORVANE.EXE"), patched(original()))
                    self.assertEqual(self.read("korvane.exe.old"), original())
                    continue
                else:
                    self.assertEqual(after, before)
                for n, data in contents.items():
                    self.assertEqual(self.read(n), data, n)


if __name__ == "__main__":
    unittest.main()
