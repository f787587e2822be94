"""A power cut at any moment loses nothing.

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
empty; and nothing else in the folder changed but for a hidden temporary
copy.

Needs root, /dev/fuse and loop devices; where the machine has none of them
the tier says so in one line and is skipped."""

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from e2e_faults import SEED, TEMPORARY_PREFIX, note, place_target, what_is_wrong
from korvfix_files import BACKUP, TARGET
from mounts import why_fuse_or_loop_devices_are_missing
from programs import built

FORCED = built("KORVFIX_FORCED_BIN")
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "power_cut",
                      "recording_disk.py")
# The interpreter of Debian's packages, which has fusepy.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

WAYS = ("link", "rename", "claim")
# Of the writes between two flushes, this many subsets besides the prefixes.
SAMPLES = 12


def why_it_cannot_run():
    if os.geteuid() != 0:
        return "needs root to mount file systems"
    return why_fuse_or_loop_devices_are_missing()


class FileSystem:
    def __init__(self, name, make, size_mib, env=None):
        self.name, self.make, self.size_mib, self.env = name, make, size_mib, env or {}

    def installed(self):
        return shutil.which(self.make[0]) is not None


FILE_SYSTEMS = [
    FileSystem("ext4", ["mkfs.ext4", "-q", "-F"], 32),
    # Below 300 MB only as the file system's own test suite asks for it.
    FileSystem("xfs", ["mkfs.xfs", "-q", "-f"], 128,
               {"TEST_DIR": "/tmp", "TEST_DEV": "/dev/null", "QA_CHECK_FS": "xfs"}),
    FileSystem("btrfs", ["mkfs.btrfs", "-q", "-f"], 128),
]


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, timeout=120, **kwargs)


class RecordingDisk:
    """The disk server, mounted in a folder of its own."""

    def __init__(self, size_mib):
        self.folder = tempfile.mkdtemp(prefix="korvfix-power-")
        self.mountpoint = os.path.join(self.folder, "disk")
        os.mkdir(self.mountpoint)
        # Its complaints go to a file: a pipe nobody reads would stop it.
        self.errors = os.path.join(self.folder, "errors")
        with open(self.errors, "wb") as errors:
            self.server = subprocess.Popen([PYTHON, SERVER, self.mountpoint, str(size_mib)],
                                           stdout=subprocess.DEVNULL, stderr=errors)
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(self.mountpoint, "disk")):
            if self.server.poll() is not None:
                raise AssertionError(f"the disk server ended: {self.complaints()!r}")
            if time.monotonic() > deadline:
                raise AssertionError("the disk server did not start")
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
    """A loop device on the disk, its file system mounted, for a `with`."""

    def __init__(self, disk, mountpoint):
        self.disk, self.mountpoint = disk, mountpoint

    def __enter__(self):
        self.device = run(["losetup", "--find", "--show", "--direct-io=on",
                           self.disk.image]).stdout.decode().strip()
        return self

    def mount(self):
        return subprocess.run(["mount", self.device, self.mountpoint], capture_output=True,
                              timeout=120)

    def __exit__(self, *_):
        subprocess.run(["umount", self.mountpoint], capture_output=True)
        subprocess.run(["losetup", "--detach", self.device], capture_output=True)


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
        else:
            segment.append(index)
    yield from cut(segment)


def judge(folder, way):
    """None for a state a user can recover from, or what is wrong with it."""
    names = sorted(os.listdir(folder))
    strays = [n for n in names if n not in (TARGET, BACKUP) and not n.startswith(TEMPORARY_PREFIX)]
    if strays:
        return f"something else in the folder: {strays}"
    problem, state = what_is_wrong(folder, claim_allowed=way == "claim")
    if problem is None or state is None:
        return problem
    return f"{problem}; the target is {state}"


class PowerCutTest(unittest.TestCase):
    def setUp(self):
        self.rng = random.Random(SEED)
        self.mountpoint = tempfile.mkdtemp(prefix="korvfix-power-fs-")
        self.addCleanup(shutil.rmtree, self.mountpoint, True)

    def record(self, disk, fs, command):
        """The log of a run of `command` on a new file system of kind `fs`."""
        disk.command("live")
        with Loop(disk, self.mountpoint) as loop:
            run(fs.make + [loop.device], env=dict(os.environ, **fs.env))
            mounted = loop.mount()
            self.assertEqual(mounted.returncode, 0, mounted.stderr)
            folder = os.path.join(self.mountpoint, "game")
            os.mkdir(folder)
            place_target(folder)
            os.sync()
            disk.command("record")
            status = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    timeout=60, start_new_session=True)
            disk.command("stop")
        self.assertEqual((status.returncode, status.stderr), (0, b""),
                         "the recorded run did not patch")
        return disk.log()

    def replay(self, disk, log, way):
        """Every crash state of the log: how many, and the unsound ones."""
        checked, unsound = 0, []
        for writes in crash_states(log, self.rng):
            disk.command("replay " + " ".join(map(str, writes)))
            with Loop(disk, self.mountpoint) as loop:
                mounted = loop.mount()
                if mounted.returncode != 0:
                    verdict = f"does not mount: {mounted.stderr.decode().strip()}"
                else:
                    verdict = judge(os.path.join(self.mountpoint, "game"), way)
            checked += 1
            if verdict:
                unsound.append((len(writes), verdict))
        return checked, unsound

    def each_file_system(self):
        for fs in FILE_SYSTEMS:
            if not fs.installed():
                print(f"{fs.name}: left out, {fs.make[0]} is not installed", flush=True)
                continue
            disk = RecordingDisk(fs.size_mib)
            try:
                yield fs, disk
            finally:
                disk.close()

    def test_every_crash_state_of_a_run_is_one_a_user_recovers_from(self):
        """On each file system, for each way of putting the backup in place."""
        total, summary = 0, []
        for fs, disk in self.each_file_system():
            for way in WAYS:
                with self.subTest(fs=fs.name, way=way):
                    log = self.record(disk, fs, [FORCED, way])
                    flushes = sum(1 for entry in log if entry[0] == "flush")
                    checked, unsound = self.replay(disk, log, way)
                    total += checked
                    summary.append(f"{fs.name} {way}: {len(log) - flushes} writes, "
                                   f"{flushes} flushes, {checked} states")
                    self.assertEqual(unsound, [], f"{fs.name}, {way}: unsound crash states")
        note(f"power cut at every point of a run ({SAMPLES} sampled subsets between flushes, "
             f"KORVFIX_TEST_SEED={SEED}): {total} crash states checked, all sound; " +
             "; ".join(summary))

    def test_the_replay_catches_a_backup_made_without_its_flushes(self):
        """The program with the copy's flush, or the folder's sync, taken out
        (on ext4, the backup linked into place): some crash state must be
        found unsound, or this tier could not tell."""
        fs = FILE_SYSTEMS[0]
        disk = RecordingDisk(fs.size_mib)
        self.addCleanup(disk.close)
        found = []
        for weakened in ("without-copy-flush", "without-folder-sync"):
            with self.subTest(weakened):
                log = self.record(disk, fs, [FORCED, "link", weakened])
                checked, unsound = self.replay(disk, log, "link")
                self.assertNotEqual(unsound, [], f"{checked} states, none unsound")
                found.append(f"{weakened}: {len(unsound)} of {checked} unsound, "
                             f"such as {unsound[0][1]}")
        note("power cut with a durability step taken out, on ext4: " + "; ".join(found))


if __name__ == "__main__":
    reason = why_it_cannot_run()
    if reason:
        print(f"SKIPPED: the power-cut tier: {reason}", flush=True)
        sys.exit(77)
    unittest.main()
