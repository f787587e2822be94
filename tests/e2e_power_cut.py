"""A power cut at any moment loses nothing, and "success!" is a promise.

A run is recorded on a disk of our own (power_cut/recording_disk.py: a FUSE
file under a loop device, which logs every block write and every flush the
file system sends), then replayed: at every point the disk may have stopped,
the disk is built as it could have kept the writes, mounted (its journal
recovers) and looked at. Before a flush the disk may have kept any of the
writes since the last one, in any order: every prefix of them is checked,
and a seeded sample of other subsets.

A state is sound when a user can recover from it: the target is the
original, the original with the first entry written, or fully patched;
whenever it is not the original, the backup is there and whole; the backup
is whole (the target's bytes and permissions, and its time but where the
name is claimed first), absent, or (only where the name is claimed first)
empty; and nothing else is in the folder. Where the copy has no name until
it is whole (ext4, xfs and btrfs, as the program makes it there), nothing
else may be there at all once the file system has recovered; where it has
a temporary name (the FUSE drives, and the ways forced as on file systems
without unnamed files), a hidden temporary copy may be, and the next run,
made on the recovered state, must clear it. Once the run has said
"success!", the log is marked: every state that holds all the writes up to
the last flush before that mark must show the target fully patched beside a
whole backup.

Needs root, /dev/fuse and loop devices; where the machine has none of them
the tier says so in one line and is skipped."""

import json
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from case_bound import BoundedCase, bound
from fault_checks import (SEED, TARGET_MODE, Tally, is_temporary, note, place_target, restore_state,
                          what_is_wrong)
from korvfix_files import BACKUP, TARGET, original, patched
from mounts import (clear_killed_runs, locked_scratch, loop_attached, loops_backed_under,
                    mounts_under, run_tool, scratch_of_this_run)
from mounts import why_fuse_or_loop_devices_are_missing
from programs import FORCED_BIN, PLAIN_BIN, SYSTEM_PYTHON

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "power_cut",
                      "recording_disk.py")

# Of the writes between two flushes, this many subsets besides the prefixes.
SAMPLES = 12


def why_it_cannot_run():
    if os.geteuid() != 0:
        return "needs root to mount file systems"
    return why_fuse_or_loop_devices_are_missing()


class FileSystem:
    """How to make and mount one kind of file system on a device, and the
    ways the backup is put in place on it: forced, or `natural`, the way
    the file system itself allows."""

    def __init__(self, name, make, size_mib, ways, driver=None, env=None):
        self.name, self.make, self.size_mib, self.ways = name, make, size_mib, ways
        # A FUSE driver, as a Linux user mounts a drive formatted for
        # Windows; None for the kernel's own.
        self.driver = driver
        self.env = env or {}
        # FUSE drivers of FAT and exFAT keep no permission bits.
        self.keeps_modes = driver is None

    def tools(self):
        return [self.make[0]] + ([self.driver[0]] if self.driver else [])

    def missing(self):
        return [tool for tool in self.tools() if shutil.which(tool) is None]

    def mount_command(self, device, mountpoint):
        return (self.driver or ["mount"]) + [device, mountpoint]

    def copies_unnamed(self, way):
        # The kernel's own file systems have files without a name, and the
        # program uses them unless a way is forced.
        return way == "natural" and self.driver is None

    def claim_allowed(self, way):
        # Neither hard links nor a rename that refuses to replace: the name
        # is claimed first.
        return way == "claim" or (way == "natural" and self.driver is not None)


