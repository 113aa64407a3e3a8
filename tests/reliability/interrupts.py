#!/usr/bin/env python3
"""Ctrl+C and SIGKILL against the launcher of the 50 MB application, while its parent unpacks
(a first start of the cached mode too) and while the application runs, and the next start's
sweep of what a killed run left.

Wine turns a Linux SIGINT into the console's Ctrl+C (CTRL_C_EVENT on a new thread of every Wine
process it reaches); sending it to the process group of a running launcher is what a user's
Ctrl+C does on Windows, where parent and child share the console. A runner (run_counted in the
suite's test executable) starts each launcher with a temp folder of its own, inside a job
object, and records its 32-bit status and how many processes the run made; it ignores Ctrl+C.

"Unpacking" is seen from outside: the parent has created the main module in the unpack folder,
the first and largest file (about 37 MB, written in some tenths of a second), and its size right
before the signal shows that it was still growing.

The launcher decides its status after Ctrl+C itself (Wine's default handling would end it with
0): 0xC000013A when the event came before there was a child, the application's own status when
it ended by itself; the fixture application registers no handler, so the child's last handler
ends it with 0xC000013A. After Ctrl+C during unpacking the parent stops writing, removes what it
has written and starts no child: the application never runs, and nothing is printed.

While the parent unpacks it holds its own executable open without delete sharing, so that no
other file can stand at its path when it starts the child: a rename from another Wine process
fails with a sharing violation (Wine's cmd prints "Sharing violation." where Windows prints the
system's text for error 32).

usage: interrupts.py TESTS_EXE LARGE_EXE WORK_DIR
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time

TESTS_EXE, LARGE_EXE, WORK = sys.argv[1:4]
PACKED = os.path.dirname(LARGE_EXE)
# The same application packed with --sweep off, and in the cached mode.
NO_SWEEP_EXE = os.path.join(PACKED, "large_no_sweep.exe")
CACHED_EXE = os.path.join(PACKED, "large_cached.exe")
MAIN_SIZE = os.path.getsize(os.path.join(PACKED, "large", "main.dll"))
WINE = os.environ["VELDRA_WINE"]
STATUS_CONTROL_C_EXIT = "0xc000013a"


class TooLate(Exception):
    """The event landed after what the case tests (a busy machine); the run proves nothing."""


failures = 0
case_name = ""


def fail(text):
    global failures
    print(f"FAIL [{case_name}]: {text}", file=sys.stderr, flush=True)
    failures += 1


def note(text):
    print(f"[{case_name}] {text}", flush=True)


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


def linux_path(path):
    return path.removeprefix("Z:").replace("\\", "/")


def wait_for(seconds, condition):
    """True once condition() is, within SECONDS."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return False


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return None


def non_empty(path):
    return lambda: (size_of(path) or 0) > 0


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def files_below(folder):
    """Every entry below FOLDER as find(1) lists them from inside it, sorted."""
    found = ["."]
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.append("./" + os.path.relpath(os.path.join(top, name), folder))
    return sorted(found)


def ere(text):
    """TEXT as a literal in an extended regular expression (pgrep's)."""
    return re.sub(r'([\\.\[\](){}*+?|^$])', r'\\\1', text)


def launcher_pids(exe):
    """The Wine processes of one launcher executable, parent and child, not its runner."""
    pattern = '^"?' + ere(wine_path(exe))
    found = subprocess.run(["pgrep", "-f", pattern], capture_output=True, text=True).stdout
    return sorted(int(pid) for pid in found.split())


