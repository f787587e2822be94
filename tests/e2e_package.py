"""The release packages in dist/, as a user gets them: the Debian package
installed into a scratch root and used there, the tarball with the same
files, and the Windows zip with the 32-bit console program."""

import gzip
import os
import re
import subprocess
import tarfile
import tempfile
import time
import unittest
import zipfile

import pefile

from case_bound import BoundedCase
import wine_gate
from korvfix_files import BACKUP_MADE, END, PATCHED, SIZE, START, as_plain_text, original, patched

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
DIST = os.path.join(ROOT, "dist")
# Where scripts/package built the packages' programs.
BUILD_ROOT = os.environ.get("KORVFIX_BUILD_ROOT") or os.path.join(ROOT, "build")
VERSION = os.environ.get("KORVFIX_VERSION", "")
# The one time that enters the packages: the last commit's.
EPOCH = int(os.environ.get("SOURCE_DATE_EPOCH") or -1)
ARCHITECTURE = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                              text=True).stdout.strip()
MACHINE = os.uname().machine
DEB = os.path.join(DIST, f"korvfix_{VERSION}_{ARCHITECTURE}.deb")
TARBALL = os.path.join(DIST, f"korvfix-{VERSION}-linux-{MACHINE}.tar.gz")
ZIP = os.path.join(DIST, f"korvfix-{VERSION}-win32.zip")
FILES = ["usr/bin/korvfix", "usr/share/doc/korvfix/README.md",
         "usr/share/doc/korvfix/changelog.gz", "usr/share/doc/korvfix/copyright",
         "usr/share/man/man1/korvfix.1.gz"]


