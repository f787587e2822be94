"""The gate skips a Windows tier only when the host cannot execute Wine's
loader, and says why in one line; anything else runs the tier."""

import contextlib
import io
import os
import stat
import tempfile
import unittest

import wine_gate


class WineGateTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="korvfix-gate-")
        self.addCleanup(folder.cleanup)
        self.dir = folder.name

    def loader(self, content):
        path = os.path.join(self.dir, "wine")
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, stat.S_IRWXU)
        return path

    def test_only_a_loader_that_cannot_run_is_a_reason_to_skip(self):
        cases = [
            # name, loader's content (None: absent), the reason must contain
            ("a kernel without that width", b"\x7fELF\x01\x01\x01" + bytes(64), "cannot execute"),
            ("a loader that fails", b"#!/bin/sh\necho 'wine: could not load kernel32.dll' >&2\n"
             b"exit 1\n", "could not load kernel32.dll"),
            ("a loader that runs", b"#!/bin/sh\necho wine-8.0\n", None),
            ("no Wine at all", None, None),
        ]
        for name, content, reason in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, "absent") if content is None else self.loader(content)
                said = wine_gate.why_it_cannot_run(path)
                if reason is None:
                    self.assertIsNone(said)
                else:
                    self.assertIn(reason, said)
                    self.assertNotIn("\n", said)

    def test_a_skipped_tier_says_why_in_one_line(self):
        loader = self.loader(b"\x7fELF\x01\x01\x01" + bytes(64))
        saved = dict(wine_gate.LOADERS)
        self.addCleanup(wine_gate.LOADERS.update, saved)
        wine_gate.LOADERS["32"] = loader
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = wine_gate.main(["32", "false"])
        self.assertEqual(status, wine_gate.SKIPPED)
        lines = out.getvalue().splitlines()
        self.assertEqual(len(lines), 1)
        self.assertTrue(
            lines[0].startswith("SKIPPED: this host cannot run 32-bit Windows programs"))


if __name__ == "__main__":
    unittest.main()
