"""A disk that remembers every write it is given, for the power-cut tier.

Served through FUSE from memory as one file, `disk`, for a loop device to sit
on: the loop driver hands each block write of the file system on it to
write(), and each flush (a cache flush, a barrier) to fsync(). While it
records, it logs them in order. To replay, it presents the disk as it stood
when recording began, with any chosen subset of the logged writes applied
and whatever the mount writes kept aside, so each state costs no copy.

    recording_disk.py MOUNTPOINT SIZE_MIB

Commands are lines written to MOUNTPOINT/control:
    live                the disk as written, no log (as it starts)
    record              the disk as it stands is the start; log from now on
    mark                log the moment something outside the disk happened
                        (the run said it succeeded)
    stop                stop logging
    replay I J ...      the start with the logged writes I, J, ... applied
                        (in log order); the mount's own writes go aside
The log reads from MOUNTPOINT/log as JSON lines: ["write", offset, length],
["flush"] or ["mark"]."""

import errno
import json
import stat
import sys
import threading
import time

import fusepy

BLOCK = 4096


class RecordingDisk(fusepy.Operations):
    def __init__(self, size):
        self.guard = threading.Lock()  # not "lock": that is a FUSE operation
        self.disk = bytearray(size)
        self.start = None      # the disk when recording began
        self.log = []          # ("write", offset, bytes), ("flush",) or ("mark",)
        self.recording = False
        self.overlay = None    # replaying: block number -> bytearray
        self.now = time.time()

    # --- the disk ----------------------------------------------------------

    def read_disk(self, offset, size):
        if self.overlay is None:
            return bytes(self.disk[offset:offset + size])
        out = bytearray()
        end = min(offset + size, len(self.start))
        while offset < end:
            block, within = divmod(offset, BLOCK)
            take = min(BLOCK - within, end - offset)
            source = self.overlay.get(block)
            if source is None:
                out += self.start[offset:offset + take]
            else:
                out += source[within:within + take]
            offset += take
        return bytes(out)

    def write_overlay(self, offset, data):
        done = 0
        while done < len(data):
            block, within = divmod(offset + done, BLOCK)
            take = min(BLOCK - within, len(data) - done)
            page = self.overlay.get(block)
            if page is None:
                page = bytearray(self.start[block * BLOCK:(block + 1) * BLOCK])
                self.overlay[block] = page
            page[within:within + take] = data[done:done + take]
            done += take

    def command(self, line):
        words = line.split()
        if not words:
            return
        if words[0] == "live":
            self.overlay = None
            self.recording = False
        elif words[0] == "record":
            self.overlay = None
            self.start = bytes(self.disk)
            self.log = []
            self.recording = True
        elif words[0] == "mark":
            if self.recording:
                self.log.append(("mark",))
        elif words[0] == "stop":
            self.recording = False
        elif words[0] == "replay":
            self.recording = False
            self.overlay = {}
            for index in sorted(int(w) for w in words[1:]):
                entry = self.log[index]
                if entry[0] != "write":
                    raise ValueError(f"entry {index} is no write")
                self.write_overlay(entry[1], entry[2])
        else:
            raise ValueError(f"no such command: {line!r}")

    def log_text(self):
        lines = [json.dumps(["write", e[1], len(e[2])] if e[0] == "write" else [e[0]])
                 for e in self.log]
        return ("\n".join(lines) + "\n").encode() if lines else b""

    # --- FUSE ----------------------------------------------------------------

    FILES = ("disk", "control", "log")

    def getattr(self, path, fh=None):
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_mtime=self.now,
                        st_ctime=self.now, st_atime=self.now)
        name = path[1:]
        if name not in self.FILES:
            raise fusepy.FuseOSError(errno.ENOENT)
        size = {"disk": len(self.disk), "control": 0, "log": len(self.log_text())}[name]
        return dict(st_mode=stat.S_IFREG | 0o600, st_nlink=1, st_size=size, st_mtime=self.now,
                    st_ctime=self.now, st_atime=self.now)

    def readdir(self, path, fh):
        return [".", ".."] + list(self.FILES)

    def open(self, path, flags):
        return 0

    def truncate(self, path, length, fh=None):
        if path != "/control":
            raise fusepy.FuseOSError(errno.EPERM)

    def read(self, path, size, offset, fh):
        with self.guard:
            if path == "/disk":
                return self.read_disk(offset, size)
            if path == "/log":
                return self.log_text()[offset:offset + size]
        raise fusepy.FuseOSError(errno.EACCES)

    def write(self, path, data, offset, fh):
        with self.guard:
            if path == "/control":
                for line in data.decode().splitlines():
                    self.command(line)
                return len(data)
            if path != "/disk" or offset + len(data) > len(self.disk):
                raise fusepy.FuseOSError(errno.EIO)
            if self.overlay is not None:
                self.write_overlay(offset, data)
            else:
                self.disk[offset:offset + len(data)] = data
                if self.recording:
                    self.log.append(("write", offset, bytes(data)))
            return len(data)

    def fsync(self, path, datasync, fh):
        with self.guard:
            if path == "/disk" and self.recording and self.overlay is None:
                self.log.append(("flush",))
        return 0

    def flush(self, path, fh):
        return 0


def main():
    mountpoint, size = sys.argv[1], int(sys.argv[2]) << 20
    # Every read and write reaches the disk: no page cache of FUSE's own
    # between the loop device and the log.
    fusepy.FUSE(RecordingDisk(size), mountpoint, foreground=True, direct_io=True, nothreads=True)


if __name__ == "__main__":
    main()
