"""What the end-to-end tests and the benchmark share: the target, what
patching does to it, and the messages as the program has them and as the
user reads them."""

import re


SIZE = 831488
TARGET = "korvane.exe"
BACKUP = "korvane.exe.old"

# The messages as the program has them, colour codes and all; the tests and
# the benchmark take every text from here.
MESSAGES = {
    "banner": "|16|08\xfe |03Zorwick's Korvane |111.03s |03for |11Grendhall 1.11l + NT "
              "patch/1.11m+ |03Executable Fixer|08!",
    "read docs": "  |15PLEASE READ THE DOCUMENTATION IF YOU HAVE ANY PROBLEMS!",
    "backup made": "|08* |03Created backup of |11korvane.exe |03to |11korvane.exe.old|08.",
    "open failed": "|03There was an error opening |11korvane.exe|08, |03please be sure Korvane is "
                   "closed and no other tasks are modifying or opening the file|08!",
    "patching": "  |03Patching |11korvane.exe|03...",
    "success": "|10success|08!",
    "failure": "|04failure|08!",
    "wrong size": "|03File size of |11korvane.exe|03 does not match the size this patch was "
                  "intended for|08,\r\n|03aborting|08!",
    "wrong size advice": "|08(|03Ensure that you are running Korvane |111.03s|08, |03and if "
                         "so|08, |03you may consider\r\nre-installing and trying this patch "
                         "again|08!)",
    "no backup": "|03Could not create backup of |11korvane.exe|03 to |11korvane.exe.old|08, "
                 "|03aborting|08!",
    "no backup advice": "|08(|03Backup file may already exist, rename, move or delete and "
                        "try again|08!)",
    "press any key": "|08<|11press any key to exit|08>|07",
    "restored": "|08* |03Restored |11korvane.exe |03from |11korvane.exe.old|08.",
    "nothing to restore": "|03There is no |11korvane.exe.old |03to restore |11korvane.exe |03from|08, "
                          "|03nothing was changed|08.",
    "backup unusable": "|03Could not restore |11korvane.exe|08, |11korvane.exe.old |03is empty or "
                       "not a file|08!",
    "backup unusable advice": "|08(|03Nothing was changed|08. |03A crash can leave an empty one "
                              "while the original is\r\nstill in place|08: |03delete it and run "
                              "the patch again|08!)",
    "backup is the target": "|03Could not restore |11korvane.exe|08, |11korvane.exe.old |03is another "
                            "name of it|08!",
    "backup is the target advice": "|08(|03Nothing was changed|08. |03It is the same file|08, "
                                   "|03not a copy|08: |03delete it and run the\r\npatch "
                                   "again|08!)",
    "backup patched": "|03Could not restore |11korvane.exe|08, |11korvane.exe.old |03already holds "
                      "the patch|08!",
    "backup patched advice": "|08(|03Nothing was changed|08. |03It is not the original|08: "
                             "|03reinstall Korvane to undo the\r\npatch|08, |03or keep the "
                             "patched file|08!)",
    "target is a link": "|03Could not restore |11korvane.exe|08, |03it is a link|08; |03the file it "
                        "leads to is unchanged|08!",
    "target is a link advice": "|08(|03Nothing was changed|08. |03Copy |11korvane.exe.old |03over "
                               "the file the link leads to by\r\nhand|08, |03with Korvane "
                               "closed|08!)",
    "not restored": "|03Could not put |11korvane.exe.old |03back as |11korvane.exe|08, "
                    "|03aborting|08!",
    "not restored advice": "|08(|03Be sure Korvane is closed and you may change this folder|08, "
                           "|03then try again|08!)",
}


def shown(message):
    """The bytes a message puts on the screen: its colour codes taken out, a
    doubled bar written as one."""
    return re.sub(r"\|(\||..)", lambda m: "|" if m.group(1) == "|" else "",
                  MESSAGES[message]).encode("latin-1")


def row(message):
    """A one-row message as a terminal shows it, in code page 437."""
    return shown(message).decode("cp437")


LINE = b"\n\r"  # the line end of a message written with a line end
BLANK = b"\r\n"  # a blank line
BANNER = shown("banner") + LINE
READ_DOCS = shown("read docs") + LINE
BACKUP_MADE = shown("backup made") + LINE
PATCHED = shown("patching") + shown("success") + LINE
OPEN_FAILED = BLANK + shown("open failed") + LINE
NO_BACKUP = shown("no backup") + LINE + shown("no backup advice") + LINE
WRONG_SIZE = shown("wrong size") + LINE + BLANK + shown("wrong size advice") + LINE
RESTORED = shown("restored") + LINE
NOTHING_TO_RESTORE = shown("nothing to restore") + LINE
BACKUP_UNUSABLE = shown("backup unusable") + LINE + shown("backup unusable advice") + LINE
BACKUP_IS_THE_TARGET = (shown("backup is the target") + LINE + shown("backup is the target advice") +
                        LINE)
BACKUP_PATCHED = shown("backup patched") + LINE + shown("backup patched advice") + LINE
TARGET_IS_A_LINK = shown("target is a link") + LINE + shown("target is a link advice") + LINE
NOT_RESTORED = shown("not restored") + LINE + shown("not restored advice") + LINE
# The restore's refusal of a target a running program holds: the open's
# message, with no line of a backup before it.
HELD = shown("open failed") + LINE
START = BANNER + BLANK + READ_DOCS + BLANK
END = BLANK + shown("press any key") + LINE

# A successful run, step by step: a message with a line end ("line"),
# without ("text"), or a blank line.
SUCCESS_RUN = [("line", "banner"), ("blank", None), ("line", "read docs"), ("blank", None),
               ("line", "backup made"), ("text", "patching"), ("line", "success"),
               ("blank", None), ("line", "press any key")]


def original(size=SIZE):
    return bytes((i * 7) % 251 for i in range(size))


def with_entries(data, entries):
    data = bytearray(data)
    if entries >= 1:
        data[252715] = 0x0D
    if entries >= 2:
        data[776338:776346] = b"rance: \x00"
    return bytes(data)


def patched(data):
    return with_entries(data, 2)


def as_plain_text(console_text, windows):
    """What the program writes where there is no console: the console's text
    as plain text, each of its line ends (LF CR, CR LF) one of the
    platform's, and the banner's glyph in the locale's set, which the tests
    make UTF-8 (on Windows, the console's own code page)."""
    text = re.sub(rb"\n\r|\r\n|\n", b"\r\n" if windows else b"\n", console_text)
    return text if windows else text.replace(b"\xfe", "\u25a0".encode())