class Run:
    """One launcher under the runner, in a process group of its own, on CASE's temp folder; its
    status in DIR/NAME.result, its application's folder reported in DIR/reports/NAME."""

    def __init__(self, case, name, exe, **variables):
        self.case, self.name, self.exe = case, name, exe
        self.result = os.path.join(case.dir, name + ".result")
        self.report = os.path.join(case.dir, "reports", name)
        self.output = os.path.join(case.dir, name + ".output")
        for path in (self.result, self.report):
            if os.path.exists(path):
                os.remove(path)
        env = dict(os.environ, FIXTURE_FOLDER=wine_path(self.report), **variables)
        with open(self.output, "wb") as output:
            self.runner = subprocess.Popen(
                [WINE, TESTS_EXE, "--veldra-probe", "run_counted", wine_path(self.result),
                 wine_path(case.temp), wine_path(exe)],
                env=env, stdout=output, stderr=subprocess.STDOUT, process_group=0)
        self.group = None

    def parent(self):
        """The launcher's first process once it runs, its process group noted; None if it never
        starts."""
        pids = []
        wait_for(60, lambda: pids.extend(launcher_pids(self.exe)) or pids)
        if pids and self.group is None:
            try:
                self.group = os.getpgid(pids[0])
            except ProcessLookupError:
                pass
        return pids[0] if pids else None

    def interrupt(self):
        """Ctrl+C as a user's console gives it: to the launcher's whole process group."""
        if self.group is None:
            self.parent()
        if self.group is not None:
            try:
                os.killpg(self.group, signal.SIGINT)
            except ProcessLookupError:
                pass

    def finish(self):
        """The run's status and process count, as the runner recorded them."""
        self.runner.wait()
        words = read_text(self.result).split()
        self.status, self.processes = (words + ["missing", "missing"])[:2]
        return self.status, self.processes

    def folder(self):
        return linux_path(read_text(self.report).strip())

    def printed(self):
        return read_text(self.output).replace("\r", "")


