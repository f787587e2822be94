"""Counts how often eight runs started together in one folder end otherwise
than one patching (status 0) and seven finding the patch made (13), while two
busy loops keep both cores loaded. Not a test: it asserts nothing, it counts.

  python3 bench/runs_at_once.py ROUNDS FOLDER COMMAND...

FOLDER is where the rounds' scratch folders are made (a mounted drive, say);
COMMAND is the program, with scripts/wine before a Windows one."""

import collections
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
from korvfix_files import BACKUP, TARGET, original, patched  # noqa: E402

RUNS = 8


def one_round(parent, command, data):
    folder = tempfile.mkdtemp(prefix="korvfix-at-once-", dir=parent)
    try:
        with open(os.path.join(folder, TARGET), "wb") as f:
            f.write(data)
        runs = [subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True) for _ in range(RUNS)]
        statuses = sorted(run.wait(timeout=120) for run in runs)
        with open(os.path.join(folder, TARGET), "rb") as f:
            target = f.read()
        with open(os.path.join(folder, BACKUP), "rb") as f:
            backup = f.read()
        whole = target == patched(data) and backup == data
        return statuses, whole and sorted(os.listdir(folder)) == [TARGET, BACKUP]
    finally:
        shutil.rmtree(folder)


def main():
    rounds, parent, command = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(2)]
    try:
        data = original()
        outcomes = collections.Counter()
        for _ in range(rounds):
            statuses, sound = one_round(parent, command, data)
            outcomes[str(statuses) + ("" if sound else ", files not as promised")] += 1
    finally:
        for loop in busy:
            loop.kill()
    good = outcomes.pop(str([0] + [13] * (RUNS - 1)), 0)
    print(f"{good} of {rounds} rounds: one 0, seven 2, patched with a whole backup"
          + "".join(f"; {n}: {outcome}" for outcome, n in sorted(outcomes.items())))


main()
