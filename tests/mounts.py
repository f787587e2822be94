"""What the tiers that mount file systems of their own need of the machine."""

import os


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
