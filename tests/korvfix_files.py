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
    "already patched": "|11korvane.exe |03already holds the patch|08, |03nothing was done|08!",
    "backup not its original": "|03Could not restore |11korvane.exe|08, |11korvane.exe.old |03is not its original|08!",
    "target is a link to the patch": "|03Could not restore |11korvane.exe|08, |03it is a link|08; |03the file it leads to still holds\r\nthe patch|08!",
}

# The line a failure adds after its message: the cause the run found and the
# way out, by cause.
WAY_OUT = {
    "keep the original": "|08(|11korvane.exe.old |03is its original|08: |03keep it|08. |03To undo the patch|08, |03run\r\n|11korvfix --restore|08.)",
    "no original here": "|08(|03There is no |11korvane.exe.old |03to undo it with|08: |03keep the patched file|08, |03or\r\nreinstall Korvane to undo the patch|08.)",
    "not the original": "|08(|11korvane.exe.old |03is not its original|08, |03which had the patch's size and no\r\npatch|08: |03keep the patched file|08, |03or reinstall Korvane to undo the patch|08.)",
    "no target": "|08(|03There is no |11korvane.exe |03here|08: |03run |11korvfix |03in the folder that holds it|08.)",
    "target not a file": "|08(|11korvane.exe |03here is not a file |08(|03a folder|08, |03a device|08, |03or a link to no file|08):\r\n|03run |11korvfix |03in the folder that holds the game's own |11korvane.exe|08.)",
    "backup is the target": "|08(|11korvane.exe.old |03is there already|08, |03and is |11korvane.exe |03itself under a second\r\nname|08: |03remove |11korvane.exe.old |03and run |11korvfix |03again|08.)",
    "backup is a copy": "|08(|11korvane.exe.old |03is there already|08, |03a copy of |11korvane.exe |03as it is now|08:\r\n|03remove |11korvane.exe.old |03and run |11korvfix |03again|08.)",
    "backup is the original": "|08(|11korvane.exe.old |03is there already|08, |03the original of |11korvane.exe|08, |03which\r\nholds some of the patch|08: |03run |11korvfix --restore|08, |03then run |11korvfix |03again|08.)",
    "backup of the patched file": "|08(|11korvane.exe.old |03is there already|08, |03the original of |11korvane.exe|08, |03which\r\nholds the patch|08: |03keep it|08. |03To undo the patch|08, |03run |11korvfix --restore|08.)",
    "backup of another file": "|08(|11korvane.exe.old |03is there already|08, |03and is no copy of this |11korvane.exe|08:\r\n|03move |11korvane.exe.old |03to another folder |08(|03it may be the only copy of another\r\nfile|08) |03and run |11korvfix |03again|08.)",
    "backup patched": "|08(|11korvane.exe.old |03is there already|08, |03and holds the patch|08, |03so it is no original|08:\r\n|03remove |11korvane.exe.old |03and run |11korvfix |03again|08.)",
    "backup empty": "|08(|11korvane.exe.old |03is there already|08, |03and is empty|08, |03as a crash can leave it|08:\r\n|03remove |11korvane.exe.old |03and run |11korvfix |03again|08.)",
    "backup not a file": "|08(|11korvane.exe.old |03is there already|08, |03and is not a file|08: |03move it to another\r\nfolder and run |11korvfix |03again|08.)",
    "backup unreadable": "|08(|11korvane.exe.old |03is there already|08, |03and could not be read|08: |03move it to\r\nanother folder and run |11korvfix |03again|08.)",
    "backup gone": "|08(|11korvane.exe.old |03was there a moment ago|08, |03and is gone now|08: |03run |11korvfix |03again|08.)",
    "disk full": "|08(|03The disk is full|08: |03free room on it for a copy of |11korvane.exe|08, |03then run\r\n|11korvfix |03again|08.)",
    "write protected": "|08(|03The drive is read-only|08: |03make it writable and run |11korvfix |03again|08.)",
    "open for writing": "|08(|03Another program has |11korvane.exe |03open for writing|08: |03close it |08(|03Korvane|08,\r\n|03its launcher or an updater|08) |03and run |11korvfix |03again|08.)",
    "ended early": "|08(|11korvane.exe |03ended before its size while it was read|08: |03the drive may be\r\ndamaged|08. |03Check it|08, |03or install Korvane on another drive|08, |03and run |11korvfix |03there|08.)",
    "changed": "|08(|11korvane.exe |03changed while it was copied|08: |03close every program that may\r\nwrite it |08(|03the game's launcher|08, |03an updater|08) |03and run |11korvfix |03again|08.)",
    "held": "|08(|03A running program holds |11korvane.exe|08: |03close Korvane|08, |03then run |11korvfix --restore\r\n|03and |11korvfix |03again|08. |11korvane.exe.old |03is a copy of the untouched file|08.)",
    "replaced": "|08(|11korvane.exe |03was replaced while korvfix ran|08. |11korvane.exe.old |03is a copy of the\r\nfile that was there|08: |03run |11korvfix --restore |03to put it back|08, |03then |11korvfix |03again|08.\r\n|03To keep the new file instead|08, |03move |11korvane.exe.old |03to another folder|08.)",
    "vanished": "|08(|11korvane.exe |03went away while korvfix ran|08, |03and |11korvane.exe.old |03is a copy of\r\nit|08: |03run |11korvfix --restore |03to put it back|08, |03then run |11korvfix |03again|08.)",
    "write disk full": "|08(|03The disk is full|08. |11korvane.exe.old |03is the whole original|08: |03run |11korvfix --restore\r\n|03to put it back|08, |03then free room on the disk and run |11korvfix |03again|08.)",
}

