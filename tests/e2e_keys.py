"""Keys on a pseudo-terminal whose other end is this test: keys in every
form and at any speed, pastes, keys typed ahead or sent in one write the
moment the program starts, Esc and Alt told apart by their timing. The
first key ends the wait; the rest reach the shell byte for byte."""

import os
import threading
import time
import unittest

from case_bound import bound
from programs import BIN
from pty_terminal import PROMPT, QUESTIONS, PtyCase

# How long the program waits, after an ESC read alone, for what makes it an
# Alt key or begins a sequence.
ESC_WINDOW = 0.03


class KeysCase(PtyCase):
    """What the key tests share."""

    def typed_at_the_prompt(self, pieces, gaps=None):
        """A run at whose prompt `pieces` are typed: bytes, a pause in
        seconds, "read" (until the program has read all typed so far) or
        "read at once" (the same, seen without delay); its exit status and
        what it left in the terminal. For each "read at once", `gaps` gets
        the most time there can have been between that read and the next
        bytes' arrival."""
        terminal = self.start_then_read_what_is_left()
        terminal.read_until(PROMPT)
        sent = read_after = None
        for piece in pieces:
            if piece == "read":
                terminal.wait_until_read()
            elif piece == "read at once":
                read_after = terminal.wait_until_read(at_once=True) or sent
            elif isinstance(piece, float):
                time.sleep(piece)
            else:
                terminal.send(piece)
                sent = time.monotonic()
                if read_after is not None and gaps is not None:
                    gaps.append(sent - read_after)
                read_after = None
        return self.left_behind(terminal)


class KeysTest(KeysCase):
    def test_characters_beyond_ascii_end_the_wait(self):
        for name, typed in (("é", "é".encode()), ("ß", "ß".encode()),
                            ("an emoji", "\U0001F600".encode())):
            with self.subTest(name):
                terminal = self.at_the_prompt()
                terminal.send(typed)
                self.assertEqual(terminal.wait(), 0)

    def test_a_paste_ends_the_wait_on_its_first_key_and_leaves_the_rest_whole(self):
        """As on Windows, where the key reader takes one input record and the
        rest stays in the console for the shell: a paste of shell commands
        must not be cut in the middle of a line."""
        paste = b"".join(b"echo line%04d\n" % i for i in range(800))  # 11 KB
        self.assertGreater(len(paste), 10_000)
        terminal = self.start_then_read_what_is_left()
        terminal.read_until(PROMPT)
        # The terminal takes a few kilobytes at a time; the rest waits.
        sender = threading.Thread(target=terminal.send, args=(paste,))
        sender.start()
        status, left = self.left_behind(terminal)
        sender.join(timeout=60)
        self.assertEqual(status, 0)
        self.assertEqual(left, paste[1:])

    def test_ctrl_s_and_ctrl_q_are_keys(self):
        """Flow control is off while the program waits: Ctrl+S ends the wait
        as any key does, where the terminal's driver would take it to stop
        the output and the wait would go on, and so does Ctrl+Q, which the
        driver would swallow."""
        for name, key in (("Ctrl+S", b"\x13"), ("Ctrl+Q", b"\x11")):
            with self.subTest(name):
                self.assertEqual(self.typed_at_the_prompt([key]), (0, b""))

    def test_after_a_sequence_too_long_to_keep_is_cut_off_the_next_key_is_a_key(self):
        """The rest of a sequence cut at the length limit is awaited only as
        long as the rest of any key: once it has not come, the next key typed
        ends the wait and nothing is left."""
        self.assertEqual(self.typed_at_the_prompt([b"\x1b[" + b"1" * 200, 1.0, b"x"]), (0, b""))

    def test_keys_typed_before_the_wait_are_never_lost(self):
        """The first key ends the wait, as on Windows, where it waits in the
        console's input; the rest stay in the terminal for the shell, byte
        for byte."""
        terminal = self.start_then_read_what_is_left(typed_ahead=b"xls\n")
        self.assertEqual(self.left_behind(terminal), (0, b"ls\n"))
        self.assertIn(PROMPT, terminal.text())

    def test_the_terminal_is_asked_nothing(self):
        """No question about the cursor, whose answer would come among the
        user's keys, and could reach the shell after the program ended."""
        terminal = self.at_the_prompt()
        terminal.send(b"x")
        self.assertEqual(terminal.wait(), 0)
        for question in QUESTIONS:
            self.assertNotIn(question, terminal.output)

    def test_esc_is_esc_and_alt_comes_in_one_write(self):
        """A person's next key after Esc comes tens of milliseconds later at
        the least, and stays for the shell; a terminal sends Alt with a key
        (ESC and the key) in one write, which is one key."""
        cases = [
            ("Esc, then a letter 100 ms later", [b"\x1b", "read", 0.1, b"x"], b"x"),
            ("Alt+x in one write", [b"\x1bx"], b""),
            ("an arrow split after its introducer", [b"\x1b[", "read", 0.15, b"A"], b""),
            # Over a slow link: the ESC read alone, its [ within the Esc
            # key's 30 ms, and the rest later: a sequence begun, whose rest
            # gets the longer wait. Were the Esc key's window applied to it,
            # "\x1b[" would be dropped once it ran out, "1" would end the wait
            # and ";5A" would reach the shell.
            ("Ctrl+Up whose ESC came alone", [b"\x1b", "read at once", b"[", 0.15, b"1;5A"], b""),
        ]
        for name, pieces, left in cases:
            with self.subTest(name):
                # A case that needs bytes within the Esc key's window of a
                # read is void where a busy machine kept the test from
                # sending them in time (its gap may then be longer): tried
                # again, and failed where that never held.
                for _ in range(5):
                    gaps = []
                    outcome = self.typed_at_the_prompt(pieces, gaps)
                    if outcome == (0, left) or all(gap < ESC_WINDOW for gap in gaps):
                        break
                else:
                    self.fail(f"{name}: in five runs the test never typed within "
                              f"{ESC_WINDOW * 1000:.0f} ms of the program's read")
                self.assertEqual(outcome, (0, left))

    def test_a_character_split_across_reads_ends_the_wait_once_whole(self):
        terminal = self.at_the_prompt()
        terminal.send(b"\xf0\x9f")
        time.sleep(0.02)
        self.assertFalse(terminal.ended(), "half a character ended the wait")
        terminal.send(b"\x98\x80")
        self.assertEqual(terminal.wait(), 0)

    def test_what_is_not_utf8_is_no_key_and_nothing_of_it_is_left(self):
        terminal = self.at_the_prompt()
        terminal.send(b"\xc0\x80\xed\xa0\x80\x80")  # overlong, surrogate, stray byte
        self.assert_still_waiting(terminal, 1.0)
        terminal.send(b"x")
        self.assertEqual(terminal.wait(), 0)


