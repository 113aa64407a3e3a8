#!/usr/bin/env python3
"""The benchmark: the launcher under Wine against the platform's floor under the same Wine (the
decode-and-write limit, plain Win32 file calls, two process starts), the native decoder and tar,
the packer against the zstd command, and a peer one-file tool built with makensis. Medians over
repeated runs: in rounds where a ratio divides one figure by others (measure_in_turn), by
hyperfine elsewhere. Writes docs/benchmarks.md and its plots.

Called by ./veldra bench, which exports ROOT, BUILD, DEPS, PACKER, WINE64, WINE32, WINESERVER and
VELDRA_ARCH (the architecture measured, whichever runs here). --self-test runs every series on
tiny inputs into a scratch folder and checks the report, so that the machinery cannot rot."""
import argparse
import json
import mmap
import os
import random
import re
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import report  # noqa: E402  (beside this script, not installed)

# Every series a run can take, in the order a full run measures them.
SERIES = ["sizes", "files", "peer", "pack", "startup", "sweep"]
# The series that build an earlier commit of the launcher first: left out of --quick unless named.
SLOW_SERIES = {"pack", "startup"}
# The pipeline that packs replaced, and the last launcher that started through the C runtime DLL.
OLD_PIPELINE_COMMIT = "38f3ddb"
OLD_STARTUP_COMMIT = "cf7cc4c"
# The launcher's folder template in cached mode for the bench: the Wine prefix's temp folder (a
# cached folder is the user's own), one folder per build's hash.
CACHED_TEMPLATE = "{TEMP}\\veldra-bench\\{PAYLOAD_HASH}"
# Many-file applications: one folder per this many files, and the sizes of a file.
FILES_PER_FOLDER = 100
FILE_BYTES = (512, 8192)
FOLDER_GROUPS = ("lib", "share", "plugins")


@dataclass
class Setup:
    root: Path
    build: Path
    deps: Path
    packer: str
    arch: str
    loader: str
    loader32: str
    wineserver: str
    work: Path
    docs: Path
    runs: int
    files_runs: int
    level: str
    sizes: list
    main_size: int
    file_counts: list
    startup_sizes: list
    sweep_folders: int
    quick: bool
    warmup: int = 1
    cached_template: str = CACHED_TEMPLATE
    # The suite's own server serves a self-test: stopping it would end the other tests' runs.
    own_server: bool = True
    wine_temp_windows: str = ""
    wine_temp: Path = Path("/nonexistent")
    windows_paths: dict = field(default_factory=dict)

    @property
    def tree(self):
        return self.build / self.arch

    @property
    def cc(self):
        triple = "i686-w64-mingw32" if self.arch == "x86" else "x86_64-w64-mingw32"
        return [f"{triple}-gcc", "-O2", "-municode", "-s"]

    @property
    def level_options(self):
        return ["--level", self.level] if self.level else []