# The way the file system itself allows, and those forced as on file
# systems without files that have no name.
KERNEL_WAYS = ("natural", "link", "rename", "claim")
FILE_SYSTEMS = [
    FileSystem("ext4", ["mkfs.ext4", "-q", "-F"], 32, KERNEL_WAYS),
    # Below 300 MB only as the file system's own test suite asks for it.
    FileSystem("xfs", ["mkfs.xfs", "-q", "-f"], 128, KERNEL_WAYS,
               env={"TEST_DIR": "/tmp", "TEST_DEV": "/dev/null", "QA_CHECK_FS": "xfs"}),
    FileSystem("btrfs", ["mkfs.btrfs", "-q", "-f"], 128, KERNEL_WAYS),
    # The FUSE drivers of drives formatted for Windows, where the claim way
    # is the one really used.
    FileSystem("exFAT", ["mkfs.exfat"], 32, ("natural",), driver=["mount.exfat-fuse"]),
    FileSystem("FAT32", ["mkfs.vfat", "-F", "32"], 64, ("natural",),
               driver=["fusefat", "-o", "rw+"]),
]
BY_NAME = {fs.name: fs for fs in FILE_SYSTEMS}


# What this run mounts lies in this folder, which it holds locked.
PREFIX = "korvfix-power-"
scratch = None


def setUpModule():
    global scratch
    scratch = scratch_of_this_run(PREFIX)


def tearDownModule():
    shutil.rmtree(scratch, ignore_errors=True)


class RecordingDisk:
    """The disk server, mounted in a folder of its own inside `parent`."""

    def __init__(self, size_mib, parent):
        self.folder = tempfile.mkdtemp(prefix="disk-", dir=parent)
        self.mountpoint = os.path.join(self.folder, "disk")
        os.mkdir(self.mountpoint)
        # Its complaints go to a file: a pipe nobody reads would stop it.
        self.errors = os.path.join(self.folder, "errors")
        with open(self.errors, "wb") as errors:
            self.server = subprocess.Popen([SYSTEM_PYTHON, SERVER, self.mountpoint, str(size_mib)],
                                           stdout=subprocess.DEVNULL, stderr=errors)
        deadline = time.monotonic() + 60
        while not os.path.exists(os.path.join(self.mountpoint, "disk")):
            if self.server.poll() is not None:
                raise AssertionError(f"the disk server ended: {self.complaints()!r}")
            if time.monotonic() > deadline:
                raise AssertionError(f"the disk server did not start in 60 s: "
                                     f"{self.complaints()!r}")
            time.sleep(0.05)
        self.image = os.path.join(self.mountpoint, "disk")

    def complaints(self):
        with open(self.errors, "rb") as f:
            return f.read()

    def command(self, line):
        with open(os.path.join(self.mountpoint, "control"), "w") as f:
            f.write(line + "\n")

    def log(self):
        with open(os.path.join(self.mountpoint, "log")) as f:
            return [json.loads(line) for line in f]

    def close(self):
        subprocess.run(["umount", self.mountpoint], capture_output=True)
        try:
            self.server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        complaints = self.complaints()
        shutil.rmtree(self.folder, ignore_errors=True)
        if complaints:
            raise AssertionError(f"the disk server complained: {complaints[-2000:]!r}")


class Loop:
    """A loop device on a disk's image, its file system mounted, for a `with`."""

    def __init__(self, image, fs, mountpoint):
        self.image, self.fs, self.mountpoint = image, fs, mountpoint

    def __enter__(self):
        self.device = run_tool(["losetup", "--find", "--show", "--direct-io=on", self.image])
        return self

    def mount(self):
        return subprocess.run(self.fs.mount_command(self.device, self.mountpoint),
                              capture_output=True, timeout=120)

    def __exit__(self, *_):
        subprocess.run(["umount", self.mountpoint], capture_output=True)
        subprocess.run(["losetup", "--detach", self.device], capture_output=True)
        # A FUSE driver may still hold the device for a moment after the
        # unmount, and write to it: the next state must not get its writes.
        deadline = time.monotonic() + 60
        while loop_attached(self.device):
            if time.monotonic() > deadline:
                holders = subprocess.run(["fuser", "-v", self.device], capture_output=True,
                                         text=True)
                raise AssertionError(f"{self.device} still in use 60 s after its unmount: "
                                     f"{holders.stdout}{holders.stderr}")
            time.sleep(0.02)