class Case:
    """A folder of its own for one case: temp/ for the launchers, reports/ for the application."""

    def __init__(self, name):
        global case_name
        case_name = name
        self.dir = os.path.join(WORK, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.temp = os.path.join(self.dir, "temp")
        os.makedirs(self.temp)
        os.makedirs(os.path.join(self.dir, "reports"))

    def copy(self, source, name):
        exe = os.path.join(self.dir, name)
        shutil.copyfile(source, exe)
        return exe

    def expect_temp_empty(self):
        left = os.listdir(self.temp)
        if left:
            fail(f"left in the temp folder: {' '.join(sorted(left))}")

    def expect_no_launcher_left(self):
        time.sleep(0.5)
        left = subprocess.run(["pgrep", "-af", ere(f"rel_{case_name}.exe")],
                              capture_output=True, text=True).stdout.strip()
        if left:
            fail(f"a launcher process is still running: {left}")


def main_module_below(pattern):
    found = glob.glob(pattern)
    return os.path.dirname(found[0]) if found else None


def interrupted_while_unpacking(name, source, pattern, place):
    """Ctrl+C once the parent writes the main module into the folder PATTERN finds: the folder
    is removed, nothing starts and nothing is printed. PLACE says what the folder is."""
    case = Case(name)
    run = Run(case, "run", case.copy(source, f"rel_{name}.exe"))
    if run.parent() is None:
        fail("the launcher never started")
        return
    folder = []
    if not wait_for(60, lambda: folder.append(main_module_below(pattern)) or folder[-1]):
        fail("the parent never began to unpack")
        run.interrupt()
        run.finish()
        return
    folder = folder[-1]
    # The size is read before the signal: once it lands the parent may remove the folder before
    # a read after it, which would say nothing of when the signal came.
    written = size_of(os.path.join(folder, "main.dll"))
    run.interrupt()
    status, processes = run.finish()
    note(f"Ctrl+C with main.dll at {written} of {MAIN_SIZE} bytes in {os.path.basename(folder)};"
         f" status {status}, {processes} process(es)")
    if written is None or written >= MAIN_SIZE:
        raise TooLate("the signal came after the main module was written")
    if os.path.exists(folder):
        fail(f"{place} {folder} is still there")
    if processes != "1":
        fail(f"a child was started after Ctrl+C ({processes} processes)")
    if status != STATUS_CONTROL_C_EXIT:
        fail(f"status {status}, expected {STATUS_CONTROL_C_EXIT}")
    if os.path.exists(run.report):
        fail("the application ran after Ctrl+C")
    if run.printed():
        fail(f"the launcher printed after Ctrl+C: {run.printed()}")
    return case


def ctrl_c_while_unpacking():
    """1. Ctrl+C while the parent unpacks: the unpack folder is removed, and nothing starts."""
    case = interrupted_while_unpacking("ctrl_c_unpacking", LARGE_EXE,
                                       os.path.join(WORK, "ctrl_c_unpacking/temp/onefile_*/main.dll"),
                                       "the unpack folder")
    if case:
        case.expect_temp_empty()
        case.expect_no_launcher_left()


def ctrl_c_while_caching():
    """7. Ctrl+C while a first start of the cached mode unpacks: the private folder beside the
    cache folder, "<hash>.<random>", is removed, nothing is put in place as the cached folder,
    and nothing starts."""
    case = interrupted_while_unpacking("ctrl_c_caching", CACHED_EXE,
                                       os.path.join(WORK, "ctrl_c_caching/temp/veldra_cache/*.*/main.dll"),
                                       "the private folder")
    if case:
        left = os.listdir(os.path.join(case.temp, "veldra_cache"))
        if left:
            fail(f"left where the cached folder goes: {' '.join(left)}")
        case.expect_no_launcher_left()


def ctrl_c_while_running():
    """2. Ctrl+C while the application runs: the child ends at once, the parent removes the
    folder."""
    case = Case("ctrl_c_running")
    run = Run(case, "run", case.copy(LARGE_EXE, "rel_ctrl_c_running.exe"), FIXTURE_SLEEP_MS="60000")
    if not wait_for(60, non_empty(run.report)):
        fail("the application never started")
        run.interrupt()
        run.finish()
        return
    folder = run.folder()
    if not os.path.isdir(folder):
        fail(f"the unpack folder {folder} does not exist while the application runs")
    start = time.monotonic()
    run.interrupt()
    status, processes = run.finish()
    took = time.monotonic() - start
    note(f"parent ended {took:.2f} s after Ctrl+C; status {status}, {processes} processes")
    if status != STATUS_CONTROL_C_EXIT:
        fail(f"status {status}, expected {STATUS_CONTROL_C_EXIT}")
    if processes != "2":
        fail(f"{processes} processes, expected parent and child")
    if took >= 4:
        fail(f"took {took:.2f} s; the child ends at Ctrl+C, so no grace period was due")
    if os.path.exists(folder):
        fail("the unpack folder is still there")
    case.expect_temp_empty()
    case.expect_no_launcher_left()


def killed_while_unpacking():
    """3. The parent killed outright while it unpacks: nothing can clean up then, so the partial
    folder stays until the next start, which sweeps it away before it unpacks its own."""
    case = Case("killed_unpacking")
    exe = case.copy(LARGE_EXE, "rel_killed_unpacking.exe")
    run = Run(case, "run", exe)
    parent = run.parent()
    folder = []
    pattern = os.path.join(case.temp, "onefile_*/main.dll")
    if parent is None or not wait_for(60, lambda: folder.append(main_module_below(pattern)) or folder[-1]):
        fail("the parent never began to unpack")
        run.runner.kill()
        return
    folder = folder[-1]
    os.kill(parent, signal.SIGKILL)
    status, processes = run.finish()
    written = size_of(os.path.join(folder, "main.dll"))
    left = [entry for entry in files_below(folder) if os.path.isfile(os.path.join(folder, entry))]
    note(f"killed with main.dll at {written} of {MAIN_SIZE} bytes; the runner saw status {status},"
         f" {processes} process(es); left: {os.path.basename(folder)} holding {' '.join(left)}")
    if processes != "1":
        fail(f"{processes} processes: the kill came after the child started")
    if not os.path.isdir(folder):
        fail("the partial folder is gone")
    if left != ["./main.dll"]:
        fail(f"expected main.dll alone in the partial folder, found: {' '.join(left)}")
    if written is None or written >= MAIN_SIZE:
        fail("the kill came after the main module was written; the case did not test unpacking")
    if run.printed():
        fail(f"output after the kill: {run.printed()}")
    case.expect_no_launcher_left()

    next_run = Run(case, "next", exe, FIXTURE_EXIT="7")
    status, processes = next_run.finish()
    fresh = next_run.folder()
    note(f"the next run: status {status}, {processes} processes, folder {os.path.basename(fresh)}")
    if status != "0x00000007":
        fail(f"the next run's status is {status}, expected 0x00000007")
    if processes != "2":
        fail(f"the next run made {processes} processes, expected 2")
    if not fresh or fresh == folder:
        fail(f"the next run did not get a fresh folder: '{fresh}'")
    if fresh and os.path.exists(fresh):
        fail("the next run left its folder behind")
    if os.path.exists(folder):
        fail("the next run left the killed run's folder behind")
    case.expect_temp_empty()


def killed_while_running():
    """5. The parent killed outright while its application runs, the child then too: the next
    start removes that run's folder, and leaves alone the folder of a launcher still running,
    the folder of a killed parent whose child still runs (the child's own hold), a folder of
    another shape, and a link of the right shape with the folder it points to."""
    case = Case("killed_running")
    runs = {name: Run(case, name, case.copy(LARGE_EXE, f"rel_{name}.exe"), FIXTURE_SLEEP_MS="60000")
            for name in ("running", "killed", "orphan")}
    if not all(wait_for(60, non_empty(run.report)) for run in runs.values()):
        fail("the applications never started")
    folders = {name: run.folder() for name, run in runs.items()}

    pids = launcher_pids(runs["killed"].exe)
    note(f"killing parent and child ({' '.join(map(str, pids))}) of the run in"
         f" {os.path.basename(folders['killed'])}")
    if len(pids) != 2:
        fail(f"expected the parent and the child, found: {pids}")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    runs["killed"].runner.wait()
    if not os.path.isdir(folders["killed"]):
        fail("the killed run's folder is gone before the next start")

    # The other killed parent's child still runs the application and holds the folder itself.
    # Wine starts the child as no Linux child of its parent; the parent is the older process.
    pids = launcher_pids(runs["orphan"].exe)
    if len(pids) < 2:
        fail(f"no parent and child among: {pids}")
        return
    orphan_parent, orphan_child = pids[:2]
    note(f"killing the parent {orphan_parent} alone; its child {orphan_child} goes on in"
         f" {os.path.basename(folders['orphan'])}")
    os.kill(orphan_parent, signal.SIGKILL)
    orphan_files = files_below(folders["orphan"])

    # Of the right shape but a link, from the Linux side (Wine makes none), to victim files.
    victim = os.path.join(case.dir, "victim")
    os.makedirs(os.path.join(victim, "inner"))
    victim_files = [os.path.join(victim, "keep.txt"), os.path.join(victim, "inner", "keep.txt")]
    for path in victim_files:
        with open(path, "w") as f:
            f.write("victim\n")
    link = os.path.join(case.temp, "onefile_99_000001_abcdefghijk")
    os.symlink(victim, link)
    other = os.path.join(case.temp, "onefile_98_00001_abcdefghijk")
    os.mkdir(other)
    with open(os.path.join(other, "keep.txt"), "w") as f:
        f.write("other\n")

    start = time.monotonic()
    next_exe = case.copy(LARGE_EXE, "rel_next.exe")
    next_run = Run(case, "next", next_exe, FIXTURE_EXIT="7")
    status, processes = next_run.finish()
    note(f"the next run: status {status}, {processes} processes, {time.monotonic() - start:.2f} s;"
         f" temp holds: {' '.join(sorted(os.listdir(case.temp)))}")
    if status != "0x00000007":
        fail(f"the next run's status is {status}, expected 0x00000007")
    if os.path.exists(folders["killed"]):
        fail("the killed run's folder is still there")
    if not os.path.isfile(os.path.join(folders["running"], "main.dll")):
        fail("the running launcher's folder lost its main module")
    # Its main module alone, loaded, would stand any removal: every file must be there.
    if files_below(folders["orphan"]) != orphan_files:
        fail("the folder the orphaned child holds lost files")
    if not os.path.isfile(os.path.join(other, "keep.txt")):
        fail("the folder of another shape was touched")
    if not os.path.islink(link):
        fail("the link is gone")
    if not all(os.path.isfile(path) for path in victim_files):
        fail("the link's target lost files")
    next_folder = next_run.folder()
    if not next_folder or os.path.exists(next_folder):
        fail(f"the next run left its own folder: '{next_folder}'")

    # The running launcher ends as usual and removes its own folder.
    runs["running"].interrupt()
    runs["running"].runner.wait()
    if os.path.exists(folders["running"]):
        fail("the running launcher's folder is still there after its Ctrl+C")
    # Once the orphaned child is gone too, a start takes its folder.
    os.kill(orphan_child, signal.SIGKILL)
    runs["orphan"].runner.wait()
    Run(case, "last", next_exe, FIXTURE_EXIT="0").finish()
    if os.path.exists(folders["orphan"]):
        fail("the orphaned child's folder is still there after it ended")
    os.remove(link)
    shutil.rmtree(other)
    case.expect_temp_empty()


def sweep_off():
    """6. Packed with --sweep off, a start leaves a killed run's folder where it is."""
    case = Case("sweep_off")
    leftover = os.path.join(case.temp, "onefile_17_000001_abcdefghijk")
    os.mkdir(leftover)
    with open(os.path.join(leftover, "main.dll"), "w") as f:
        f.write("left\n")
    status, _ = Run(case, "off", case.copy(NO_SWEEP_EXE, "rel_no_sweep.exe"), FIXTURE_EXIT="3").finish()
    if status != "0x00000003":
        fail(f"status {status}, expected 0x00000003")
    if not os.path.isfile(os.path.join(leftover, "main.dll")):
        fail("a launcher packed with --sweep off removed a leftover folder")
    if os.listdir(case.temp) != [os.path.basename(leftover)]:
        fail(f"temp folder holds: {' '.join(os.listdir(case.temp))}")


def rename_while_unpacking():
    """4. A rename of the launcher's executable while its parent unpacks fails, and the run goes
    on unharmed. A cmd script started before the launcher waits for the main module to appear,
    tries to move the executable at once and lists what was unpacked by then; fewer files than
    the archive holds show that the attempt fell inside the unpacking. After the run the same
    move succeeds: the refusal was the parent's hold, which ends once the child exists."""
    case = Case("rename_unpacking")
    exe = case.copy(LARGE_EXE, "rel_rename_unpacking.exe")
    moved = os.path.join(case.dir, "moved.exe")
    ready, script, said = (os.path.join(case.dir, name) for name in ("ready", "rename.cmd", "rename.out"))
    temp_w, exe_w, moved_w = wine_path(case.temp), wine_path(exe), wine_path(moved)
    with open(script, "w", newline="\r\n") as f:
        f.write("\n".join([
            "@echo off", f"echo ready> {wine_path(ready)}", ":wait",
            f"for /d %%d in ({temp_w}\\onefile_*) do if exist %%d\\main.dll goto go", "goto wait", ":go",
            f"move {exe_w} {moved_w}", "echo move status %errorlevel%",
            f"for /d %%d in ({temp_w}\\onefile_*) do dir /b /s /a-d %%d", ""]))
    with open(said, "wb") as output:
        poller = subprocess.Popen([WINE, "cmd", "/c", wine_path(script)], stdin=subprocess.DEVNULL,
                                  stdout=output, stderr=subprocess.STDOUT)
    try:
        if not wait_for(60, non_empty(ready)):
            fail("the rename script never started")
            return
        run = Run(case, "run", exe)
        status, processes = run.finish()
        wait_for(10, lambda: "move status" in read_text(said))
    finally:
        poller.kill()
        poller.wait()
    lines = read_text(said).replace("\r", "").splitlines()
    unpacked = sum("onefile_" in line.lower() for line in lines)
    total = sum(len(files) for _, _, files in os.walk(os.path.join(PACKED, "large")))
    note(f"rename tried with {unpacked} of {total} files unpacked:"
         f" {' '.join(line for line in lines if 'onefile_' not in line.lower())}")
    note(f"the run: status {status}, {processes} processes")
    if not any("move status" in line for line in lines) or unpacked >= total:
        if os.path.exists(moved):
            os.replace(moved, exe)
        raise TooLate("the rename came after the unpacking")
    if not any("move status 1" in line for line in lines):
        fail("the executable was renamed while its parent unpacked")
    if not os.path.isfile(exe) or os.path.exists(moved):
        fail("the executable is not at its own path after the run")
    if status != "0x00000000":
        fail(f"status {status}, expected 0x00000000")
    if processes != "2":
        fail(f"{processes} processes, expected parent and child")
    case.expect_temp_empty()
    subprocess.run([WINE, "cmd", "/c", "move", exe_w, moved_w], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.isfile(moved):
        fail("the executable could not be moved after the run either")
    case.expect_no_launcher_left()


def until_in_time(case):
    """A case whose event can land too late on a busy machine runs up to three times before
    that counts as a failure."""
    for attempt in (1, 2, 3):
        try:
            case()
            return
        except TooLate as late:
            what_came_late = str(late)
            note(f"{what_came_late} (attempt {attempt})")
    fail(f"{what_came_late} in each of three attempts")


def main():
    # The launchers run in a folder of their own, never in the build tree.
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(WORK, "cwd"))
    os.chdir(os.path.join(WORK, "cwd"))
    until_in_time(rename_while_unpacking)
    until_in_time(ctrl_c_while_unpacking)
    until_in_time(ctrl_c_while_caching)
    ctrl_c_while_running()
    killed_while_unpacking()
    killed_while_running()
    sweep_off()
    os.chdir("/")
    shutil.rmtree(WORK, ignore_errors=True)
    if failures:
        print(f"{failures} check(s) failed", file=sys.stderr)
        return 1
    print("all interrupt checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