# The same, where each platform's players take another step: the native
# program's line first, the Windows program's second (None: the native
# program has none of its own).
PLATFORM_WAY_OUT = {
    "read only": ("|08(|11korvane.exe |03is read-only|08: |03run |11korvfix --restore|08, |03then |11chmod u+w korvane.exe|08,\r\n|03then run |11korvfix |03again|08. |11korvane.exe.old |03is a copy of the untouched file|08.)",
        "|08(|11korvane.exe |03is read-only|08: |03run |11korvfix --restore|08, |03then |11attrib -r korvane.exe|08,\r\n|03then run |11korvfix |03again|08. |11korvane.exe.old |03is a copy of the untouched file|08.)"),
    "folder denied": ("|08(|03You may not write in this folder|08: |03run |11korvfix |03as a user who may|08, |03such as\r\nroot with |11sudo korvfix|08.)",
        "|08(|03Windows does not let you write in this folder|08: |03run |11korvfix |03again from a\r\nCommand Prompt opened with |08\"|03Run as administrator|08\".)"),
    "unreadable": ("|08(|03You may not read |11korvane.exe|08: |03run |11korvfix |03as a user who may|08, |03such as root\r\nwith |11sudo korvfix|08.)",
        "|08(|03Windows does not let you read |11korvane.exe|08: |03run |11korvfix |03again from a\r\nCommand Prompt opened with |08\"|03Run as administrator|08\".)"),
    "write denied": (None,
        "|08(|03Windows does not let you write |11korvane.exe|08: |03run |11korvfix --restore|08, |03then\r\nrun |11korvfix |03again from a Command Prompt opened with |08\"|03Run as administrator|08\".)"),
}


def shown_text(text):
    """The bytes a text puts on the screen: its colour codes taken out, a
    doubled bar written as one."""
    return re.sub(r"\|(\||..)", lambda m: "|" if m.group(1) == "|" else "", text).encode("latin-1")


def shown(message):
    """The bytes a message of MESSAGES puts on the screen."""
    return shown_text(MESSAGES[message])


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
# Standard error's one line where a run could not be made to end in order.
CANNOT_LISTEN = (b"korvfix: the system refused what a run needs to end in order on Ctrl+C "
                 b"or a closed window; nothing was done\n")
START = BANNER + BLANK + READ_DOCS + BLANK
END = BLANK + shown("press any key") + LINE

ALREADY_PATCHED = shown("already patched") + LINE
BACKUP_NOT_ITS_ORIGINAL = shown("backup not its original") + LINE
TARGET_IS_A_LINK_TO_THE_PATCH = (shown("target is a link to the patch") + LINE +
                                 shown("target is a link advice") + LINE)


def way_out(cause, windows):
    """The line a failure adds for `cause`, as the program for Windows or
    for Linux shows it."""
    if cause in PLATFORM_WAY_OUT:
        native, on_windows = PLATFORM_WAY_OUT[cause]
        text = on_windows if windows else (native or PLATFORM_WAY_OUT["read only"][0])
    else:
        text = WAY_OUT[cause]
    return shown_text(text) + LINE


def wrong_size_way_out(size):
    """The line after the size check's messages, with the size found."""
    return (f"(korvane.exe is {size} bytes long, not {SIZE}: this is not Korvane 1.03s.\r\n"
            "korvane.exe.old is a copy of it made by this run: run korvfix --restore to take\r\n"
            "it back, then install Korvane 1.03s and run korvfix again.)").encode() + LINE


def refused_way_out(what, error):
    """The line where the system refused the copy, the open for writing or
    a write for a reason of its own, with its number."""
    text = {"copy": f"(The system refused the copy (error {error}): check the drive and run\r\n"
                    "korvfix again.)",
            "open": f"(The system refused to open it for writing (error {error}). "
                    "korvane.exe.old\r\nis a copy of the untouched file: run korvfix --restore, "
                    "then korvfix again.)",
            "write": f"(The drive refused the write (error {error}). korvane.exe.old is the "
                     "whole\r\noriginal: run korvfix --restore to put it back, then check the "
                     "drive and run\r\nkorvfix again.)"}[what]
    return text.encode() + LINE


def other_case_way_out(name, rename="mv"):
    """The line for a missing korvane.exe beside a file of the same name in
    other capitals."""
    return (f"(There is no korvane.exe here, but there is {name}: rename it with\r\n"
            f"{rename} {name} korvane.exe and run korvfix again.)").encode() + LINE


def not_its_original_advice(size):
    """The restore's line for a backup of another size beside a patched
    target."""
    return ("(Nothing was changed. korvane.exe holds the patch, so its original was "
            f"{SIZE}\r\nbytes long, and korvane.exe.old is {size} bytes: keep the patched "
            "file, or\r\nreinstall Korvane to undo the patch.)").encode() + LINE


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


def as_plain_text(console_text, windows, waits=True):
    """What the program writes as plain text: the console's text with each
    of its line ends (LF CR, CR LF) one of the platform's, and the banner's
    glyph in the locale's set, which the tests make UTF-8 (on Windows, the
    console's own code page). Where nothing `waits` for a key (no console at
    all), the prompt and the blank line before it are not written."""
    if not waits and console_text.endswith(END):
        console_text = console_text[:-len(END)]
    text = re.sub(rb"\n\r|\r\n|\n", b"\r\n" if windows else b"\n", console_text)
    return text if windows else text.replace(b"\xfe", "\u25a0".encode())