def crash_states(log, rng):
    """Each set of writes the disk may hold after a power cut: every prefix
    of the log up to a flush; between two flushes, every prefix of the writes
    since the last one, and a sample of other subsets of them."""
    settled, segment, seen = [], [], set()

    def emit(chosen):
        key = frozenset(settled + chosen)
        if key not in seen:
            seen.add(key)
            yield sorted(key)

    def cut(segment):
        for n in range(len(segment) + 1):
            yield from emit(segment[:n])
        for _ in range(SAMPLES):
            yield from emit([i for i in segment if rng.random() < 0.5])

    for index, entry in enumerate(log):
        if entry[0] == "flush":
            yield from cut(segment)
            settled.extend(segment)
            segment = []
        elif entry[0] == "write":
            segment.append(index)
    yield from cut(segment)


def promised_writes(log):
    """The writes a disk must hold once the run has said "success!": all
    those before the last flush that came before it said so. None where no
    flush came before: then the file system promised nothing yet."""
    marks = [i for i, entry in enumerate(log) if entry[0] == "mark"]
    if len(marks) != 1:
        raise AssertionError(f"expected the one mark of the run's success, found {len(marks)}")
    flushes = [i for i, entry in enumerate(log[:marks[0]]) if entry[0] == "flush"]
    if not flushes:
        return None
    return {i for i, entry in enumerate(log[:flushes[-1]]) if entry[0] == "write"}


def judge(folder, fs, way, promised, next_run):
    """None for a state a user can recover from (and, where `promised`, one
    that keeps the run's word), or what is wrong with it. A temporary copy
    left where the program names its copy before it is whole must be cleared
    by `next_run`, a command made in `folder`."""
    others = sorted(set(os.listdir(folder)) - {TARGET, BACKUP})
    strays = [n for n in others if fs.copies_unnamed(way) or not is_temporary(n)]
    if strays:
        return f"something else in the folder: {strays}"
    if others:
        problem = judge_sound(folder, fs, way, promised)
        if problem:
            return problem
        subprocess.run(next_run, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120, start_new_session=True)
        left = sorted(set(os.listdir(folder)) - {TARGET, BACKUP})
        return f"the next run left {left}" if left else None
    return judge_sound(folder, fs, way, promised)


def judge_sound(folder, fs, way, promised):
    problem, state = what_is_wrong(folder, keeps_modes=fs.keeps_modes,
                                   claim_allowed=fs.claim_allowed(way))
    if problem is not None:
        return problem if state is None else f"{problem}; the target is {state}"
    if promised and state != "patched":
        return f"the run said success, but the target is {state}"
    return None


def judge_restore(folder, promised):
    """None for a state a restore may leave: the target present, and either
    the patched file beside a whole backup or the original alone; where
    `promised`, once it said "Restored", the original alone."""
    problem, state = restore_state(folder)
    if problem is not None:
        return problem
    if promised and state != "original alone":
        return f"the restore said Restored, but the folder holds the {state}"
    return None


class Replay:
    """What replaying one recorded run showed."""

    def __init__(self, log):
        self.log = log
        self.writes = sum(1 for entry in log if entry[0] == "write")
        self.flushes = sum(1 for entry in log if entry[0] == "flush")
        self.checked, self.promised, self.unsound = 0, 0, []

    def figures(self):
        return (f"{self.writes} writes, {self.flushes} flushes, {self.checked} states "
                f"({self.promised} after the run said so)")