# The two slowest, apart, so that they run beside the rest.
class KeyTimingTest(KeysCase):
    @bound(120)
    def test_keys_that_come_slowly_or_in_forms_of_their_own_end_the_wait_whole(self):
        """Each is one key: it ends the wait and leaves nothing of itself."""
        cases = [
            ("xterm's Menu key", [b"\x1b[29~"]),
            ("Alt+[ where Alt sends ESC", [b"\x1b["]),
            ("the Linux console's Shift+F3", [b"\x1b[25~"]),
            ("rxvt's Shift+Up", [b"\x1b[a"]),
            ("rxvt's Ctrl+Up", [b"\x1bOa"]),
            ("rxvt's Ctrl+F1", [b"\x1b[11^"]),
            ("rxvt's Shift+Insert", [b"\x1b[2$"]),
            ("rxvt's Shift+Home", [b"\x1b[7$"]),
            ("keypad 5", [b"\x1b[E"]),
            ("keypad 5 on the Linux console", [b"\x1b[G"]),
            ("a sequence no table knows", [b"\x1b[99~"]),
            # Modified F1 to F4 as terminals built on some versions of VTE send them.
            ("Shift+F1 in the SS3 form", [b"\x1bO1;2P"]),
            ("Alt+F2 in the SS3 form", [b"\x1bO1;3Q"]),
            ("Ctrl+F3 in the SS3 form", [b"\x1bO1;5R"]),
            ("Ctrl+Alt+Shift+F4 in the SS3 form", [b"\x1bO1;8S"]),
            # The very bytes a terminal answers a question about the cursor with.
            ("Ctrl+F3", [b"\x1b[1;5R"]),
        ]
        for name, pieces in cases:
            with self.subTest(name):
                self.assertEqual(self.typed_at_the_prompt(pieces), (0, b""))

    @bound(180)
    def test_keys_in_one_write_straight_after_the_start_leave_the_rest_whole(self):
        """Keys sent in one write the moment the program is started, as a
        fast typist or a script does: the first ends the wait, the rest reach
        the shell byte for byte, every time."""
        typed = b"xls -l\n"
        # The rest is in the terminal before the program reads its first key,
        # so the reader after it needs no second of its own: a fifth of one
        # after the last byte it reads.
        for attempt in range(30):
            with self.subTest(attempt=attempt):
                self.fresh_target()
                script = ('while [ ! -e go ]; do sleep 0.01; done; "$0"; status=$?; '
                          'stty -icanon -echo min 0 time 2; cat > left; echo $status > status')
                terminal = self.start(command=["/bin/sh", "-c", script, BIN])
                open(os.path.join(self.dir, "go"), "w").close()
                terminal.send(typed)
                self.assertEqual(self.left_behind(terminal), (0, typed[1:]))


if __name__ == "__main__":
    unittest.main()
