"""What the tiers that mount file systems of their own need of the machine,
and the clearing of what a killed run of such a tier left mounted.

A run killed with its disks mounted leaves them: a FUSE disk whose server
died answers every look with "Transport endpoint is not connected", and
tools that check the mounts before they format a device (mkfs.btrfs) then
refuse every device. So each run works in a folder it holds locked for its
whole life, and clears the unlocked folders of earlier runs first."""

import fcntl
import glob
import os
import re
import shutil
import subprocess
import tempfile
import time

# The folders this process holds, open and locked until it ends.
_held = []


def why_fuse_or_loop_devices_are_missing():
    """The reason for a one-line skip, or None. Missing programs are no
    reason: scripts/deps installs them, and a tier fails naming them."""
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as error:
        return f"FUSE is not available here (/dev/fuse: {error.strerror})"
    if not os.path.exists("/dev/loop-control"):
        return "this machine has no loop devices (/dev/loop-control is missing)"
    return None


def run_tool(command, env=None):
    """The output of `command`, or an error that says what it answered."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=120, env=env)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed with status {done.returncode}: "
                             f"{(done.stderr or done.stdout).strip()}")
    return done.stdout.strip()


def locked_scratch(prefix):
    """A new folder in the temporary folder, locked until this process ends."""
    while True:
        folder = tempfile.mkdtemp(prefix=prefix)
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(fd, fcntl.LOCK_EX)
        # Another run may have found it before the lock and cleared it.
        try:
            if os.stat(folder).st_ino == os.fstat(fd).st_ino:
                _held.append(fd)
                return folder
        except FileNotFoundError:
            pass
        os.close(fd)


def scratch_of_this_run(prefix):
    """The folder this run of a tier mounts in, locked until it ends, made
    once what killed runs of the tier left in theirs is cleared."""
    for folder in clear_killed_runs(prefix):
        print(f"cleared what a killed run of this tier left in {folder}", flush=True)
    return locked_scratch(prefix)


def _unescape(field):
    return re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), field)


def mounts_under(folder):
    """The mount points inside `folder`, deepest first."""
    inside = os.path.join(folder, "")
    with open("/proc/self/mountinfo") as f:
        points = [_unescape(line.split(" ")[4]) for line in f]
    return sorted((p for p in points if p.startswith(inside)), key=len, reverse=True)


def loops_backed_under(folder):
    """The loop devices whose file lies inside `folder`."""
    inside = os.path.join(folder, "")
    found = []
    for backing in glob.glob("/sys/block/loop*/loop/backing_file"):
        try:
            with open(backing) as f:
                path = f.read().rstrip("\n")
        except OSError:
            continue  # detached meanwhile
        if path.startswith(inside):
            found.append("/dev/" + backing.split("/")[3])
    return found


def clear_killed_runs(prefix):
    """Unmounts, detaches and removes what dead runs left in the folders
    whose names begin with `prefix`; a live run's folder is locked and
    stays. The folders cleared."""
    cleared = []
    pattern = os.path.join(glob.escape(tempfile.gettempdir()), glob.escape(prefix) + "*")
    for folder in glob.glob(pattern):
        try:
            fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        except OSError:
            continue  # not a folder of ours, or gone
        try:
            if os.fstat(fd).st_uid != os.geteuid():
                continue
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                continue
            _clear(folder)
            cleared.append(folder)
        finally:
            os.close(fd)
    return cleared


def _clear(folder):
    # The loop devices are found first: once the disk under them is
    # unmounted, their files' paths no longer lie inside the folder.
    loops = loops_backed_under(folder)
    # Detached first, a device still mounted is freed once its file system
    # lets go of it; lazily, since a dead FUSE disk cannot be unmounted
    # any other way.
    for device in loops:
        subprocess.run(["losetup", "--detach", device], capture_output=True, timeout=60)
    for mountpoint in mounts_under(folder):
        subprocess.run(["umount", "--lazy", mountpoint], capture_output=True, timeout=60)
    deadline = time.monotonic() + 60
    while mounts_under(folder) or any(map(loop_attached, loops)):
        if time.monotonic() > deadline:
            raise AssertionError(f"could not clear what a killed run left in {folder}: "
                                 f"mounts {mounts_under(folder)}, loop devices "
                                 f"{[d for d in loops if loop_attached(d)]}")
        time.sleep(0.05)
    shutil.rmtree(folder)


def loop_attached(device):
    """Whether a file still backs the loop device."""
    return os.path.exists(f"/sys/block/{os.path.basename(device)}/loop/backing_file")
