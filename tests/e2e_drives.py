"""The whole patch on the drives games live on: FAT32, exFAT and NTFS images
mounted through FUSE, as Linux mounts a Windows drive. Linux only, as root.

Run as a script: where this machine has no FUSE or no loop devices it says so
in one line and exits 77, which CTest reports as skipped."""

import os
import shutil
import subprocess
import sys
import unittest

from case_bound import bound
from fault_case import FaultTestCase
from fault_checks import Tally
from korvfix_files import (ALREADY_PATCHED, BACKUP, BACKUP_MADE, END, PATCHED, START, TARGET,
                           original)
from korvfix_files import patched
from mounts import run_tool, scratch_of_this_run, why_fuse_or_loop_devices_are_missing
from programs import plain, way_out

SKIPPED = 77
ORIGINAL = original()


class Drive:
    """A 64 MiB image formatted as `kind` and mounted through FUSE; each
    driver is the one a Linux user has for such a drive."""

    def __init__(self, kind, folder):
        self.kind = kind
        self.image = os.path.join(folder, kind + ".img")
        self.mount = os.path.join(folder, kind)
        self.loop = None
        os.mkdir(self.mount)
        with open(self.image, "wb") as f:
            f.truncate(64 * 1024 * 1024)
        if kind == "FAT32":
            run_tool(["mkfs.vfat", "-F", "32", self.image])
            run_tool(["fusefat", "-o", "rw+", self.image, self.mount])
        elif kind == "exFAT":
            run_tool(["mkfs.exfat", self.image])
            # The FUSE driver of exFAT mounts block devices only.
            self.loop = run_tool(["losetup", "--find", "--show", self.image])
            run_tool(["mount.exfat-fuse", self.loop, self.mount])
        else:
            run_tool(["mkntfs", "--force", "--quick", "--quiet", self.image])
            run_tool(["ntfs-3g", self.image, self.mount])

    def unmount(self):
        subprocess.run(["umount", self.mount], capture_output=True)
        if self.loop:
            subprocess.run(["losetup", "--detach", self.loop], capture_output=True)


class DriveTest(FaultTestCase):
    keeps_modes = False  # none of these drives keeps permission bits
    drives = []

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise RuntimeError("needs root: mounting images and loop devices is root's")
        cls.folder = scratch_of_this_run("korvfix-drives-")
        try:
            for kind in ("FAT32", "exFAT", "NTFS"):
                cls.drives.append(Drive(kind, cls.folder))
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for drive in cls.drives:
            drive.unmount()
        cls.drives.clear()
        shutil.rmtree(cls.folder)

    def on(self, drive):
        """Scratch folders are made on `drive` from now on in this test."""
        self.scratch_parent = drive.mount

    def test_each_drive_backs_up_and_patches_and_then_refuses(self):
        tally = Tally(self)
        for drive in self.drives:
            with tally.subtest(drive.kind):
                self.on(drive)
                s = self.scratch()
                s.place_target()
                first = self.run_korvfix(s.dir)
                self.assertEqual(first.stdout, plain(START + BACKUP_MADE + PATCHED + END))
                self.assertEqual(first.returncode, 0)
                self.assertEqual(self.assert_sound(s)[0], "patched")
                with open(s.path(TARGET), "rb") as f:
                    self.assertTrue(f.read() == patched(ORIGINAL), "more than the patch changed")
                self.assertEqual(sorted(os.listdir(s.dir)), [TARGET, BACKUP])

                second = self.run_korvfix(s.dir)
                self.assertEqual(second.stdout,
                                 plain(START + ALREADY_PATCHED + way_out("keep the original") + END))
                self.assertEqual(second.returncode, 13)
                self.assertEqual(self.assert_sound(s)[0], "patched")
        tally.note("FAT32, exFAT and NTFS through FUSE",
                   "backed up and patched, a second run finds the patch")

    def test_runs_at_once_on_each_drive_make_one_backup(self):
        tally = Tally(self)
        for drive in self.drives:
            with tally.subtest(drive.kind):
                self.on(drive)
                self.assert_runs_at_once_make_one_backup(self.scratch())
        tally.note("8 runs at once on each of FAT32, exFAT and NTFS", "one backup, one patch")

    def test_a_break_while_the_backup_name_is_claimed_removes_the_claim(self):
        """Hold the open that claims the name on its way out and send SIGTERM
        meanwhile: the copy is not put in place, and the halt removes the
        claim and the temporary copy."""
        self.require_tracing()
        self.on(self.drives[0])
        s = self.scratch()
        s.place_target()
        claims = self.opens_of_a_run(s, f'"{BACKUP}", O_WRONLY|O_CREAT|O_EXCL')
        self.assertEqual(len(claims), 1, "expected the one open that claims the name")
        _, status = self.break_while_an_open_is_held(s, claims[0], "delay_exit")
        self.assertEqual(status, 6)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertEqual(os.listdir(s.dir), [TARGET])

    @bound(300)
    def test_killed_at_every_system_call_on_fat32_the_files_stay_sound(self):
        self.on(self.drives[0])
        self.kill_at_every_system_call(claim_allowed=True, where=" on FAT32")

    @bound(90)
    def test_the_kills_on_fat32_catch_a_copy_left_behind(self):
        """FAT32 has no files without a name: what a kill leaves there, the
        next run must clear, and the tier must see a program that does not."""
        self.on(self.drives[0])
        self.assert_kills_catch_a_copy_left_behind(["natural", "without-clearing"], " on FAT32",
                                                   claim_allowed=True)


if __name__ == "__main__":
    reason = why_fuse_or_loop_devices_are_missing()
    if reason:
        print(f"SKIPPED: {reason}", flush=True)
        sys.exit(SKIPPED)
    unittest.main()