def say(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


def run(command, **options):
    """A command that must succeed; its output is returned when captured."""
    options.setdefault("check", True)
    return subprocess.run([str(part) for part in command], **options)


def output_of(command, **options):
    return run(command, capture_output=True, text=True, **options).stdout


def wine(s, *arguments, **options):
    options.setdefault("stdin", subprocess.DEVNULL)
    return run([s.loader, *arguments], **options)


def windows_path(s, path):
    """A Linux path as the Wine programs name it, asked of winepath once per path: winepath is a
    Wine process start of its own and never belongs in a timed part."""
    key = str(path)
    if key not in s.windows_paths:
        text = output_of([s.loader, "winepath", "-w", key], stdin=subprocess.DEVNULL)
        s.windows_paths[key] = text.strip().splitlines()[-1]
    return s.windows_paths[key]


def find_wine_temp(s):
    """The prefix's own temp folder, asked of it once its server runs: as Windows and as Linux
    sees it."""
    text = wine(s, "cmd.exe", "/c", "echo", "%TEMP%", capture_output=True, text=True, check=False).stdout
    s.wine_temp_windows = text.replace("\r", "").strip().splitlines()[-1] if text.strip() else ""
    linux = output_of([s.loader, "winepath", "-u", s.wine_temp_windows], stdin=subprocess.DEVNULL).strip()
    s.wine_temp = Path(linux.rstrip("/"))
    if not s.wine_temp_windows or not s.wine_temp.is_dir():
        sys.exit(f"bench: could not find the Wine prefix's temp folder (got '{s.wine_temp_windows}', '{linux}')")


def start_wine_server(s):
    """A persistent server serves every run; the services it starts get no pipe of ours."""
    subprocess.run([s.wineserver, "-p"], stderr=subprocess.DEVNULL, check=False)
    subprocess.run([s.loader, "cmd.exe", "/c", "exit", "0"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def stop_wine_server(s):
    subprocess.run([s.wineserver, "-k"], stderr=subprocess.DEVNULL, check=False)


def shell_line(command):
    return command if isinstance(command, str) else shlex.join(str(part) for part in command)


def measure(s, name, command, prepare="true", runs=None):
    """Median wall time in seconds of one command over repeated runs, by hyperfine.

    Every run starts with no dirty pages of an earlier one, so that write-back of what one
    command wrote is not charged to the next. Wine on this kind of machine now and then fails to
    start a process at all (it cannot place its shared user data page and exits with 1, silently
    under WINEDEBUG=-all), so one failed series is said and measured once more."""
    runs = runs or s.runs
    result = s.work / f"{name}.json"
    log = s.work / f"{name}.log"
    hyperfine = ["hyperfine", "--style", "basic", "--runs", str(runs), "--warmup", str(s.warmup),
                 "--prepare", f"{shell_line(prepare)}; sync", "--export-json", str(result), shell_line(command)]
    for attempt in (1, 2):
        with open(log, "w") as out:
            done = subprocess.run(hyperfine, stdout=out, stderr=subprocess.STDOUT)
        if done.returncode == 0:
            return median_of(result)
        say(f"measuring {name} failed (attempt {attempt} of 2):")
        sys.stderr.write(log.read_text())
    sys.exit(f"bench: could not measure {name}")


def recording_environment(s):
    """The environment in which the fixture's run_code records its figures into work/record.txt,
    with no record of an earlier run left there."""
    record = s.work / "record.txt"
    record.unlink(missing_ok=True)
    return dict(os.environ, FIXTURE_RECORD=windows_path(s, record))


def read_record(s):
    """The record's "name value" lines, as a dict of strings."""
    text = (s.work / "record.txt").read_text().replace("\r", "")
    return dict(line.split() for line in text.splitlines() if line.strip())


def timed_run(s, entry):
    """One run of a measure_in_turn entry, after its prepare line and `sync`: the seconds it took;
    for a recording entry, the part of them before run_code's entry ("to_entry") or from there to
    the end ("after_entry"); None when it failed."""
    record = entry.get("record")
    environment = recording_environment(s) if record else os.environ
    subprocess.run(["sh", "-c", f"{shell_line(entry.get('prepare', 'true'))}; sync"], check=True)
    start = time.time_ns()
    done = subprocess.run([str(part) for part in entry["command"]], env=environment, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.time_ns()
    if done.returncode != 0:
        return None
    if not record:
        return (end - start) / 1e9
    entered = int(read_record(s)["entered_ns"])
    return (entered - start if record == "to_entry" else end - entered) / 1e9


def measure_in_turn(s, name, entries, runs):
    """Median seconds of each entry, the entries run in turn, one of each per round after the
    warm-up rounds: a drift of the shared machine in the course of the series then moves a
    measurement and its floors alike, where one block of runs per command let a floor measured in
    a slow minute flatter or spoil a ratio. Each entry has a key, a command, and optionally a
    prepare line (shell, untimed, then `sync`, as in measure) and record (see timed_run). A run that fails is run once more, as Wine now and then fails to start a
    process; the times of every run go to work/NAME.json."""
    times = {entry["key"]: [] for entry in entries}
    for round_number in range(s.warmup + runs):
        for entry in entries:
            seconds = timed_run(s, entry)
            if seconds is None:
                say(f"measuring {name}: {entry['key']} failed; once more")
                seconds = timed_run(s, entry)
            if seconds is None:
                sys.exit(f"bench: could not measure {entry['key']} of {name}: {shell_line(entry['command'])}")
            if round_number >= s.warmup:
                times[entry["key"]].append(seconds)
    save_figures(s.work / f"{name}.json", times)
    return {key: statistics.median(values) for key, values in times.items()}


def median_of(path):
    return json.loads(Path(path).read_text())["results"][0]["median"]


def load_figures(path):
    return json.loads(Path(path).read_text()) if Path(path).exists() else {}


def save_figures(path, figures):
    Path(path).write_text(json.dumps(figures, indent=1, sort_keys=True) + "\n")


def run_note():
    """When and how this run was made, for the sections it writes."""
    return f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, `bench.py {shlex.join(sys.argv[1:])}`".replace(
        "bench.py `", "bench.py`")


def load_note():
    one, five, _ = os.getloadavg()
    return f"{one:.2f} (1 min), {five:.2f} (5 min)"


# ---- applications and their builds -------------------------------------------------------------

def make_sized_app(s, folder, mb, alignment=None):
    """make_app.sh's application of MB megabytes, made once per work folder."""
    if (folder / "main.dll").exists():
        return
    environment = dict(os.environ, VELDRA_ARCH=s.arch)
    if alignment:
        environment["MAIN_FILE_ALIGNMENT"] = str(alignment)
    run(["bash", HERE / "make_app.sh", folder, mb], env=environment)


def build_fixture_main(s, out):
    """The fixture's main module without a bulk: a main DLL that returns at once."""
    out.parent.mkdir(parents=True, exist_ok=True)
    support = HERE.parent / "support"
    run([s.cc[0], "-O2", "-shared", "-o", out, support / "fixture_app.c", "-Wl,--kill-at", "-s", "-lpsapi"])


class Corpus:
    """Real file contents, handed out in order so that no two files share bytes until the corpus
    wraps: headers and documentation for text, Wine's own DLLs for binary files."""

    def __init__(self, arch, text_bytes, binary_bytes):
        self.text = self._read(sorted(Path("/usr/include").rglob("*.h")), text_bytes)
        dlls = "/usr/lib/i386-linux-gnu/wine/i386-windows" if arch == "x86" else \
            "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
        self.binary = self._read(sorted(Path(dlls).glob("*.dll")), binary_bytes)
        self.at = {"text": 0, "binary": 0}

    @staticmethod
    def _read(paths, limit):
        parts, total = [], 0
        for path in paths:
            if total >= limit:
                break
            try:
                data = path.read_bytes()
            except OSError:
                continue
            parts.append(data)
            total += len(data)
        data = b"".join(parts)[:limit]
        return data or b"\0" * 4096

    def take(self, kind, size):
        data = getattr(self, kind)
        start = self.at[kind] % max(1, len(data) - size)
        self.at[kind] = start + size
        return data[start:start + size]


def make_files_app(s, folder, count, main_dll):
    """An application of COUNT files of 0.5-8 KB in one folder per hundred (under three group
    folders) beside a main DLL that returns at once, like an embedded runtime's library or a
    plug-in tree. Deterministic for a count, made once per work folder."""
    if (folder / "main.dll").exists():
        return
    if folder.exists():
        shutil.rmtree(folder)
    rng = random.Random(count)
    groups = [folder / name for name in FOLDER_GROUPS]
    leaves = [groups[i % len(groups)] / f"pkg_{i:03d}" for i in range(max(1, round(count / FILES_PER_FOLDER)))]
    corpus = Corpus(s.arch, count * FILE_BYTES[1] // 2, count * FILE_BYTES[1] // 8)
    for leaf in leaves:
        leaf.mkdir(parents=True, exist_ok=True)
    for n in range(count):
        kind = "binary" if n % 4 == 3 else "text"
        extension = ".dll" if kind == "binary" else (".lua", ".txt", ".json", ".mo")[n % 4]
        data = corpus.take(kind, rng.randint(*FILE_BYTES))
        (leaves[rng.randrange(len(leaves))] / f"f{n:05d}{extension}").write_bytes(data)
    shutil.copyfile(main_dll, folder / "main.dll")


def write_manifest(app, manifest):
    """The tree floor's list of an application folder: every folder before what it holds."""
    lines = []
    for here, folders, files in os.walk(app):
        folders.sort()
        relative = Path(here).relative_to(app)
        for name in folders:
            lines.append("d " + str(relative / name).replace("/", "\\").removeprefix(".\\"))
        for name in sorted(files):
            size = (Path(here) / name).stat().st_size
            lines.append(f"f {size} " + str(relative / name).replace("/", "\\").removeprefix(".\\"))
    manifest.write_text("\n".join(lines) + "\n")


def tree_stats(app):
    files = [p for p in Path(app).rglob("*") if p.is_file()]
    folders = [p for p in Path(app).rglob("*") if p.is_dir()]
    return len(files), len(folders), sum(p.stat().st_size for p in files)


def pack(s, app, out, *options):
    run([s.packer, "pack", app, "-o", out, "--arch", s.arch, "--execution-level", "asInvoker", "--quiet",
         *s.level_options, *options])


def pack_cached(s, app, out):
    pack(s, app, out, "--unpack-mode", "cached", "--template", s.cached_template)


def extract_frame(s, block, frame):
    """The frame alone, cut out of a block after its magic, with the length inspect reports."""
    text = output_of([s.packer, "inspect", block])
    length = int(re.search(r"^frame: (\d+) bytes", text, re.M).group(1))
    frame.write_bytes(Path(block).read_bytes()[3:3 + length])


def frame_window(s, block):
    text = output_of([s.packer, "inspect", block])
    match = re.search(r"^ *window: (\d+) bytes", text, re.M)
    return int(match.group(1)) if match else 0


def build_limit(s, block, out):
    """The decode-and-write limit with BLOCK linked in, as the launcher carries it."""
    prefix = "_" if s.arch == "x86" else ""
    asm = s.work / "limit_block.S"
    asm.write_text(f'    .section .rdata,"dr"\n    .globl {prefix}limit_block\n{prefix}limit_block:\n'
                   f'    .incbin "{block}"\n    .globl {prefix}limit_block_end\n{prefix}limit_block_end:\n')
    zstd = zstd_decoder(s)
    run([*s.cc, "-static", f"-I{zstd / 'include'}", "-o", out, HERE / "limit.c", asm, zstd / "lib" / "libzstd.a"])


def zstd_decoder(s):
    """The launcher's zstd decoder as the build tree made it, laid out as include/ and lib/ in the
    work folder: the limit program links it, and earlier commits' trees find it as their
    VELDRA_DEPS/zstd/ARCH."""
    folder = s.work / "legacy-deps" / "zstd" / s.arch
    library = s.tree / "zstd_decoder" / "lib" / "libzstd.a"
    sources = sorted(p for p in (s.deps / "zstd-src").glob("libzstd-*") if p.is_dir())
    if not library.exists() or not sources:
        raise SystemExit(f"bench: no zstd decoder in {library.parent} or source in {s.deps / 'zstd-src'}: "
                         "run ./veldra build first")
    (folder / "include").mkdir(parents=True, exist_ok=True)
    (folder / "lib").mkdir(parents=True, exist_ok=True)
    for header in ("zstd.h", "zstd_errors.h", "zdict.h"):
        shutil.copyfile(sources[0] / "lib" / header, folder / "include" / header)
    shutil.copyfile(library, folder / "lib" / "libzstd.a")
    return folder


def prepare_size(s, mb):
    """Leaves app, launcher.exe, cached.exe, app.block, app.zst, archive.bin and limit.exe in
    work/MB."""
    folder = s.work / str(mb)
    folder.mkdir(parents=True, exist_ok=True)
    make_sized_app(s, folder / "app", mb)
    pack(s, folder / "app", folder / "launcher.exe")
    run([s.packer, "block", folder / "app", "-o", folder / "app.block", "--arch", s.arch, "--quiet",
         *s.level_options])
    pack_cached(s, folder / "app", folder / "cached.exe")
    extract_frame(s, folder / "app.block", folder / "app.zst")
    run(["zstd", "-q", "-d", "-f", folder / "app.zst", "-o", folder / "archive.bin"])
    build_limit(s, folder / "app.block", folder / "limit.exe")


def entry_times(s, exe, runs):
    """Per run, from the start of the command to run_code's entry and from there to the command's
    end (the child's exit, the removal walk and the parent's exit): medians, and the last
    record's peak private bytes."""
    entries, afters = [], []
    for _ in range(runs):
        environment = recording_environment(s)
        os.sync()
        start = time.time_ns()
        wine(s, exe, env=environment, stdout=subprocess.DEVNULL)
        end = time.time_ns()
        values = read_record(s)
        entered = int(values["entered_ns"])
        entries.append((entered - start) / 1e9)
        afters.append((end - entered) / 1e9)
    memory = {key: int(value) for key, value in values.items() if key.endswith("peak_private")}
    return statistics.median(entries), statistics.median(afters), memory


def page_touch_seconds():
    """What a first write to a fresh page of memory costs here, natively."""
    size = 64 << 20
    memory = mmap.mmap(-1, size)
    start = time.perf_counter()
    for at in range(0, size, 4096):
        memory[at] = 1
    return (time.perf_counter() - start) / (size // 4096)


# ---- the byte-size series and the main application in detail ---------------------------------

def size_entries(s, mb):
    """The launcher, its cached later start and the limit at one size, as measure_in_turn runs them."""
    folder = s.work / str(mb)
    return [
        {"key": f"launcher_{mb}", "command": [s.loader, folder / "launcher.exe"]},
        # A later start of the cached mode: the warm-up run unpacks, every measured run checks.
        {"key": f"cached_{mb}", "command": [s.loader, folder / "cached.exe"]},
        {"key": f"limit_{mb}", "command": [s.loader, folder / "limit.exe", s.wine_temp_windows + "\\limit_out"],
         "prepare": ["rm", "-rf", s.wine_temp / "limit_out"]},
    ]


def size_row(s, mb, measured):
    row = {what: measured[f"{what}_{mb}"] for what in ("launcher", "limit", "cached")}
    row["archive_bytes"] = (s.work / str(mb) / "archive.bin").stat().st_size
    say(f"{mb} MB: launcher {row['launcher']:.3f}s, limit {row['limit']:.3f}s, cached {row['cached']:.3f}s")
    return row


def sizes_series(s):
    figures = {"sizes": {}, "main_size": s.main_size, "small_size": s.sizes[0]}
    for mb in s.sizes:
        say(f"preparing {mb} MB")
        prepare_size(s, mb)
    main = s.work / str(s.main_size)
    small = s.work / str(s.sizes[0])
    trivial, trivial_shell32 = s.work / "trivial.exe", s.work / "trivial_shell32.exe"
    main_dll = windows_path(s, main / "app" / "main.dll")
    # The smallest and the main size against the references their targets divide by, in the same
    # rounds; every other size by itself, for the plot.
    compared = sorted({s.sizes[0], s.main_size})
    say(f"measuring {' and '.join(f'{mb} MB' for mb in compared)} with their references")
    measured = measure_in_turn(s, "sizes_compared", [
        *(entry for mb in compared for entry in size_entries(s, mb)),
        {"key": "decode_only", "command": [s.loader, main / "limit.exe", "--no-write"]},
        {"key": "start_one", "command": [s.loader, trivial]},
        {"key": "start_spawn", "command": [s.loader, trivial, "spawn"]},
        # What any launcher of this shape pays before it decodes a byte: two processes with the
        # image's imports, the second started by the first and loading the main module as the child.
        {"key": "floor_main", "command": [s.loader, trivial_shell32, "spawn", "load", main_dll]},
        {"key": "floor_small", "command": [s.loader, trivial_shell32, "spawn", "load",
                                           windows_path(s, small / "app" / "main.dll")]},
        {"key": "entry_main", "command": [s.loader, main / "launcher.exe"], "record": "to_entry"},
    ], s.runs)
    for mb in s.sizes:
        if mb not in compared:
            say(f"measuring {mb} MB")
            measured.update(measure_in_turn(s, f"size_{mb}", size_entries(s, mb), s.runs))
        figures["sizes"][str(mb)] = size_row(s, mb, measured)
    shutil.rmtree(s.wine_temp / "limit_out", ignore_errors=True)
    plot = "".join(f"{r['archive_bytes']} {r['launcher']} {r['limit']} {r['cached']}\n"
                   for r in figures["sizes"].values())
    (s.work / "plot.dat").write_text(plot)

    say(f"measuring the {s.main_size} MB application in detail")
    d = figures
    for key in ("decode_only", "start_one", "floor_main", "floor_small"):
        d[key] = measured[key]
    d["process_start"] = max(0.0, measured["start_spawn"] - d["start_one"])
    d["start_shell32"] = measure(s, "start_shell32", [s.loader, trivial_shell32])
    # The child's load of the main module on its own: Wine copies a DLL whose sections are not
    # page-aligned in the file into fresh memory, and the decoder's window is fresh memory too.
    d["main_load"] = measure(s, "main_load", [s.loader, trivial, "load", main_dll])
    d["page_touch"] = page_touch_seconds()
    tar = run(["tar", "-C", main / "app", "-cf", "-", "."], stdout=subprocess.PIPE).stdout
    run(["zstd", "-q", "-T0", "--long=27", "-f", "-o", main / "app.tar.zst"], input=tar)
    d["zstd_native"] = measure(s, "zstd_native", f"zstd -q -d -c {shlex.quote(str(main / 'app.zst'))} > /dev/null")
    tar_out = s.work / "tar_out"
    d["tar_native"] = measure(s, "tar_native", ["tar", "--zstd", "-xf", main / "app.tar.zst", "-C", tar_out],
                              prepare=f"rm -rf {shlex.quote(str(tar_out))} && mkdir -p {shlex.quote(str(tar_out))}")
    d["entry"] = measured["entry_main"]
    # The peak memory of both processes, which the fixture records at run_code's entry.
    _, _, d["memory"] = entry_times(s, main / "launcher.exe", 1)

    d["level"] = s.level or "default"
    d["zstd_level"] = int(s.level or 12)
    # In turn, as the sizes: both use both cores, and a block of runs each let a busy minute of
    # the shared machine fall on one side of the ratio alone.
    d.update(measure_in_turn(s, "packer_compared", [
        {"key": "packer", "command": [s.packer, "block", main / "app", "-o", s.work / "p.block", "--arch", s.arch,
                                      *s.level_options], "prepare": ["rm", "-f", s.work / "p.block"]},
        {"key": "zstd_cmd", "command": ["zstd", "-q", "-T0", "--long=27", f"-{d['zstd_level']}", main / "archive.bin",
                                        "-o", s.work / "z.zst"], "prepare": ["rm", "-f", s.work / "z.zst"]},
    ], s.runs))
    d["packer_size"] = (main / "app.zst").stat().st_size
    d["zstd_size"] = (s.work / "z.zst").stat().st_size
    d["window"] = frame_window(s, main / "app.block")
    d["archive_bytes"] = (main / "archive.bin").stat().st_size

    # Where one run goes, phase by phase, at the smallest size and at the main one.
    say(f"tracing the phases of one run at {s.sizes[0]} and {s.main_size} MB")
    for name, folder in (("small", small), ("main", main)):
        run([sys.executable, HERE / "phases.py", s.loader, folder / "launcher.exe", s.runs,
             s.work / f"phases_{name}.json"])
    d["phases"] = {name: load_figures(s.work / f"phases_{name}.json") for name in ("small", "main")}
    aligned_times(s, d)
    save_figures(s.work / "sizes.json", d)
    gnuplot(s, HERE / "plot.gp", s.work / "plot.dat", s.docs / "benchmarks.png")
    return d


def aligned_times(s, d):
    """The main application again, its main module linked with a 4 KiB file alignment, which
    Wine maps instead of reading it whole: the per-run and the cached later start when the
    application's own layout lets it, and that module's load alone."""
    folder = s.work / f"{s.main_size}_aligned"
    say(f"measuring the {s.main_size} MB application with its main module at a 4 KiB file alignment")
    folder.mkdir(parents=True, exist_ok=True)
    make_sized_app(s, folder / "app", s.main_size, alignment=4096)
    pack(s, folder / "app", folder / "launcher.exe")
    pack_cached(s, folder / "app", folder / "cached.exe")
    d["aligned"] = {
        "launcher": measure(s, "launcher_aligned", [s.loader, folder / "launcher.exe"]),
        "cached": measure(s, "cached_aligned", [s.loader, folder / "cached.exe"]),
        "main_load": measure(s, "main_load_aligned", [s.loader, s.work / "trivial.exe", "load",
                                                      windows_path(s, folder / "app" / "main.dll")]),
    }


def gnuplot(s, script, data, out, **variables):
    settings = "".join(f"; {name}={value}" for name, value in variables.items())
    run(["gnuplot", "-e", f"datafile='{data}'; outfile='{out}'{settings}", script])


# ---- many-file applications ------------------------------------------------------------------

def files_app(s, count):
    """Leaves app, manifest, launcher.exe and cached.exe in work/files_COUNT."""
    folder = s.work / f"files_{count}"
    folder.mkdir(parents=True, exist_ok=True)
    main_dll = s.work / "returns_at_once" / "main.dll"
    if not main_dll.exists():
        build_fixture_main(s, main_dll)
    make_files_app(s, folder / "app", count, main_dll)
    write_manifest(folder / "app", folder / "tree.manifest")
    pack(s, folder / "app", folder / "launcher.exe")
    pack_cached(s, folder / "app", folder / "cached.exe")
    return folder


def files_entries(s, folder):
    """The launcher's runs and the plain floors of one many-file tree, in the order of a round. The
    floor programs work on the tree in the prefix's temp folder, where the launcher unpacks it:
    create+write leaves the tree that open+read reads and delete removes."""
    floor = [s.loader, s.work / "tree_floor.exe"]
    root_windows = s.wine_temp_windows + "\\veldra_floor_tree"
    manifest = windows_path(s, folder / "tree.manifest")
    create = [*floor, "create", root_windows, manifest]
    return [
        {"key": "launcher", "command": [s.loader, folder / "launcher.exe"]},
        {"key": "after_run_code", "command": [s.loader, folder / "launcher.exe"], "record": "after_entry"},
        # A later start: the warm-up round's run unpacked, every measured run checks.
        {"key": "cached", "command": [s.loader, folder / "cached.exe"]},
        {"key": "two_process", "command": [s.loader, s.work / "trivial_shell32.exe", "spawn", "load",
                                           windows_path(s, folder / "app" / "main.dll")]},
        {"key": "create", "command": create, "prepare": ["rm", "-rf", s.wine_temp / "veldra_floor_tree"]},
        {"key": "read", "command": [*floor, "read", root_windows, manifest]},
        {"key": "delete", "command": [*floor, "delete", root_windows, manifest]},
    ]


def files_series(s, peer):
    """Each many-file application: the launcher's whole run, what follows run_code's return, the
    cached later start, the plain floors of the same tree, the two-process floor and the peer."""
    figures = {"counts": {}, "load_start": load_note(), "run": run_note()}
    for count in s.file_counts:
        say(f"preparing the application of {count:,} files")
        folder = files_app(s, count)
        files, folders, total = tree_stats(folder / "app")
        row = {"files": files, "folders": folders, "bytes": total,
               "exe_bytes": (folder / "launcher.exe").stat().st_size}
        say(f"measuring {count:,} files")
        row.update(measure_in_turn(s, f"files_{count}", files_entries(s, folder), s.files_runs))
        row["peer"] = peer.measure_app(folder / "app", f"files_{count}", s.files_runs) if peer else {}
        figures["counts"][str(count)] = row
        say(f"{count:,} files: launcher {row['launcher']:.3f}s, plain create {row['create']:.3f}s, "
            f"delete {row['delete']:.3f}s, read {row['read']:.3f}s")
    figures["load_end"] = load_note()
    save_figures(s.work / "files.json", figures)
    data = []
    for count, row in figures["counts"].items():
        floor = row["create"] + row["delete"] + row["two_process"]
        nsis = [row["peer"].get(kind, {}).get("time") for kind in ("zlib", "lzma")]
        data.append(" ".join([count, f"{row['launcher']}", f"{floor}", f"{row['cached']}",
                              f"{row['two_process'] + row['read']}", *[f"{t}" if t else "?" for t in nsis]]))
    (s.work / "files_plot.dat").write_text("\n".join(data) + "\n")
    measured_peer = any("?" not in line for line in data)
    gnuplot(s, HERE / "files_plot.gp", s.work / "files_plot.dat", s.docs / "benchmarks_files.png",
            peer=int(measured_peer))
    return figures


# ---- the peer: makensis one-file executables -------------------------------------------------

PEER_SCRIPT = """\
Unicode true
{target}
SetCompressor /SOLID {compressor}
SilentInstall silent
RequestExecutionLevel user
Name "bench peer"
OutFile "{out}"
Section
  InitPluginsDir
  SetOutPath "$PLUGINSDIR\\app"
  File /r "{app}/*"
  File "/oname=host.exe" "{host}"
  ; The host starts outside the folder: with its current folder inside, the installer's
  ; clean-up at exit left the folder behind under Wine.
  SetOutPath "$TEMP"
  ExecWait '"$PLUGINSDIR\\app\\host.exe"' $0
  SetErrorLevel $0
SectionEnd
"""


def pe_machine(path):
    data = Path(path).read_bytes()[:4096]
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, offset + 4)[0]


class Peer:
    """The same applications as one-file executables built with makensis: solid LZMA and zlib,
    silent, unpacked into $PLUGINSDIR, run by a plain host exe that loads the main DLL and calls
    run_code as the launcher's child does, and removed when the installer exits."""

    COMPRESSORS = ("zlib", "lzma")

    def __init__(self, s):
        self.s = s
        self.makensis = shutil.which("makensis")
        self.host = s.tree / "tests" / "e2e" / "host" / "plain_host.exe"
        self.target = self._target()
        self.loader = None
        self.why_not = ""

    def _target(self):
        """amd64 stubs where makensis has them for an x64 host; else its 32-bit default, which
        starts the x64 host as a 32-bit program starts any other."""
        if self.s.arch != "x64" or not self.makensis:
            return ""
        stubs = Path("/usr/share/nsis/Stubs")
        return "Target amd64-unicode" if any(stubs.glob("*amd64-unicode*")) else ""

    def available(self):
        if not self.makensis:
            self.why_not = "makensis is not installed"
        elif not self.host.exists():
            self.why_not = f"the plain host {self.host} is not built"
        return not self.why_not

    def build(self, app, out, compressor):
        if out.exists() and out.stat().st_mtime >= max(p.stat().st_mtime for p in app.rglob("*")):
            return
        script = out.with_suffix(".nsi")
        script.write_text(PEER_SCRIPT.format(target=self.target, compressor=compressor, out=out, app=app,
                                             host=self.host))
        run([self.makensis, "-V1", "-NOCD", script], stdout=subprocess.DEVNULL)

    def runnable(self, exe):
        """The loader that runs EXE here, or None with the reason kept: a 32-bit stub needs a
        kernel that runs 32-bit code."""
        if self.loader is None and not self.why_not:
            if pe_machine(exe) == 0x8664:
                self.loader = self.s.loader
            elif (self.s.deps / "kernel-runs-32-bit").exists() and \
                    (self.s.deps / "kernel-runs-32-bit").read_text().strip() == "yes":
                self.loader = self.s.loader32
            else:
                self.why_not = ("makensis builds a 32-bit stub here (no amd64 stubs in the package) and this "
                                "machine runs no 32-bit code")
        return self.loader

    def measure_app(self, app, name, runs):
        """Sizes of both builds and, where they run, their medians; a run that ends other than
        with 0 or leaves its folder behind is a failure of the bench, not a figure."""
        figures = {}
        for compressor in self.COMPRESSORS:
            out = app.parent / f"nsis_{compressor}.exe"
            self.build(app, out, compressor)
            row = {"bytes": out.stat().st_size}
            loader = self.runnable(out)
            if loader:
                before = set(self.s.wine_temp.glob("ns*.tmp"))
                done = subprocess.run([loader, out], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                left = set(self.s.wine_temp.glob("ns*.tmp")) - before
                if done.returncode != 0 or left:
                    sys.exit(f"bench: the peer's {out} ended with {done.returncode}, leaving {sorted(map(str, left))}")
                row["time"] = measure(self.s, f"{name}_nsis_{compressor}", [loader, out], runs=runs)
            figures[compressor] = row
        return figures


def peer_series(s, peer):
    """The sized applications, small and main, as the launcher and as the peer builds, their
    start-to-exit times side by side, and the packer's smallest setting against the peer's size."""
    figures = {"apps": {}, "load_start": load_note(), "why_not": "", "run": run_note()}
    for mb in sorted({s.sizes[0], s.main_size}):
        folder = s.work / str(mb)
        folder.mkdir(parents=True, exist_ok=True)
        make_sized_app(s, folder / "app", mb)
        if not (folder / "launcher.exe").exists():
            pack(s, folder / "app", folder / "launcher.exe")
        say(f"the peer at {mb} MB")
        row = {"launcher": measure(s, f"peer_launcher_{mb}", [s.loader, folder / "launcher.exe"]),
               "launcher_bytes": (folder / "launcher.exe").stat().st_size}
        row["peer"] = peer.measure_app(folder / "app", f"peer_{mb}", s.runs)
        figures["apps"][str(mb)] = row
    # The packer's smallest setting: the highest levels with the largest window the launcher
    # decodes; the packer's default window already fits the archive up to that.
    main = s.work / str(s.main_size)
    smallest = {}
    for level in ("19", "22"):
        out = main / f"launcher_level{level}.exe"
        run([s.packer, "pack", main / "app", "-o", out, "--arch", s.arch, "--execution-level", "asInvoker",
             "--quiet", "--level", level, "--window-log", "27"])
        smallest[level] = out.stat().st_size
    figures["smallest"] = smallest
    figures["small_size"], figures["main_size"] = s.sizes[0], s.main_size
    figures["why_not"] = peer.why_not
    figures["load_end"] = load_note()
    save_figures(s.work / "peer.json", figures)
    return figures


# ---- the pack time, the start-up, the sweep ---------------------------------------------------

def built_with_these_deps(s, folder, product):
    """A build kept in the work folder names the set-up folder it was made with (the old packer
    links with its zstd library at pack time): one made from another checkout is made again."""
    deps = folder / "deps"
    return product.exists() and deps.exists() and deps.read_text() == str(s.deps)


def build_old_tree(s, commit, folder, target):
    """An earlier commit's launcher tree, built in the work folder."""
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "src").mkdir(parents=True)
    archive = run(["git", "-C", s.root, "archive", commit], stdout=subprocess.PIPE).stdout
    run(["tar", "-x", "-C", folder / "src"], input=archive)
    toolchain = "i686" if s.arch == "x86" else "x86_64"
    run(["cmake", "-S", folder / "src", "-B", folder / s.arch,
         f"-DCMAKE_TOOLCHAIN_FILE={folder / 'src' / 'cmake' / f'{toolchain}-w64-mingw32.cmake'}",
         "-DCMAKE_BUILD_TYPE=Release", f"-DVELDRA_DEPS={zstd_decoder(s).parent.parent}", f"-DVELDRA_OUT_ROOT={folder}",
         "-DVELDRA_RUN_WINE=OFF", "-DBUILD_TESTING=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", folder / s.arch, "--target", target, "-j", "2"], stdout=subprocess.DEVNULL)


def build_old_pipeline(s):
    """The packer that compiled the build constants, assembled the block and linked it with mingw
    and windres, with its launcher libraries, from the last commit that packed that way."""
    old = s.work / "old"
    if built_with_these_deps(s, old, old / "host" / "veldra-packer"):
        return old
    build_old_tree(s, OLD_PIPELINE_COMMIT, old, "veldra_main")
    run(["cmake", "-S", old / "src" / "build" / "packer", "-B", old / "host", "-DCMAKE_BUILD_TYPE=Release",
         f"-DVELDRA_LAUNCHER_ROOT={old}", f"-DVELDRA_ZSTD_ROOT={zstd_decoder(s).parent}"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", old / "host", "--target", "veldra-packer", "-j", "2"], stdout=subprocess.DEVNULL)
    (old / "deps").write_text(str(s.deps))
    return old


def pack_series(s):
    """Pack time of the main application, folder to finished executable: the pack as it is (the
    stub filled in), the pipeline it replaced, and the zstd command on the archive stream at the
    same level."""
    folder = s.work / str(s.main_size)
    folder.mkdir(parents=True, exist_ok=True)
    make_sized_app(s, folder / "app", s.main_size)
    run([s.packer, "block", folder / "app", "-o", folder / "app.block", "--arch", s.arch, "--quiet",
         *s.level_options])
    extract_frame(s, folder / "app.block", folder / "app.zst")
    run(["zstd", "-q", "-d", "-f", folder / "app.zst", "-o", folder / "archive.bin"])
    say(f"measuring the pack time of the {s.main_size} MB application")
    old = build_old_pipeline(s)
    zstd_level = int(s.level or 12)
    stub_exe, old_exe, zstd_out = s.work / "pack_stub.exe", s.work / "pack_old.exe", s.work / "pack_zstd.zst"
    figures = measure_in_turn(s, "pack_compared", [
        {"key": "stub", "command": [s.packer, "pack", folder / "app", "-o", stub_exe, "--arch", s.arch, "--quiet",
                                    *s.level_options], "prepare": ["rm", "-f", stub_exe]},
        {"key": "old", "command": [old / "host" / "veldra-packer", "pack", folder / "app", "-o", old_exe, "--arch",
                                   s.arch, *s.level_options, "--source-dir", old / "src"],
         "prepare": ["rm", "-f", old_exe]},
        {"key": "zstd", "command": ["zstd", "-q", "-T0", "--long=27", f"-{zstd_level}", folder / "archive.bin", "-o",
                                    zstd_out], "prepare": ["rm", "-f", zstd_out]},
    ], s.runs)
    figures.update({
        "level": zstd_level,
        "archive_bytes": (folder / "archive.bin").stat().st_size,
        "main_size": s.main_size,
    })
    figures["stub_bytes"], figures["old_bytes"] = stub_exe.stat().st_size, old_exe.stat().st_size
    save_figures(s.work / "pack.json", figures)
    return figures


def startup_series(s):
    """The launcher's start-up against the one it replaced: a stub built from the last commit
    whose launcher started through the C runtime DLL, filled by today's packer, so that only the
    image's start-up and C functions differ."""
    say("measuring the start-up before and after the launcher's own start-up")
    old = s.work / "old-startup"
    old_stub = old / f"veldra-stub-{s.arch}.exe"
    if not built_with_these_deps(s, old, old_stub):
        build_old_tree(s, OLD_STARTUP_COMMIT, old, "veldra_stub")
        shutil.copyfile(old / s.arch / old_stub.name, old_stub)
        (old / "deps").write_text(str(s.deps))
    new_stub = s.tree / f"veldra-stub-{s.arch}.exe"
    figures = {"stub_new": new_stub.stat().st_size, "stub_old": old_stub.stat().st_size, "sizes": {}}
    for mb in s.startup_sizes:
        folder = s.work / str(mb)
        folder.mkdir(parents=True, exist_ok=True)
        make_sized_app(s, folder / "app", mb)
        row = {}
        for which, stub in (("new", new_stub), ("old", old_stub)):
            pack(s, folder / "app", folder / f"launcher_{which}_startup.exe", "--stub", stub)
        for which in ("new", "old"):
            exe = folder / f"launcher_{which}_startup.exe"
            row[f"run_{which}"] = measure(s, f"startup_{which}_{mb}", [s.loader, exe])
            row[f"entry_{which}"] = entry_times(s, exe, s.runs)[0]
        figures["sizes"][str(mb)] = row
    save_figures(s.work / "startup.json", figures)
    return figures


def make_leftovers(temp, count):
    """COUNT leftover folders of the launcher's shape in TEMP (three files each, one in a
    subfolder), after removing any of an earlier run: the sweep's prepare step."""
    for old in Path(temp).glob("onefile_*_000001_abcdefghijk"):
        shutil.rmtree(old)
    for i in range(1, count + 1):
        folder = Path(temp) / f"onefile_{i}_000001_abcdefghijk"
        (folder / "data").mkdir(parents=True)
        (folder / "main.dll").write_text("a\n")
        (folder / "b.dll").write_text("b\n")
        (folder / "data" / "c.txt").write_text("c\n")


def sweep_series(s):
    """A start of the 5 MB application's launcher with leftover folders of the launcher's shape in
    the temp folder against one with none; the difference is the sweep."""
    folders = s.sweep_folders
    say(f"measuring the start-up sweep of {folders} leftover folders")
    mb = min(5, s.main_size)
    folder = s.work / str(mb)
    folder.mkdir(parents=True, exist_ok=True)
    make_sized_app(s, folder / "app", mb)
    launcher = s.work / "sweep" / "launcher.exe"
    launcher.parent.mkdir(parents=True, exist_ok=True)
    run([s.packer, "pack", folder / "app", "-o", launcher, "--arch", s.arch, "--execution-level", "asInvoker",
         "--quiet"])
    leftovers = [sys.executable, HERE / "bench.py", "--make-leftovers", s.wine_temp]
    figures = {
        "clean": measure(s, "sweep_clean", [s.loader, launcher], prepare=[*leftovers, "0"]),
        "swept": measure(s, "sweep_many", [s.loader, launcher], prepare=[*leftovers, str(folders)]),
        "folders": folders, "budget_ms": 500, "limit": 128, "size": mb,
    }
    make_leftovers(s.wine_temp, folders)
    wine(s, launcher, stdout=subprocess.DEVNULL)
    left = len(list(s.wine_temp.glob("onefile_*_000001_abcdefghijk")))
    make_leftovers(s.wine_temp, 0)
    figures["removed"] = folders - left
    save_figures(s.work / "sweep.json", figures)
    return figures


# ---- the run --------------------------------------------------------------------------------

def machine(s):
    cpu = "unknown processor"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    wine_version = output_of([s.loader, "--version"]).strip()
    bits = "32-bit (x86)" if s.arch == "x86" else "64-bit (x64)"
    return f"{os.uname().machine}, {cpu}, {os.cpu_count()} cores, {wine_version}; the {bits} launcher"


def measure_all(s, chosen):
    if s.own_server:
        start_wine_server(s)
    try:
        find_wine_temp(s)
        for program in ("trivial", "trivial_shell32", "tree_floor"):
            shutil.copyfile(s.tree / "tests" / "scale" / f"{program}.exe", s.work / f"{program}.exe")
        say(f"machine: {machine(s)}; load {load_note()}")
        context = {"machine": machine(s), "load_start": load_note(), "quick": s.quick, "arch": s.arch}
        peer = Peer(s)
        if not peer.available():
            say(f"no peer: {peer.why_not}")
        measured = {}
        if "sizes" in chosen:
            measured["sizes"] = sizes_series(s)
        if "files" in chosen:
            measured["files"] = files_series(s, peer if not peer.why_not else None)
        if "peer" in chosen:
            measured["peer"] = peer_series(s, peer) if not peer.why_not else {"why_not": peer.why_not}
        if "pack" in chosen:
            measured["pack"] = pack_series(s)
        if "startup" in chosen:
            measured["startup"] = startup_series(s)
        if "sweep" in chosen:
            measured["sweep"] = sweep_series(s)
        context["load_end"] = load_note()
        return context, measured
    finally:
        if s.own_server:
            stop_wine_server(s)


def setup_from(arguments):
    environment = os.environ
    root = Path(environment.get("ROOT", HERE.parent.parent))
    build = Path(arguments.build or environment.get("BUILD", root / "out"))
    deps = Path(arguments.deps or environment.get("DEPS", root / ".deps"))
    arch = environment.get("VELDRA_ARCH", "x86")
    loader = environment.get("VELDRA_WINE") or (environment.get("WINE64", "/usr/lib/wine/wine64") if arch == "x64"
                                                 else environment.get("WINE32", "/usr/lib/wine/wine"))
    quick = arguments.quick
    s = Setup(
        root=root, build=build, deps=deps,
        packer=arguments.packer or environment.get("PACKER", str(build / "host" / "veldra-packer")),
        arch=arch, loader=loader, loader32=environment.get("WINE32", "/usr/lib/wine/wine"),
        wineserver=environment.get("WINESERVER", "/usr/lib/wine/wineserver64"),
        work=Path(arguments.work or environment.get("VELDRA_BENCH_DIR", "/tmp/veldra-bench")),
        # A smoke test's figures never replace the committed ones unless asked to.
        docs=Path(arguments.docs or (Path(arguments.work or environment.get("VELDRA_BENCH_DIR", "/tmp/veldra-bench"))
                                     / "docs" if quick else root / "docs")),
        runs=arguments.runs or (2 if quick else 10),
        files_runs=arguments.files_runs or (1 if quick else 5),
        level=arguments.level or "",
        sizes=arguments.sizes or ([1, 2] if quick else [5, 25, 50, 100]),
        main_size=0,
        file_counts=arguments.file_counts or ([100, 300] if quick else [1000, 3000, 10000]),
        startup_sizes=[1, 2] if quick else [5, 50],
        sweep_folders=10 if quick else 100,
        quick=quick)
    s.main_size = arguments.main_size or (s.sizes[-1] if quick else 50)
    if s.main_size not in s.sizes:
        sys.exit(f"bench: the main size {s.main_size} MB is not among the sizes {s.sizes}")
    s.work.mkdir(parents=True, exist_ok=True)
    s.docs.mkdir(parents=True, exist_ok=True)
    return s


def chosen_series(arguments):
    if not arguments.only:
        return [name for name in SERIES if not (arguments.quick and name in SLOW_SERIES)]
    chosen = [name.strip() for name in arguments.only.split(",") if name.strip()]
    unknown = [name for name in chosen if name not in SERIES]
    if unknown:
        sys.exit(f"bench: unknown series {', '.join(unknown)}; the series are {', '.join(SERIES)}")
    return chosen


def self_test(arguments):
    """Every series but the two that build earlier commits, on tiny inputs, into a scratch work
    and docs folder; then the report must hold each section it was given, each target with its
    verdict, and the plots."""
    with tempfile.TemporaryDirectory(prefix="veldra-bench-self-test-") as scratch:
        arguments.work = arguments.work or str(Path(scratch) / "work")
        arguments.docs = str(Path(scratch) / "docs")
        arguments.quick = True
        arguments.runs, arguments.files_runs = 1, 1
        arguments.sizes, arguments.main_size = [1], 1
        arguments.file_counts = [20, 60]
        s = setup_from(arguments)
        s.startup_sizes, s.sweep_folders = [1], 3
        s.own_server = False
        # No warm-up: a smoke test's medians need not be steady, and it must stay fast.
        s.warmup = 0
        s.cached_template = "{TEMP}\\veldra-bench-self-test\\{PAYLOAD_HASH}"
        chosen = ["sizes", "files", "peer", "sweep"]
        # A server that outlives each run by seconds and then ends by itself: one started per Wine
        # run costs seconds each, and the suite's own server, when up, is as good and left alone.
        # The prefix's services start with no pipe of ours, or a captured output would never end.
        subprocess.run([s.wineserver, "-p10"], stderr=subprocess.DEVNULL, check=False)
        subprocess.run([s.loader, "cmd.exe", "/c", "exit", "0"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        find_wine_temp(s)
        # The suite's other tests may leave folders of their own; only what this run adds counts.
        before = set(s.wine_temp.glob("onefile_*")) | set(s.wine_temp.glob("ns*.tmp"))
        try:
            context, measured = measure_all(s, chosen)
        finally:
            if s.wine_temp.is_dir():
                shutil.rmtree(s.wine_temp / "veldra-bench-self-test", ignore_errors=True)
        report.write(s.docs, context, measured, full=False)
        text = (s.docs / "benchmarks.md").read_text()
        problems = []
        for heading in (report.HEAD_TITLE, report.FILES_SECTION, report.PEER_SECTION, report.SWEEP_SECTION,
                        report.FLOOR_SECTION):
            if heading not in text:
                problems.append(f"no section {heading!r}")
        for line in text.splitlines():
            if line.startswith("| ") and ("<=" in line or ">=" in line):
                if not re.search(r"\| (met|missed|not measured[^|]*) \|$", line):
                    problems.append(f"a target without its verdict: {line}")
        for plot in ("benchmarks.png", "benchmarks_files.png"):
            if not (s.docs / plot).stat().st_size:
                problems.append(f"empty plot {plot}")
        counts = measured["files"]["counts"]
        if [counts[str(n)]["files"] for n in arguments.file_counts] != [n + 1 for n in arguments.file_counts]:
            problems.append(f"the many-file applications hold {[r['files'] for r in counts.values()]} files")
        left = set(s.wine_temp.glob("veldra_floor_tree")) | set(s.wine_temp.glob("onefile_*")) | \
            set(s.wine_temp.glob("ns*.tmp"))
        left -= before
        if left:
            problems.append(f"left in the temp folder: {left}")
        if problems:
            print("\n".join(problems), file=sys.stderr)
            print(text, file=sys.stderr)
            return 1
        print(f"bench self-test: {len(text.splitlines())} report lines, every target with its verdict")
        return 0


def main():
    p = argparse.ArgumentParser(description="The launcher's benchmark under Wine; writes docs/benchmarks.md and its plots.")
    p.add_argument("--quick", action="store_true", help="few runs and small sizes: a smoke test of the bench")
    p.add_argument("--only", help=f"these series alone, comma-separated: {', '.join(SERIES)}; the report's "
                                  "other sections stay as they are")
    p.add_argument("--self-test", action="store_true", help="every fast series on tiny inputs, report checked")
    p.add_argument("--runs", type=int, help="runs per median (default 10, quick 2)")
    p.add_argument("--files-runs", type=int, help="runs per median of the many-file series (default 5, quick 1)")
    p.add_argument("--level", help="the packer's level (default: the packer's own)")
    p.add_argument("--sizes", type=lambda text: [int(x) for x in text.split(",")], help="MB, comma-separated")
    p.add_argument("--main-size", type=int, help="the application measured in detail, MB (default 50)")
    p.add_argument("--file-counts", type=lambda text: [int(x) for x in text.split(",")])
    p.add_argument("--work", help="work folder (default VELDRA_BENCH_DIR or /tmp/veldra-bench)")
    p.add_argument("--docs", help="where benchmarks.md and its plots go (default docs/)")
    p.add_argument("--build", help="the build folder holding <arch>/ and host/ (default BUILD)")
    p.add_argument("--deps", help="the set-up folder (default DEPS)")
    p.add_argument("--packer", help="the packer (default PACKER)")
    p.add_argument("--make-leftovers", nargs=2, metavar=("TEMP", "COUNT"), help=argparse.SUPPRESS)
    arguments = p.parse_args()
    if arguments.make_leftovers:
        make_leftovers(arguments.make_leftovers[0], int(arguments.make_leftovers[1]))
        return 0
    if arguments.self_test:
        return self_test(arguments)
    s = setup_from(arguments)
    chosen = chosen_series(arguments)
    context, measured = measure_all(s, chosen)
    report.write(s.docs, context, measured, full=set(chosen) == set(SERIES))
    print((s.docs / "benchmarks.md").read_text())
    return 0


if __name__ == "__main__":
    sys.exit(main())