class PowerCutCase(BoundedCase):
    """Runs recorded on a disk of their own and replayed at every point the
    disk may have stopped."""

    def setUp(self):
        self.rng = random.Random(SEED)
        self.mountpoint = tempfile.mkdtemp(prefix="fs-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.mountpoint, True)

    def record(self, disk, fs, command, restore=False):
        """The log of a run of `command` on a new file system of kind `fs`,
        marked where the run said "success!"; of a restore, in a folder that
        holds a patched target and its backup, where it said "Restored"."""
        disk.command("live")
        with Loop(disk.image, fs, self.mountpoint) as loop:
            run_tool(fs.make + [loop.device], env=dict(os.environ, **fs.env))
            mounted = loop.mount()
            self.assertEqual(mounted.returncode, 0, mounted.stderr)
            folder = os.path.join(self.mountpoint, "game")
            os.mkdir(folder)
            mode = TARGET_MODE if fs.keeps_modes else None
            names = [TARGET]
            if restore:
                place_target(folder, mode=mode)
                os.rename(os.path.join(folder, TARGET), os.path.join(folder, BACKUP))
                names.append(BACKUP)
                place_target(folder, data=patched(original()), mode=mode)
            else:
                place_target(folder, mode=mode)
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    os.fsync(f.fileno())
            os.sync()
            disk.command("record")
            output, status = self.run_and_mark(disk, command, folder,
                                               b"Restored" if restore else b"success")
            disk.command("stop")
        self.assertEqual(status, 0, f"the recorded run did not end well: {output!r}")
        return disk.log()

    def run_and_mark(self, disk, command, folder, said):
        """Runs `command` in `folder`; marks the log the moment its output
        says `said`. Its output and exit status."""
        process = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        output, marked = b"", False
        deadline = time.monotonic() + 120
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"the recorded run did not end in 120 s: {output!r}")
                if not select.select([process.stdout], [], [], left)[0]:
                    continue
                chunk = os.read(process.stdout.fileno(), 4096)
                if not chunk:
                    break
                output += chunk
                if not marked and said in output:
                    disk.command("mark")
                    marked = True
            return output, process.wait(timeout=60)
        finally:
            process.stdout.close()
            if process.poll() is None:
                process.kill()
                process.wait()

    def replay(self, disk, fs, log, way, command, restore=False):
        """Every crash state of the log of a run of `command`, each judged;
        of a restore, by what a restore must leave."""
        result = Replay(log)
        promised = promised_writes(log)
        if restore and promised is None:
            # "Restored" with nothing flushed before it: every state must
            # then be the restored one, the disk as it was before included.
            promised = set()
        for writes in crash_states(log, self.rng):
            disk.command("replay " + " ".join(map(str, writes)))
            held = promised is not None and promised <= set(writes)
            with Loop(disk.image, fs, self.mountpoint) as loop:
                mounted = loop.mount()
                if mounted.returncode != 0:
                    verdict = f"does not mount: {mounted.stderr.decode().strip()}"
                else:
                    folder = os.path.join(self.mountpoint, "game")
                    verdict = (judge_restore(folder, held) if restore else
                               judge(folder, fs, way, held, command))
            result.checked += 1
            result.promised += held
            if verdict:
                result.unsound.append((len(writes), verdict))
        return result

    def disk_for(self, fs):
        disk = RecordingDisk(fs.size_mib, scratch)
        self.addCleanup(disk.close)
        return disk