class PackageTest(BoundedCase):
    @classmethod
    def setUpClass(cls):
        if not VERSION:
            raise AssertionError("KORVFIX_VERSION must give the version the packages carry")
        if EPOCH < 0:
            raise AssertionError("SOURCE_DATE_EPOCH must give the time the packages carry")
        for artifact in (DEB, TARBALL, ZIP):
            if not os.path.isfile(artifact):
                raise AssertionError(f"{artifact} is missing: run scripts/package first")

    def scratch(self):
        folder = tempfile.TemporaryDirectory(prefix="korvfix-package-")
        self.addCleanup(folder.cleanup)
        return folder.name

    def installed(self):
        """The Debian package unpacked into a scratch root, as dpkg would."""
        root = self.scratch()
        subprocess.run(["dpkg-deb", "-x", DEB, root], check=True)
        return root

    def test_the_debian_package_installs_a_program_that_works(self):
        root = self.installed()
        program = os.path.join(root, "usr/bin/korvfix")
        version = subprocess.run([program, "--version"], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=60)
        self.assertEqual((version.returncode, version.stdout),
                         (0, f"korvfix {VERSION}\n".encode()))

        folder = self.scratch()
        with open(os.path.join(folder, "korvane.exe"), "wb") as f:
            f.write(original())
        run = subprocess.run([program], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=60, start_new_session=True,
                             env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stdout, as_plain_text(START + BACKUP_MADE + PATCHED + END, windows=False,
                                                   waits=False))
        with open(os.path.join(folder, "korvane.exe"), "rb") as f:
            self.assertTrue(f.read() == patched(original()))
        self.assertEqual(os.path.getsize(os.path.join(folder, "korvane.exe.old")), SIZE)

    def test_the_debian_package_says_what_it_is_and_needs(self):
        def field(name):
            return subprocess.run(["dpkg-deb", "-f", DEB, name], capture_output=True, text=True,
                                  check=True).stdout.strip()
        self.assertEqual(field("Package"), "korvfix")
        self.assertEqual(field("Version"), VERSION)
        self.assertIn("libc6", field("Depends"), "Depends computed from the program's libraries")
        self.assertTrue(field("Maintainer").startswith("The korvfix project <"))
        self.assertIn("korvane.exe", field("Description"))
        listed = subprocess.run(["dpkg-deb", "-c", DEB], capture_output=True, text=True,
                                check=True).stdout
        files = sorted(line.split()[-1].lstrip("./") for line in listed.splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, sorted(FILES))

    def test_the_package_texts_name_the_switches_the_program_answers(self):
        """The description and the changelog, as a user reads them before and
        after installing, name every switch of the installed program's
        --help, and say the rest of the arguments are not all ignored."""
        root = self.installed()
        help_text = subprocess.run([os.path.join(root, "usr/bin/korvfix"), "--help"],
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                   timeout=60, check=True).stdout
        usage = help_text.splitlines()[0]
        switches = usage[usage.index("[") + 1:usage.index("]")].split(" | ")
        self.assertEqual(switches, ["--help", "--version", "--restore"])
        description = subprocess.run(["dpkg-deb", "-f", DEB, "Description"], capture_output=True,
                                     text=True, check=True).stdout
        with gzip.open(os.path.join(root, "usr/share/doc/korvfix/changelog.gz"), "rt") as f:
            changelog = f.read()
        for switch in switches:
            self.assertIn(switch, description)
            self.assertIn(switch, changelog)
        self.assertIn("refused", description)

    def test_lintian_finds_no_error(self):
        checked = subprocess.run(["lintian", "--no-tag-display-limit", DEB], capture_output=True,
                                 text=True, timeout=600)
        errors = [line for line in checked.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], checked.stdout)

    def test_the_manual_page_has_no_warnings(self):
        root = self.installed()
        with gzip.open(os.path.join(root, "usr/share/man/man1/korvfix.1.gz"), "rb") as f:
            page = f.read()
        with open(os.path.join(ROOT, "packaging/korvfix.1"), "rb") as f:
            self.assertEqual(page, f.read())
        checked = subprocess.run(["groff", "-man", "-ww", "-z"], input=page, capture_output=True)
        self.assertEqual((checked.returncode, checked.stderr), (0, b""))
        for section in (b"NAME", b"SYNOPSIS", b"DESCRIPTION", b'"EXIT STATUS"', b"FILES",
                        b"EXAMPLES", b"NOTES"):
            self.assertIn(b".SH " + section + b"\n", page)

    def test_the_installed_program_is_hardened(self):
        """As Debian hardens its own packages: PIE, stack protector, fortified
        functions, read-only relocations bound at once. The program's code is
        built with control-flow protection (each function starts at a landing
        pad), but Debian 12's C start files carry no IBT or SHSTK note, so no
        program linked there carries one and the check leaves that out.
        Fortification is judged where it is asked for, in the build: the
        program may call no function whose bounds the compiler cannot prove
        (none since its reports stopped formatting with snprintf), and then
        hardening-check, which counts the checked calls, finds none."""
        program = os.path.join(self.installed(), "usr/bin/korvfix")
        checked = subprocess.run(["hardening-check", "--nocfprotection", "--nofortify", program],
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        with open(os.path.join(BUILD_ROOT, "native", "build.ninja")) as f:
            rules = f.read()
        compiles = re.findall(r"^build CMakeFiles/korvfix_core\.dir/src/\S+\.o: [^\n]*\n"
                              r"((?:  [^\n]*\n)*)", rules, re.M)
        self.assertTrue(compiles, "no compile of the program's code in the package's build")
        for variables in compiles:
            self.assertIn("-D_FORTIFY_SOURCE=2", variables)
        if MACHINE == "x86_64":
            code = subprocess.run(["objdump", "-d", "--no-show-raw-insn", program],
                                  capture_output=True, text=True, check=True).stdout
            # Built without the protection, it has the start files' two.
            self.assertGreater(code.count("endbr64"), 100, "no landing pads in its code")

    def test_the_checksums_name_every_package(self):
        with open(os.path.join(DIST, "SHA256SUMS")) as f:
            named = sorted(line.split()[1].lstrip("*") for line in f)
        self.assertEqual(named, sorted(os.path.basename(p) for p in (DEB, TARBALL, ZIP)))
        checked = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=DIST,
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        # A player who downloaded the zip alone, with the README's command.
        folder = self.scratch()
        for name in ("SHA256SUMS", os.path.basename(ZIP)):
            with open(os.path.join(DIST, name), "rb") as f, open(os.path.join(folder, name),
                                                                 "wb") as g:
                g.write(f.read())
        alone = subprocess.run(["sha256sum", "--check", "--ignore-missing", "SHA256SUMS"],
                               cwd=folder, capture_output=True, text=True)
        self.assertEqual((alone.returncode, alone.stdout.strip()),
                         (0, f"{os.path.basename(ZIP)}: OK"), alone.stderr)

    def test_archives_are_stamped_with_the_commits_time_in_name_order(self):
        with tarfile.open(TARBALL) as tar:
            members = tar.getmembers()
        self.assertEqual([m.name for m in members], sorted(m.name for m in members))
        self.assertEqual({(m.mtime, m.uid, m.gid, m.uname, m.gname) for m in members},
                         {(EPOCH, 0, 0, "root", "root")})
        with open(TARBALL, "rb") as f:
            header = f.read(10)
        self.assertEqual((header[3], int.from_bytes(header[4:8], "little")), (0, 0),
                         "the gzip stream carries a name or a time")
        with zipfile.ZipFile(ZIP) as archive:
            infos = archive.infolist()
        self.assertEqual([i.filename for i in infos], sorted(i.filename for i in infos))
        # A zip keeps times to two seconds.
        self.assertEqual({i.date_time for i in infos}, {time.gmtime(EPOCH - EPOCH % 2)[:6]})

    def test_the_readme_for_those_who_install_it_ships_in_each_package(self):
        """The README is the users' text; what people who work on the code
        need stays in docs/, which no package carries."""
        with open(os.path.join(ROOT, "README.md"), "rb") as f:
            readme = f.read()
        for heading in (b"## Install", b"## Running it", b"### Exit status", b"## When it fails"):
            self.assertIn(heading, readme)
        for developers in (b"## Threads and locks", b"## Layout", b"| promise |"):
            self.assertNotIn(developers, readme)
        with open(os.path.join(self.installed(), "usr/share/doc/korvfix/README.md"), "rb") as f:
            self.assertEqual(f.read(), readme)
        with zipfile.ZipFile(ZIP) as archive:
            self.assertEqual(archive.read("README.txt"), readme.replace(b"\n", b"\r\n"))

    def test_the_tarball_holds_the_same_files(self):
        """In one folder named as the tarball is, as the README says."""
        with tarfile.open(TARBALL) as tar:
            members = [member.name for member in tar.getmembers() if member.isfile()]
        folder = f"korvfix-{VERSION}-linux-{MACHINE}"
        self.assertEqual({name.split("/", 1)[0] for name in members}, {folder})
        self.assertEqual(sorted(name.split("/", 1)[1] for name in members), sorted(FILES))

    def test_the_zip_holds_the_32_bit_console_program_and_a_readme(self):
        folder = self.scratch()
        with zipfile.ZipFile(ZIP) as archive:
            self.assertEqual(sorted(archive.namelist()), ["README.txt", "korvfix.exe"])
            archive.extractall(folder)
        exe = pefile.PE(os.path.join(folder, "korvfix.exe"))
        self.assertEqual(exe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertEqual(exe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"])
        strings = {k.decode(): v.decode() for info in exe.FileInfo[0]
                   if info.Key == b"StringFileInfo"
                   for table in info.StringTable for k, v in table.entries.items()}
        self.assertEqual(strings["ProductVersion"], VERSION)
        flags = exe.OPTIONAL_HEADER.DllCharacteristics
        for wanted in ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE",
                       "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"):
            self.assertTrue(flags & pefile.DLL_CHARACTERISTICS[wanted], wanted)
        # Stripping stamps the header, with the commit's time.
        self.assertEqual(exe.FILE_HEADER.TimeDateStamp, EPOCH)
        with open(os.path.join(folder, "README.txt"), "rb") as f:
            readme = f.read()
        self.assertIn(b"\r\n", readme)
        self.assertNotIn(b"\n", readme.replace(b"\r\n", b""), "a bare line feed Notepad would join")

    def test_the_zipped_program_runs_under_wines_32_bit_side(self):
        reason = wine_gate.why_it_cannot_run(wine_gate.LOADERS["32"])
        if reason:
            self.skipTest(f"this host cannot run 32-bit Windows programs: {reason}")
        folder = self.scratch()
        with zipfile.ZipFile(ZIP) as archive:
            archive.extract("korvfix.exe", folder)
        version = subprocess.run([os.path.join(ROOT, "scripts/wine"),
                                  os.path.join(folder, "korvfix.exe"), "--version"],
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertEqual(version.stdout.replace(b"\r\n", b"\n"), f"korvfix {VERSION}\n".encode())


if __name__ == "__main__":
    unittest.main()
