"""The base of the fault tiers' test cases: runs of the program in scratch
folders, as another user, traced, killed at a system call or held in one, and
the promises checked after each. A library of the tiers, which imports no
tier."""

import collections
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from case_bound import BoundedCase
from fault_checks import (ORIGINAL, Scratch, Tally, interrupted_run_verdict, is_temporary, note,
                          restore_state, timing, what_is_wrong)
from korvfix_files import ALREADY_PATCHED, BACKUP, BACKUP_MADE, END, PATCHED, SIZE, START, TARGET
from programs import (BIN, COMMAND, PLAIN_BIN, UNDER_WINE, WRAPPER, command, forced, plain, traced,
                      way_out)
from processes import (await_held, await_in_call, await_own_process, await_program, child_pids,
                       process_run_by, wait_for_file)


# How many killed runs a tier makes at once. Each is a traced run of its own
# in a folder of its own, and mostly waits for its processes to start and
# end; three at a time keep two cores busy.
KILLS_AT_ONCE = 3


class FaultTestCase(BoundedCase):
    """Scratch folders, runs, and the two promises checked."""

    # The restore of the program as it ships, with its argument.
    RESTORE = [BIN if UNDER_WINE else PLAIN_BIN, "--restore"]

    # What some tests need of the machine; without it they fail, saying so.
    def require_root(self):
        if os.geteuid() != 0:
            self.fail("needs root: private mounts, immutable files and devices are root's")

    def require_tracing(self):
        if shutil.which("strace") is None:
            self.fail("needs strace (scripts/deps installs it)")
        traced_run = subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"],
                                    capture_output=True)
        if traced_run.returncode != 0:
            self.fail(f"strace cannot trace here: {traced_run.stderr.decode(errors='replace')}")

    # The folder scratch folders are made in, and whether its file system
    # keeps permission bits; drives formatted for Windows do not.
    scratch_parent = None
    keeps_modes = True

    # Held while a run is measured in the folder a tier's points came from,
    # which kills made at once share.
    measuring = threading.Lock()

    def scratch(self):
        s = Scratch(self.scratch_parent, self.keeps_modes and not UNDER_WINE)
        self.addCleanup(s.cleanup)
        return s

    def run_korvfix(self, folder, command=COMMAND, timeout=60, user=None, env=None):
        """A run in `folder`, as `user` (and that user's group) if given."""
        started = time.monotonic()
        result = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=timeout, user=user, group=user,
                                env=env, start_new_session=True)
        result.seconds = time.monotonic() - started
        return result

    def reachable_copy(self, *programs):
        """Copies of `programs` in a folder of their own that any user may
        enter and run: the checkout may sit in a folder that only its owner
        may enter, such as a home folder."""
        folder = tempfile.mkdtemp(prefix="korvfix-program-")
        self.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o755)
        copies = []
        for program in programs:
            copy = shutil.copy(program, folder)
            os.chmod(copy, 0o755)
            copies.append(copy)
        return copies

    def assert_sound(self, s, leftovers_allowed=False, claim_allowed=False):
        """The two promises; returns the target's state."""
        problem, state = what_is_wrong(s.dir, s.keeps_modes, claim_allowed)
        self.assertIsNone(problem, f"the target is {state}")
        leftovers = [n for n in os.listdir(s.dir) if is_temporary(n)]
        if not leftovers_allowed:
            self.assertEqual(leftovers, [], "a temporary copy was left behind")
        return state, bool(leftovers)

    def assert_runs_at_once_make_one_backup(self, s):
        s.place_target()
        runs = [subprocess.Popen(COMMAND, cwd=s.dir, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 start_new_session=True) for _ in range(8)]
        results = [(p.communicate(timeout=60)[0], p.returncode) for p in runs]
        statuses = sorted(status for _, status in results)
        # Each run after the first has its turn once the first has patched.
        self.assertEqual(statuses, [0] + [13] * 7)
        for out, status in results:
            outcome = (BACKUP_MADE + PATCHED if status == 0 else
                       ALREADY_PATCHED + way_out("keep the original"))
            self.assertEqual(out, plain(START + outcome + END))
        self.assertEqual(self.assert_sound(s)[0], "patched")

    def system_calls(self, s, program=None, reset=None, options=()):
        """The system calls of one whole traced run in `s` of the program as
        it ships (or `program`), in order, each as (thread, name, the number
        of that name's calls of that thread so far, the line strace wrote,
        with strace's `options` besides); the folder is then put back as it
        was (by `reset`, where the run was not a patch run). Of the main thread alone: strace, given no -f,
        follows the process's first thread (under Wine the Windows
        program's), whose calls come in the same order every run, where the
        other threads' (natively the signal-waiting thread's, under Wine
        Wine's own) come as the scheduler has them, and a kill aimed at one
        of them might never come."""
        self.require_tracing()
        log = s.path("calls")
        subprocess.run(traced("-qq", "-s", "256", "-o", log, *options, program=program),
                       cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True,
                       timeout=60, start_new_session=True)
        counts = collections.Counter()
        calls = []
        with open(log) as f:
            for line in f:
                thread, call = "main", line
                name = call.split("(", 1)[0]
                if name.isidentifier():
                    counts[thread, name] += 1
                    calls.append((thread, name, counts[thread, name], call))
        os.unlink(log)
        if reset:
            reset()
        else:
            os.unlink(s.path(BACKUP))
            s.place_target()
        return calls

    def nth_call(self, s, name, text, program=None, reset=None, options=()):
        """(the number among the main thread's calls of `name`) of its first
        call of `name` whose line holds `text` (a pattern, if compiled), in
        a whole run in `s` of the program as it ships (or `program`);
        `reset` and `options` as system_calls has them."""
        calls = self.system_calls(s, program, reset, options)
        main = calls[0][0]
        holds = text.search if isinstance(text, re.Pattern) else lambda line: text in line
        found = [nth for thread, called, nth, line in calls
                 if thread == main and called == name and holds(line)]
        self.assertTrue(found, f"no call of {name} holds {text!r}")
        return found[0]

    def kill_points(self, s, program=None):
        """Where a run is killed: {(call, number): its place in a whole run},
        the places where the copy begins, where it has ended and where the
        patch has, and that run's calls. Under Wine, the calls from the
        first that names the target on."""
        calls = self.system_calls(s, program)
        # A call that not every run makes (the C library's, now and then)
        # is no moment to aim at: the points are those of two runs.
        again = {(name, nth) for _, name, nth, _ in self.system_calls(s, program)}
        names_target = [i for i, call in enumerate(calls)
                        if re.search(rf'["/]{re.escape(TARGET)}"', call[3])]
        self.assertTrue(names_target, "no call names the target")
        copy_starts = names_target[0]
        copy_ends = next(i for i, call in enumerate(calls)
                         if call[1] == "write" and "backup of" in call[3])
        patch_ends = next((i for i, call in enumerate(calls)
                           if call[1] == "write" and '"success' in call[3]), copy_ends)
        return (self.points_of(calls, again, copy_starts), copy_starts, copy_ends, patch_ends,
                calls)

    @staticmethod
    def points_of(calls, again, first):
        """{(call, number): its place in the run} of the calls made in
        `again` too, but for the exec that starts the program (strace's,
        before any injection can take hold) and the waits on a lock another
        thread has (futex), which come only as the scheduler has them; under
        Wine from the `first` on, but for the signal masks Wine sets around
        each request to its server and the returns from the signals its
        server sends, which come as the server's timing has them, not at a
        step of the program: a run may make one fewer, and the kill aimed
        there never comes. Nor are Wine's looks at files and file systems
        (newfstatat, fstatfs) points: it looks at every drive again, 26 of
        them, whenever its list of the drives is a second old, so their count
        follows the clock (a busy machine's runs made 280, 306 and 332
        newfstatat in one restore), and fstatfs came 8 times in runs that
        chose points where other runs made 6; a look changes no file, and
        the kills at the calls around it find the same states."""
        points = {}
        for i, (_, name, nth, _) in enumerate(calls):
            if (name == "execve" and nth == 1) or name == "futex":
                continue
            if UNDER_WINE and (i < first or
                               name in ("rt_sigprocmask", "rt_sigreturn", "newfstatat",
                                        "fstatfs")):
                continue
            if (name, nth) in again:
                points.setdefault((name, nth), i)
        return points

    def restore_calls(self, s, program):
        """The system calls of a whole restore (`program`, with its
        arguments) in `s`, as system_calls has them; `s` then holds a patched
        target and its backup again."""
        def reset():
            shutil.rmtree(s.dir)
            os.mkdir(s.dir)
            s.place_patched_with_backup()

        return self.system_calls(s, program, reset)

    def restore_kill_points(self, s, program):
        """Where a restore (`program`, with its arguments) in `s` is killed,
        as kill_points has it, under Wine from the first call that names the
        backup; and that run's calls."""
        calls = self.restore_calls(s, program)
        again = {(name, nth) for _, name, nth, _ in self.restore_calls(s, program)}
        names_backup = [i for i, call in enumerate(calls)
                        if re.search(rf'["/]{re.escape(BACKUP)}"', call[3])]
        self.assertTrue(names_backup, "no call names the backup")
        return self.points_of(calls, again, names_backup[0]), calls

    @staticmethod
    def what_it_does(line):
        """A call as strace wrote it, but for what differs between runs that
        do the same: addresses, and what the call returned."""
        return re.sub(r"0x[0-9a-f]+", "0x", line.rsplit(" = ", 1)[0])

    def aimed_afresh(self, calls, name, nth, measure):
        """The `nth` call of `name` in `calls`, found in a run measured
        afresh (`measure()`, as system_calls has it) by what it does: the
        number it has there among the calls of `name`, or None where that
        run makes no such call."""
        line = next(line for _, called, number, line in calls if (called, number) == (name, nth))
        does = self.what_it_does(line)
        which = sum(1 for _, called, number, line in calls
                    if called == name and number <= nth and self.what_it_does(line) == does)
        alike = [number for _, called, number, line in measure()
                 if called == name and self.what_it_does(line) == does]
        return alike[which - 1] if len(alike) >= which else None

    def killed_in(self, s, name, nth, program=None):
        """Whether a run in `s` of the program as it ships (or `program`)
        died of the SIGKILL strace sends at the `nth` call of `name`."""
        run = subprocess.run(
            traced("-qq", "-o", "/dev/null", "-e", f"trace={name}",
                   "-e", f"inject={name}:signal=SIGKILL:when={nth}", program=program),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, timeout=60, start_new_session=True)
        return run.returncode == -signal.SIGKILL

    def restore_killed_at(self, name, nth, program):
        """A restore (`program`, with its arguments) killed at the `nth` call
        of `name`, in a fresh folder holding a patched target and its backup:
        the state it left, and what is wrong with it or with what the next
        restore, of the program as it ships, made of it (None where nothing
        is)."""
        s = self.scratch()
        s.place_patched_with_backup()
        if not self.killed_in(s, name, nth, program):
            return None, "the kill never came"
        problem, state = restore_state(s.dir)
        if problem is None:
            again = self.run_korvfix(s.dir, command=command([BIN, "--restore"]))
            after_problem, after = restore_state(s.dir)
            if after_problem or after != "original alone" or again.returncode not in (0, 7):
                problem = (f"the next restore ended with {again.returncode} and left "
                           f"{after or after_problem}, in {again.seconds:.2f} s; its output's "
                           f"end: {again.stdout[-120:]!r}, its error output: "
                           f"{again.stderr[-300:]!r}")
        s.cleanup()
        return state, problem

    def has_unnamed_files(self, folder):
        """Whether the program makes its copy as a file with no name here:
        the native program, where the folder's file system has such files."""
        if UNDER_WINE:
            return False
        try:
            os.close(os.open(folder, os.O_TMPFILE | os.O_WRONLY))
            return True
        except OSError:
            return False

    def killed_at(self, name, nth, program=None, claim_allowed=False):
        """A run of the program as it ships (or `program`) killed at the
        `nth` call of `name`, in a fresh scratch folder; what it left: the
        target's state and the backup's, whether anything else was there
        right after, and any broken promise (None where all was kept).

        Nothing else may be left where the copy has no name until it is
        whole. Elsewhere a kill may leave a temporary copy, which the next
        run must clear: that run is made, and judged too."""
        s = self.scratch()
        s.place_target()
        if not self.killed_in(s, name, nth, program):
            return None, None, False, "the kill never came"
        problem, state = what_is_wrong(s.dir, s.keeps_modes, claim_allowed)
        backup = ("no backup" if not os.path.exists(s.path(BACKUP)) else
                  "empty claim" if os.path.getsize(s.path(BACKUP)) == 0 else "backup")
        others = sorted(set(os.listdir(s.dir)) - {TARGET, BACKUP})
        if problem is None and others:
            if self.has_unnamed_files(s.dir):
                problem = f"left {others}"
            else:
                self.run_korvfix(s.dir, command=command(program))
                problem, _ = what_is_wrong(s.dir, s.keeps_modes, claim_allowed)
                after = sorted(set(os.listdir(s.dir)) - {TARGET, BACKUP})
                if problem is None and after:
                    problem = f"the next run left {after}"
        s.cleanup()  # a small drive holds only so many copies
        return state, backup, bool(others), problem

    def landed(self, kill, name, nth, calls, measure):
        """What `kill(nth)` (a killed_at or restore_killed_at of the `nth`
        call of `name`) returned, aimed again up to twice where the kill
        never came: under Wine a run may make one call fewer than the two
        runs that chose the point, as its server's timing has it, or, on a
        busy machine, another number of a call (Wine's own look-ups of
        files). Each new aim is at the call that does what the missed one
        did in `calls`, in a run measured afresh (`measure()`). A kill that
        never comes in five runs stays a failure; natively, where the main
        thread's calls do not vary so, at once. (Three were too few with
        both cores busy: a kill at the second to last read of Wine's exit,
        which lands in every run on an idle machine, missed three times.)"""
        aimed = nth
        for _ in range(5 if UNDER_WINE else 1):
            result = kill(aimed)
            if result[-1] != "the kill never came":
                break
            with self.measuring:
                aimed = self.aimed_afresh(calls, name, nth, measure) or aimed
        return result

    def kills_at(self, points, kill, calls, measure):
        """`kill(name, aimed)` at each (name, nth) of `points`, as landed
        has it, KILLS_AT_ONCE at a time: what each returned, in the points'
        order. Once a case's bound has ended it, no kill not yet begun is
        begun."""
        pool = concurrent.futures.ThreadPoolExecutor(KILLS_AT_ONCE)
        try:
            return list(pool.map(
                lambda point: self.landed(lambda aimed: kill(point[0], aimed), *point, calls,
                                          measure), points))
        finally:
            pool.shutdown(cancel_futures=True)

    def kill_at_every_system_call(self, claim_allowed=False, where=""):
        """A run killed at each of its system calls in turn; noted for the
        README: the states the files were left in, how many kills left
        something beside them for the next run to clear, and how many landed
        in the copy and in the patch."""
        s = self.scratch()
        s.place_target()
        points, copy_starts, copy_ends, patch_ends, calls = self.kill_points(s)
        self.assertGreater(len(points), 50)
        unnamed = self.has_unnamed_files(s.dir)
        states = collections.Counter()
        landed = collections.Counter()
        left = 0
        tally = Tally(self)
        kills = self.kills_at(
            points, lambda name, aimed: self.killed_at(name, aimed, claim_allowed=claim_allowed),
            calls, lambda: self.system_calls(s))
        for ((name, nth), at), (state, backup, others, problem) in zip(points.items(), kills):
            with tally.subtest(kill_at=f"{name} #{nth}"):
                self.assertIsNone(problem, f"the target is {state}")
                states[f"{state}, {backup}"] += 1
                left += others
                landed["in the copy" if copy_starts <= at < copy_ends else
                       "in the patch" if copy_ends <= at < patch_ends else "elsewhere"] += 1
        left_figure = ("nothing else left by any: the copy has no name until it is whole"
                       if unnamed else
                       f"a temporary copy left by {left}, cleared by the next run each time")
        tally.note(f"SIGKILL at each of {len(points)} system calls of a run{where}",
                   "; ".join(f"{n} {k}" for k, n in sorted(states.items())) +
                   f"; {left_figure}; {landed['in the copy']} kills landed in the copy, "
                   f"{landed['in the patch']} in the patch")

    def assert_kills_catch_a_copy_left_behind(self, weakened, where="", claim_allowed=False):
        """The program with `weakened` taken out, killed at each call of its
        copy: some kill must leave something the tier calls a broken
        promise, or the tier could not tell a program that leaves its copy
        behind from one that does not."""
        s = self.scratch()
        s.place_target()
        program = forced(*weakened)
        points, copy_starts, copy_ends, _, calls = self.kill_points(s, program)
        in_the_copy = [point for point, at in points.items() if copy_starts <= at < copy_ends]
        kills = self.kills_at(
            in_the_copy, lambda name, aimed: self.killed_at(name, aimed, program, claim_allowed),
            calls, lambda: self.system_calls(s, program))
        caught = []
        for (name, nth), (*_, problem) in zip(in_the_copy, kills):
            self.assertNotEqual(problem, "the kill never came", f"{name} #{nth}")
            if problem:
                caught.append(f"{name} #{nth}: {problem}")
        self.assertTrue(caught, f"no kill of a program {' and '.join(weakened[1:])} was caught")
        note(f"SIGKILL in the copy of a run {' and '.join(weakened[1:])}{where}: "
             f"{len(caught)} caught, such as {caught[0]}")

    @staticmethod
    def wait_until_held(pid, on, steady=0):
        """Waits until the main thread of `pid` is held by its tracer in a
        call on `on`: a path, or a file of ours (the pipe the program writes
        its output to); `steady` as await_holding has it."""
        await_held(pid, os.readlink(f"/proc/self/fd/{on.fileno()}") if hasattr(on, "fileno")
                   else os.path.realpath(on), steady=steady)

    def held_run(self, s, call, seconds, every=False, program=None, on=None, nth=1):
        """A run in `s` of the program as it ships (or `program`) whose first
        call of `call` (the `nth`; `every` one from it on, only those on the
        file `on` if given) strace holds for `seconds`: the tracer's process,
        and the program's id once it runs. The caller waits for the hold as it
        can see it."""
        self.require_tracing()
        process = subprocess.Popen(
            traced("-qq", "-o", "/dev/null", *(["-P", on] if on else []), "-e", f"trace={call}",
                   "-e", f"inject={call}:delay_enter={int(seconds * 1e6)}:when={nth}"
                   + ("+" if every else ""), program=program),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            start_new_session=True)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        korvfix = await_program(lambda: child_pids(process.pid), (program or [PLAIN_BIN])[0])
        return process, korvfix

    def hold_transfers(self, s, seconds, every=False, program=None):
        """A run of the program as it ships (or `program`) whose first
        transfer of the target's bytes (`every` one with it) strace holds for
        `seconds`, once the first is held: the process and the program's id.
        The native program copies with copy_file_range, the Windows one
        reads, and reads the target first for its look for the patch before
        the copy: one read, of a target of the patch's size without it."""
        call = "read" if UNDER_WINE else "copy_file_range"
        process, korvfix = self.held_run(s, call, seconds, every, program, on=s.path(TARGET),
                                         nth=2 if UNDER_WINE else 1)
        # Under Wine the look's read, which is not held, may be seen first.
        self.wait_until_held(korvfix, on=s.path(TARGET), steady=0.3)
        return process, korvfix

    def copy_of_a_held_run_outlives_another(self, first):
        """Two runs in one folder where the copy has a name while it is made,
        neither taking turns with the other: `first` (a program) held in the
        middle of its copy while the program as it ships, but for its turns,
        runs whole beside it. Whether the first's copy was still there after
        the second run; both runs must end sound, with one backup made
        between them."""
        s = self.scratch()
        s.place_target()
        process, _ = self.hold_transfers(s, 3, program=first)
        copies = [n for n in os.listdir(s.dir) if is_temporary(n)]
        self.assertEqual(len(copies), 1, "the held run has no temporary copy")
        second = self.run_korvfix(s.dir, command=command(forced("natural", "without-turns")))
        # The held run has the target open, so the second makes the backup
        # but finds the target held, as it would the game.
        self.assertEqual(second.returncode, 3, second.stdout)
        kept = os.path.exists(s.path(copies[0]))
        out, _ = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 2, out)
        self.assertEqual(self.assert_sound(s)[0], "original")
        self.assertEqual(sorted(os.listdir(s.dir)), [TARGET, BACKUP])
        return kept

    def runs_beside_a_run_held_in_its_copy(self, program=None):
        """Two runs in one folder of the program as it ships (or `program`):
        the first held in its first read of the target for its copy, the
        second started while it is held. Their exit statuses, the first's and
        the second's, and whether the first was still held when the second
        ended; either way one backup is left, a whole copy of the original,
        and the target is sound. The hold is longer under Wine, where a
        second program's start on a busy machine took longer than a second
        and a half; it stays shorter than the 10 s a run waits for its turn."""
        s = self.scratch()
        s.place_target()
        first, _ = self.hold_transfers(s, 5 if UNDER_WINE else 3, program=program)
        second = self.run_korvfix(s.dir, command=command(program))
        held = first.poll() is None
        out, _ = first.communicate(timeout=60)
        self.assertIn(self.assert_sound(s)[0], ("original", "patched"))
        self.assertEqual(sorted(os.listdir(s.dir)), [TARGET, BACKUP])
        with open(s.path(BACKUP), "rb") as f:
            self.assertTrue(f.read() == ORIGINAL, "the backup is not the original")
        return first.returncode, second.returncode, held

    def traced_opens(self, s, program=None):
        """The openat calls of a whole traced run in `s` of the program as it
        ships (or `program`), as strace shows them, in order."""
        log = s.path("calls")
        subprocess.run(traced("-qq", "-o", log, "-e", "trace=openat", program=program), cwd=s.dir,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       start_new_session=True, check=True)
        with open(log) as f:
            opens = [line for line in f if line.startswith("openat(")]
        os.unlink(log)
        return opens

    def opens_of_a_run(self, s, text, program=None):
        """The numbers, from 1, of the openat calls of a whole traced run in
        `s` (of `program`, if given) that name `text`; the folder is then put
        back as it was before the run."""
        opens = self.traced_opens(s, program)
        os.unlink(s.path(BACKUP))
        s.place_target()
        return [number for number, line in enumerate(opens, 1) if text in line]

    def break_after_the_backup(self, program=None):
        """A run of the program as it ships (or `program`) given Ctrl+C while
        strace holds the write of the line that says the backup was made.
        Every write after it is held too, half a second each, and the patch
        comes only after several: under Wine the Ctrl+C event is made once
        the held thread is back, on a busy machine a while later, and must
        still find the run before its patch. Its scratch folder, exit
        status, output and error output (strace's own lines left out)."""
        s = self.scratch()
        s.place_target()
        nth = self.nth_call(s, "write", "backup of", program)
        process = subprocess.Popen(
            traced("-qq", "-o", "/dev/null", "-e", "trace=write",
                   "-e", f"inject=write:delay_enter=500000:when={nth}+", program=program),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True)
        self.addCleanup(process.kill)
        korvfix = await_program(lambda: child_pids(process.pid), (program or [PLAIN_BIN])[0])
        # On a busy machine Wine's writes before the line may come in
        # another number than in the run that counted them, so the hold may
        # begin before the backup is there: the break waits for both.
        wait_for_file(s.path(BACKUP))
        self.wait_until_held(korvfix, on=process.stdout)
        os.kill(korvfix, signal.SIGINT)
        out, err = process.communicate(timeout=60)
        # What strace says of its own (a process that ends during a held
        # call) is not the program's.
        err = b"".join(line for line in err.splitlines(keepends=True)
                       if not line.startswith(b"strace: "))
        return s, process.returncode, out, err

    def breaks_in_the_first_moments(self, program=None, runs=40):
        """Runs of the program as it ships (or `program`), each given Ctrl+C
        at a random moment of its first moments: from the start of its own
        process (under Wine, of Wine's loader, once scripts/wine has handed
        over) to the time a run takes there to its first output. Each run's
        verdict, with the process the signal went to."""
        def started(s):
            process = subprocess.Popen(command(program), cwd=s.dir, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       start_new_session=True)
            self.addCleanup(process.kill)
            await_own_process(process.pid)
            return process

        s = self.scratch()
        s.place_target()
        process = started(s)
        began = time.monotonic()
        process.stdout.read(1)
        span = time.monotonic() - began
        process.communicate(timeout=60)
        verdicts = []
        for _ in range(runs):
            s = self.scratch()
            s.place_target()
            process = started(s)
            time.sleep(timing.uniform(0, span))
            receiver = process_run_by(process.pid)
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=60)
            problem, got_to = interrupted_run_verdict(s, signal.SIGINT, process.returncode, out,
                                                      err)
            verdicts.append((problem and f"{problem}; the signal went to {receiver}", got_to))
            s.cleanup()
        return span, verdicts

    def break_while_an_open_is_held(self, s, number, hold, program=None):
        """A run (of `program`, if given) whose `number`th openat strace
        holds (`hold`: on its way in or out) for 1.5 s, with SIGTERM sent once
        it is seen held there; its standard output and exit status. The hold
        is shorter than the 2 s a halt waits for the step under way; it is
        seen held once it has lasted 0.3 s, as every traced open stops the
        program for a moment, which on a busy machine can be seen. (Sent at
        a fixed time instead, on a busy machine the test's own polls outlasted
        a shorter hold, and the run ended before it was seen.)"""
        process = subprocess.Popen(
            traced("-qq", "-o", "/dev/null", "-e", "trace=openat",
                   "-e", f"inject=openat:{hold}=1500000:when={number}", program=program),
            cwd=s.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True)
        # korvfix itself, not strace, nor strace's child before it becomes korvfix
        korvfix = await_program(lambda: child_pids(process.pid), (program or [PLAIN_BIN])[0])
        await_in_call(korvfix, "openat", steady=0.3)
        os.kill(korvfix, signal.SIGTERM)
        out, _ = process.communicate(timeout=60)
        return out, process.returncode

    def command_for_another_user(self, user):
        """The program and its environment as `user` runs it: a copy that user
        may reach and, under Wine, a Wine prefix of that user's own (Wine will
        not use another user's), which the first run makes."""
        if not UNDER_WINE:
            return self.reachable_copy(BIN), None
        wine, program = self.reachable_copy(WRAPPER, BIN)
        home = tempfile.mkdtemp(prefix="korvfix-home-")
        self.addCleanup(shutil.rmtree, home)
        os.chmod(home, 0o755)
        os.chown(home, user, user)
        env = {"HOME": home, "PATH": os.environ["PATH"], "WINEPREFIX": os.path.join(home, "wine")}
        # Its server would outlive the prefix by a minute.
        self.addCleanup(subprocess.run, ["/usr/lib/wine/wineserver", "-k"], env=env, user=user,
                        group=user, capture_output=True)
        return [wine, program], env

    def game_program(self):
        """The Windows stand-in for the game."""
        program = os.environ.get("KORVFIX_HELD_TARGET_EXE", "")
        if not os.path.isfile(program):
            self.fail(f"needs the Windows stand-in for the game, built with MinGW-w64 "
                      f"(scripts/deps installs it); KORVFIX_HELD_TARGET_EXE is {program!r}")
        return program

    def small_disk(self, s):
        """A 1 MiB tmpfs in `s`, which holds the target but not a copy of it:
        its folder. It is mounted for all to see, as Wine's server, which
        opens files for the Windows program, must see it; it goes when the
        test ends."""
        self.require_root()
        disk = s.path("small")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1024k", "korvfix-full",
                                  disk], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.fail(f"needs a tmpfs of its own, which this machine refused: {mounted.stderr}")
        self.addCleanup(subprocess.run, ["umount", "--lazy", disk], check=True)
        return disk

    def start_the_game(self, s):
        """The game's stand-in as the target of `s`, padded to the patch's
        size, and run under Wine, as Linux players play: its bytes, and its
        process."""
        self.require_root()
        with open(self.game_program(), "rb") as f:
            image = f.read()
        self.assertLess(len(image), SIZE)
        game_file = image + bytes(SIZE - len(image))
        s.place_target(game_file, mode=0o755)
        return game_file, self.start_under_wine(s, TARGET)

    def start_under_wine(self, s, program, *arguments):
        """`program` started under Wine in `s` with `arguments`, once it runs
        (the game's stand-in says so with a file, which is then removed);
        it ends when the test does."""
        wine = os.path.join(os.path.dirname(__file__), "..", "scripts", "wine")
        game = subprocess.Popen([wine, program, *arguments], cwd=s.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(game.stderr.close)
        self.addCleanup(game.wait)
        self.addCleanup(game.kill)
        deadline = time.monotonic() + 120
        while not os.path.exists(s.path("running")):
            if game.poll() is not None:
                self.fail(f"the game did not start: {game.stderr.read()!r}")
            self.assertLess(time.monotonic(), deadline, "the game did not start in time")
            time.sleep(0.1)
        os.unlink(s.path("running"))
        return game