# Most of the tier's time: a test of its own (e2e_power_cut_runs), which runs
# beside the rest (e2e_power_cut).
class RunStatesTest(PowerCutCase):
    @bound(420)
    def test_every_crash_state_of_a_run_is_one_a_user_recovers_from(self):
        """On each file system whose tools are here, for each way of putting
        the backup in place it has."""
        tally = Tally(self)
        total, summary = 0, []
        for fs in FILE_SYSTEMS:
            if fs.missing():
                print(f"{fs.name}: left out, {' and '.join(fs.missing())} not installed",
                      flush=True)
                continue
            disk = self.disk_for(fs)
            for way in fs.ways:
                with tally.subtest(fs=fs.name, way=way):
                    command = [FORCED_BIN, way]
                    log = self.record(disk, fs, command)
                    if promised_writes(log) is None:
                        # The driver keeps everything in memory until it is
                        # unmounted: nothing the program does can reach the disk.
                        seen = Replay(log)
                        line = (f"{fs.name}: its driver passed no flush to the disk before the "
                                f"run said success ({seen.writes} writes, {seen.flushes} flushes "
                                f"in all); a power cut there loses what the driver holds "
                                f"whatever the program does, so none of its states is counted")
                        print(line, flush=True)
                        summary.append(f"{fs.name}: no flush reached the disk, nothing counted")
                        continue
                    result = self.replay(disk, fs, log, way, command)
                    self.assertGreater(result.promised, 0, "no state came after the success")
                    self.assertEqual(result.unsound, [], f"{fs.name}, {way}: unsound crash states")
                    total += result.checked
                    summary.append(f"{fs.name} {way}: {result.figures()}")
        tally.note(f"power cut at every point of a run ({SAMPLES} sampled subsets between "
                   f"flushes, KORVFIX_TEST_SEED={SEED})",
                   f"{total} crash states checked, all sound; " + "; ".join(summary))


