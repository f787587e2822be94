"""The Windows build's unit tests of the console calls into kernel32 need a
real console: they run here in a terminal, where Wine gives them one."""

import os
import shlex
import tempfile
import unittest

from case_bound import BoundedCase
from pane import Pane
from processes import noted_run, read_notes

from programs import WRAPPER

UNIT_TESTS = os.environ.get("KORVFIX_UNIT_TESTS", "")


class WindowsConsoleUnitTests(BoundedCase):
    def test_console_calls_pass_on_a_real_console(self):
        self.assertTrue(WRAPPER and os.path.isfile(UNIT_TESTS),
                        f"needs the Windows unit tests and scripts/wine; got {UNIT_TESTS!r}")
        folder = tempfile.TemporaryDirectory(prefix="korvfix-console-")
        self.addCleanup(folder.cleanup)
        pane = Pane(80, 25)
        self.addCleanup(pane.close)
        run = " ".join(shlex.quote(a) for a in [WRAPPER, UNIT_TESTS,
                                                  "--gtest_filter=PlatformConsoleTest.*"])
        # Standard input stays the terminal, which is what gives Wine a console.
        with open(os.path.join(folder.name, "run"), "w") as f:
            f.write(noted_run(folder.name, f"{run} > output 2>&1", settle=True) + "\n")
        pane.run(f"clear; sh {shlex.quote(folder.name)}/run")
        status, _ = read_notes(folder.name)
        with open(os.path.join(folder.name, "output"), errors="replace") as f:
            output = f.read()
        self.assertEqual(status, 0, output)
        self.assertIn("[  PASSED  ]", output)
        self.assertNotIn("[  PASSED  ] 0 tests", output)


if __name__ == "__main__":
    unittest.main()