class PowerCutTest(PowerCutCase):
    @bound(120)
    def test_the_replay_catches_each_durability_step_taken_out(self):
        """The program with one step taken out, where that step matters:
        some crash state must be found unsound, or this tier could not
        tell."""
        cases = [
            ("ext4", "link", "without-copy-flush"),
            ("ext4", "link", "without-folder-sync"),
            ("ext4", "link", "without-write-through"),
            ("exFAT", "natural", "claim-renamed-before-flush"),
            ("ext4", "natural", "without-unnamed-file"),
            ("exFAT", "natural", "without-clearing"),
        ]
        tally = Tally(self)
        found, disks = [], {}
        for name, way, weakened in cases:
            with tally.subtest(weakened, fs=name):
                fs = BY_NAME[name]
                if fs.missing():
                    self.fail(f"needs {' and '.join(fs.missing())} (scripts/deps installs them)")
                if name not in disks:
                    disks[name] = self.disk_for(fs)
                command = [FORCED_BIN, way, weakened]
                log = self.record(disks[name], fs, command)
                result = self.replay(disks[name], fs, log, way, command)
                self.assertNotEqual(result.unsound, [], f"{result.checked} states, none unsound")
                found.append(f"{weakened} on {name}: {len(result.unsound)} of {result.checked} "
                             f"unsound, such as {result.unsound[0][1]}")
        tally.note("power cut with a durability step taken out", "; ".join(found))

    # The file systems a restore is replayed on: those of Linux and the
    # exFAT drives; fusefat passes no flush at all (above).
    RESTORED_ON = ("ext4", "xfs", "btrfs", "exFAT")

    @bound(60)
    def test_every_crash_state_of_a_restore_is_one_whole_original(self):
        """A restore of the program as it ships, replayed at every point: the
        target is always there, with either the patched file beside a whole
        backup or the original alone; once it said "Restored", the
        original alone."""
        tally = Tally(self)
        total, summary = 0, []
        for name in self.RESTORED_ON:
            with tally.subtest(fs=name):
                fs = BY_NAME[name]
                if fs.missing():
                    self.fail(f"needs {' and '.join(fs.missing())} (scripts/deps installs them)")
                disk = self.disk_for(fs)
                command = [PLAIN_BIN, "--restore"]
                log = self.record(disk, fs, command, restore=True)
                result = self.replay(disk, fs, log, "natural", command, restore=True)
                self.assertGreater(result.promised, 0, "no state came after the restore")
                self.assertEqual(result.unsound, [], f"{name}: unsound crash states")
                total += result.checked
                summary.append(f"{name}: {result.figures()}")
        tally.note("power cut at every point of a restore",
                   f"{total} crash states checked, all sound; " + "; ".join(summary))

    def test_the_replay_of_a_restore_catches_its_folder_sync_taken_out(self):
        """The control: a restore that says "Restored" before its move is on
        the disk."""
        fs = BY_NAME["ext4"]
        if fs.missing():
            self.fail(f"needs {' and '.join(fs.missing())} (scripts/deps installs them)")
        disk = self.disk_for(fs)
        command = [FORCED_BIN, "natural", "without-folder-sync", "--restore"]
        log = self.record(disk, fs, command, restore=True)
        result = self.replay(disk, fs, log, "natural", command, restore=True)
        self.assertNotEqual(result.unsound, [], f"{result.checked} states, none unsound")
        note(f"power cut in a restore without its folder sync on ext4: {len(result.unsound)} of "
             f"{result.checked} unsound, such as {result.unsound[0][1]}")

    def test_what_a_killed_run_left_mounted_is_cleared_by_the_next(self):
        """A run killed with its disk and a file system on it mounted leaves
        a dead FUSE disk and a loop device; the next run clears them, and
        leaves a live run's folder alone."""
        folder = self.kill_a_run_with_its_disks_mounted()
        self.assertNotEqual(mounts_under(folder), [], "the killed run left nothing mounted")
        loops = loops_backed_under(folder)
        self.assertNotEqual(loops, [], "the killed run left no loop device")
        self.assertIn(folder, clear_killed_runs(PREFIX))
        self.assertEqual(mounts_under(folder), [])
        self.assertEqual([device for device in loops if loop_attached(device)], [])
        self.assertFalse(os.path.exists(folder))
        self.assertTrue(os.path.isdir(scratch), "this live run's folder was cleared")
        # The tool that refused every device after such a run.
        image = os.path.join(scratch, "after.img")
        with open(image, "wb") as f:
            f.truncate(BY_NAME["btrfs"].size_mib * 1024 * 1024)
        with tempfile.TemporaryDirectory(dir=scratch) as mountpoint:
            with Loop(image, BY_NAME["btrfs"], mountpoint) as loop:
                run_tool(BY_NAME["btrfs"].make + [loop.device])
        os.remove(image)
        note("a run killed with its disks mounted: its dead FUSE disk, its mounted file system "
             "and its loop device were cleared by the next run, which then formatted btrfs")

    def kill_a_run_with_its_disks_mounted(self):
        """The folder of a run killed, server and all, as it held an ext4
        file system mounted on its disk."""
        child = subprocess.Popen([sys.executable, "-c",
                                  "import e2e_power_cut as t; t.hold_a_mounted_disk()"],
                                 cwd=os.path.dirname(os.path.abspath(__file__)),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True)
        try:
            line, deadline = "", time.monotonic() + 120
            while not line.startswith("mounted in "):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([child.stdout], [], [], left)[0]:
                    raise AssertionError("the run to kill did not mount its disk in 120 s")
                line = child.stdout.readline().decode()
                if not line:
                    raise AssertionError(f"the run to kill ended: {child.stderr.read()!r}")
        finally:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            child.stdout.close()
            child.stderr.close()
        return line.removeprefix("mounted in ").rstrip("\n")


def hold_a_mounted_disk():
    """The run the clearing test kills: it mounts its disk and a file system
    on it, says in which folder, and waits."""
    folder = locked_scratch(PREFIX)
    fs = BY_NAME["ext4"]
    disk = RecordingDisk(fs.size_mib, folder)
    disk.command("live")
    loop = Loop(disk.image, fs, tempfile.mkdtemp(prefix="fs-", dir=folder)).__enter__()
    run_tool(fs.make + [loop.device])
    mounted = loop.mount()
    if mounted.returncode != 0:
        raise AssertionError(mounted.stderr)
    print(f"mounted in {folder}", flush=True)
    time.sleep(600)


if __name__ == "__main__":
    reason = why_it_cannot_run()
    if reason:
        print(f"SKIPPED: the power-cut tier: {reason}", flush=True)
        sys.exit(77)
    unittest.main()
