"""Writes docs/benchmarks.md from the medians bench.py measured: every section from the figures of
one run, or, for a run of some series alone, their sections in place of the ones there."""
import os
import types


PACK_SECTION = "## Pack time"


def pack_section(times):
    """The pack time of the main application: the pack as it is, the pipeline that compiled and
    linked each pack, and the zstd command at the same level."""
    stub, old, zstd = times["stub"], times["old"], times["zstd"]
    main_size, archive_bytes = times["main_size"], times["archive_bytes"]
    level = int(times["level"])
    ratio = stub / zstd if zstd else float("nan")
    return (
        f"{PACK_SECTION}\n\n"
        f"The {main_size} MB application ({int(archive_bytes):,} bytes of archive stream), folder to finished "
        f"executable, level {level}, medians of repeated runs.\n\n"
        "| what | median | |\n|---|---|---|\n"
        f"| pack from the prebuilt stub (block, place, resources, checksum) | {stub:.3f} s, "
        f"{int(times['stub_bytes']):,} B | |\n"
        f"| the pipeline before it (constants compiled, block assembled, mingw link, windres) | {old:.3f} s, "
        f"{int(times['old_bytes']):,} B | stub pack {stub / old:.2f}x of it |\n"
        f"| `zstd -T0 --long=27 -{level}` on the archive stream | {zstd:.3f} s | |\n"
        f"| target: stub pack <= 1.02 x zstd command | {ratio:.3f} | {'met' if ratio <= 1.02 else 'missed'} |\n\n")


STARTUP_SECTION = "## Start-up"


def startup_section(times):
    """The launcher's own start-up against the one through the C runtime DLL it replaced: the
    stub's size and, per application size, the whole run and the time to run_code."""
    rows = [f"| launcher stub, no payload | {int(times['stub_old']):,} B | {int(times['stub_new']):,} B | "
            f"{times['stub_new'] - times['stub_old']:+,.0f} B |"]
    for mb, row in times["sizes"].items():
        for key, what in (("run", "whole run"), ("entry", "start to entry of run_code")):
            old, new = row[f"{key}_old"], row[f"{key}_new"]
            rows.append(f"| {mb} MB application, {what} | {old:.3f} s | {new:.3f} s | {new - old:+.3f} s |")
    return (
        f"{STARTUP_SECTION}\n\n"
        "The launcher with its own start-up and C functions (imports from KERNEL32.dll and SHELL32.dll "
        "alone) against the same launcher as it was when it started through the C runtime DLL, both "
        "stubs filled by today's packer with the same applications; medians of repeated runs measured "
        "one after the other in the same bench.\n\n"
        "| what | C runtime DLL | own start-up | change |\n|---|---|---|---|\n" + "\n".join(rows) + "\n\n")


SWEEP_SECTION = "## Start-up sweep"


def sweep_section(times):
    """A start with leftover folders of killed runs against one with none."""
    sweep = times["swept"] - times["clean"]
    bound = times["budget_ms"] / 1000
    return (
        f"{SWEEP_SECTION}\n\n"
        f"A start of the {times['size']} MB application's launcher with {int(times['folders'])} leftover folders of its "
        "shape in the temp folder (three files each) against a start with none; medians of repeated runs.\n\n"
        "| what | measured | bound |\n|---|---|---|\n"
        f"| whole run, no leftovers | {times['clean']:.3f} s | |\n"
        f"| whole run, {int(times['folders'])} leftovers | {times['swept']:.3f} s | |\n"
        f"| the sweep (difference) | {sweep:.3f} s | {bound:.3f} s and one folder's removal |\n"
        f"| folders removed by one start | {int(times['removed'])} of {int(times['folders'])} | "
        f"{int(times['limit'])} |\n\n")


FLOOR_SECTION = "## The targets against the floor of two processes"


def floor_section(a):
    """Each time target next to the least that a run of this shape costs here: two processes whose
    images import KERNEL32 and SHELL32 and split their command line with it, the second started by
    the first and loading the main module, plus the decoding (and at the small size the writing)
    that the bench's own references do in one process."""
    if not a.floor_main or not a.floor_small:
        return ""
    decode_work = max(0.0, a.decode_only - a.start_one)
    small_work = max(0.0, a.small_limit - a.start_one)
    rows = [
        (f"{a.main_size} MB whole run", "1.20 x (decode only + one process start)",
         1.20 * (a.decode_only + a.process_start), a.floor_main + decode_work, a.launcher),
        (f"{a.main_size} MB whole run", "1.6 x native `zstd -d`", 1.6 * a.zstd_native,
         a.floor_main + decode_work, a.launcher),
        (f"{a.small_size} MB whole run", "decode and write + 2 x one process start",
         a.small_limit + 2 * a.process_start, a.floor_small + small_work, a.small_launcher),
        (f"{a.main_size} MB cached mode, a later start", "3 x one process start (trivial program)",
         3 * a.start_one, a.floor_main, a.cached),
    ]
    lines = []
    for what, bound_text, bound, floor, measured in rows:
        where = "below the floor" if bound < floor else "above the floor"
        lines.append(f"| {what} | {bound_text}: {bound:.3f} s | {floor:.3f} s | {measured:.3f} s | {where} |")
    return (
        f"{FLOOR_SECTION}\n\n"
        "A launcher run is two processes whose images import KERNEL32.dll and SHELL32.dll, the second "
        "started by the first and loading the main module. The trivial program does that much and nothing "
        f"else (`spawn load`, with SHELL32 and the split command line): {a.floor_main:.3f} s with the "
        f"{a.main_size} MB application's main module, {a.floor_small:.3f} s with the {a.small_size} MB one. "
        "A whole run must also decode the frame, which the decode-only reference does in "
        f"{decode_work:.3f} s beyond its own process start ({a.small_size} MB: decode and write, "
        f"{small_work:.3f} s). Their sum is a floor for any launcher with these imports on this machine, "
        "before it writes, checks or removes anything; a target below it cannot be met by work on the "
        "launcher.\n\n"
        "| run | target | floor | launcher | target is |\n|---|---|---|---|---|\n" + "\n".join(lines) + "\n\n"
        "The targets set against that floor:\n\n"
        "| target | measured | |\n|---|---|---|\n" + "\n".join(
            target_row(f"{what} <= {bound:.2f} x its floor", measured / floor, bound)
            for what, measured, floor, bound in (
                (f"{a.small_size} MB whole run", a.small_launcher, a.floor_small + small_work, 1.10),
                (f"{a.main_size} MB whole run", a.launcher, a.floor_main + decode_work, 1.10),
                (f"{a.main_size} MB cached mode, a later start", a.cached, a.floor_main, 1.15))) + "\n\n")


PHASES_SECTION = "## Where a run goes"


def phases_section(a):
    """The phases of one run at the smallest size and at the main one, from phases.py's traces."""
    small_size, main_size, start_one, start_shell32, main_load = (
        a.small_size, a.main_size, a.start_one, a.start_shell32, a.main_load)
    # The main application again, its main module at a 4 KiB file alignment.
    aligned = a.aligned
    tables = [a.phases["small"], a.phases["main"]]
    rows = []
    for (phase, small), (_, main) in zip(tables[0]["phases"], tables[1]["phases"]):
        rows.append(f"| {phase} | {small:.3f} s | {main:.3f} s |")
    rows.append(f"| whole run, traced | {tables[0]['traced_total']:.3f} s | {tables[1]['traced_total']:.3f} s |")
    return (
        f"{PHASES_SECTION}\n\n"
        "One run cut at the calls each phase ends with, from Wine's timestamped trace of process calls and "
        "DLL loads (`WINEDEBUG=+timestamp,+process,+loaddll`, `tests/scale/phases.py`), medians of repeated "
        "runs. The trace costs time of its own, so the traced whole run is longer than the untraced median "
        "above; the phases show where the time goes, not what each costs untraced.\n\n"
        f"| phase | {small_size} MB | {main_size} MB |\n|---|---|---|\n" + "\n".join(rows) + "\n\n"
        "| for comparison | median |\n|---|---|\n"
        f"| a trivial program that imports KERNEL32 alone, whole run | {start_one:.3f} s |\n"
        f"| the same program importing SHELL32 and splitting its command line with it | {start_shell32:.3f} s |\n"
        f"| what the SHELL32 import costs each process (it loads USER32, GDI32 and more, whose "
        f"initialization runs before the launcher's first instruction) | {start_shell32 - start_one:.3f} s |\n"
        f"| the {main_size} MB application's main DLL loaded by the trivial program, less the program alone | "
        f"{max(0.0, main_load - start_one):.3f} s |\n"
        "| the same main DLL linked with a 4 KiB file alignment, which Wine maps instead of reading, less the "
        f"program alone | {max(0.0, aligned['main_load'] - start_one):.3f} s |\n"
        f"| the {main_size} MB application with that main DLL, whole run | {aligned['launcher']:.3f} s |\n"
        f"| the {main_size} MB application with that main DLL, cached mode, a later start | "
        f"{aligned['cached']:.3f} s, {aligned['cached'] / start_one if start_one else float('nan'):.1f}x the "
        "trivial program |\n\n"
        "What a small application pays beyond decoding and writing, and whose it is:\n\n"
        "- Two Wine process starts with their DLL loads, one per role. Of each, the SHELL32 import's share "
        "is the row above: the image's imports are fixed at KERNEL32 and SHELL32 (for "
        "`CommandLineToArgvW`), so it is paid twice on every run; splitting the command line in the "
        "launcher itself and dropping the import would save it, a change of the image's contract.\n"
        "- The child's creation, the child's check of its parent and its load of the main DLL, which Wine "
        "reads whole into fresh memory when its sections are not page-aligned in the file (the application's "
        "own layout): the row above, most of the child's own phase at "
        f"{main_size} MB and of the cached mode's later start. A main DLL linked with a file alignment of "
        "4 KiB (`-Wl,--file-alignment,4096`, `/FILEALIGN:4096`) is mapped instead, as the rows after it "
        "show.\n"
        "- The removal walk after the child: every file and folder is opened, checked and marked for "
        "deletion through handles, a few round trips to the Wine server each. The walk, the sweep and the "
        "cache check read attributes, size and links through two handle information classes: "
        "`GetFileInformationByHandle` also asks for the volume's serial number, which Wine fetches from its "
        "mount manager in another process, about 0.46 ms a call against 6 us; asked for every file, it cost "
        "the 5 MB run 0.291 s against 0.249 s (medians of 20 paired runs). What is left is the server's: "
        "two threads that each remove half of 64 files take as long as one.\n"
        "- The parent's expansion of `{HOME}` for its folder cache loads OLE32 and COMBASE under Wine.\n\n")


DECODING_SECTION = "## Decoding under Wine"


def decoding_section(a):
    """The decoder under Wine against the native one on the same frame."""
    main_size, decode_only, start_one, zstd_native, page_touch, archive_bytes = (
        a.main_size, a.decode_only, a.start_one, a.zstd_native, a.page_touch, a.archive_bytes)
    wine_decode = max(0.0, decode_only - start_one)
    return (
        f"{DECODING_SECTION}\n\n"
        f"The {main_size} MB application's frame, decoded through one 128 KiB buffer.\n\n"
        "| what | median |\n|---|---|\n"
        f"| native `zstd -d` to /dev/null, whole process | {zstd_native:.3f} s |\n"
        f"| the launcher's toolchain and decoder under Wine, whole process | {decode_only:.3f} s |\n"
        f"| the same less one Wine start of a trivial program | {wine_decode:.3f} s, "
        f"{wine_decode / zstd_native if zstd_native else float('nan'):.2f}x native |\n\n"
        "Where the earlier gap of about two to one went:\n\n"
        "- The decode-only reference used to decode the whole archive into a buffer that doubled as it grew: "
        "reallocations and the first touch of every page of the whole output, about twice the decoding "
        "itself. The same decoder streaming through a 128 KiB buffer, as the launcher does, comes close to "
        "native `zstd -d` (the table above).\n"
        "- The launcher's `memcpy`, `memmove` and `memset` (launcher/c_runtime.cpp) were byte loops; they "
        "now copy words and use the string instructions for long runs. In a profile of the 50 MB run "
        "(`perf`) `memcpy` is then about 2% of the decoding thread's samples.\n"
        f"- A first write to a fresh page of memory costs {page_touch * 1e6:.1f} us on this machine, natively "
        "(a virtual machine). The decoder's window is fresh memory as large as the archive stream, up to the "
        f"frame's window: {int(archive_bytes) // 4096:,} pages here, about "
        f"{int(archive_bytes) // 4096 * page_touch:.3f} s of every decode, under Wine as natively: neither "
        "uses huge pages (Wine asks for none and the kernel gives them only on request).\n"
        "- The decoder is built at the library's own -O3. Its assembly Huffman loop is for Linux and macOS "
        "alone (it takes its argument in the System V register); on x64 the C loops are chosen per "
        "processor (BMI2) at run time, as natively. A native build without the assembly loop decodes within "
        "about 10% of one with it.\n"
        "- Wine reads a PE section that does not start on a page of the file into memory instead of "
        "mapping it: each of the two processes read the launcher's whole block before its first "
        "instruction. The packer now starts the block's section on a page of the file (at most 4 KiB of "
        "padding), and Wine maps it: against the same launcher with the section where the linker left it, "
        "the 50 MB run took 0.630 s instead of 0.703 s and the 5 MB run 0.308 s instead of 0.318 s (medians "
        "of 20 and 30 paired runs), and the parent's peak private bytes fell by the size of the block. The "
        "child still reads the main DLL whole when its sections are not page-aligned: that is the "
        "application's own layout.\n\n")


HEAD_TITLE = "# Benchmarks"
FILES_SECTION = "## Many files"
PEER_SECTION = "## Against a peer one-file tool"
HOW_SECTION = "## How it is measured"


def ratio(x, y):
    return x / y if y else float("nan")


def target_row(what, measured, bound, at_least=False, shown=None):
    """One target with its verdict; a ratio that could not be measured says so."""
    if measured is None:
        return f"| {what} | | not measured |"
    met = measured >= bound if at_least else measured <= bound
    return f"| {what} | {shown or f'{measured:.3f}'} | {'met' if met else 'missed'} |"


def head_section(a, context):
    """The main application's table and its targets, from the byte-size series."""
    memory = a.memory
    window = int(a.window) if a.window else 0
    mib = 1 << 20

    launcher_target = ratio(a.launcher, a.limit + a.process_start)
    cached_target = ratio(a.cached, a.start_one)
    decode_reference = a.decode_only + a.process_start
    overlap_target = ratio(a.launcher, decode_reference)
    native_target = ratio(a.launcher, a.zstd_native)
    small_bound = a.small_limit + 2 * a.process_start
    packer_time = ratio(a.packer, a.zstd_cmd)
    packer_size = ratio(a.packer_size, a.zstd_size)
    child_memory = memory.get("child_peak_private", 0)
    memory_bound = window + 4 * mib

    def verdict(ok):
        return "met" if ok else "missed"

    rows = [
        ("launcher, whole run (parent, unpack, child, run_code, removal)", f"{a.launcher:.3f} s", ""),
        ("launcher, start to entry of run_code", f"{a.entry:.3f} s", ""),
        ("limit: decode and write, same Wine and toolchain", f"{a.limit:.3f} s", f"{ratio(a.launcher, a.limit):.2f}x"),
        ("limit: decode only, through one 128 KiB buffer", f"{a.decode_only:.3f} s", f"{ratio(a.launcher, a.decode_only):.2f}x"),
        ("one process start inside Wine", f"{a.process_start:.3f} s", ""),
        ("cached mode, a later start (check only, no unpack)", f"{a.cached:.3f} s", ""),
        ("decode only + one process start", f"{decode_reference:.3f} s", f"{overlap_target:.2f}x"),
        ("native `zstd -d` of the same frame to /dev/null", f"{a.zstd_native:.3f} s", f"{ratio(a.launcher, a.zstd_native):.2f}x"),
        ("native `tar --zstd -xf` of the same tree", f"{a.tar_native:.3f} s", f"{ratio(a.launcher, a.tar_native):.2f}x"),
        (f"packer, level {a.level}", f"{a.packer:.3f} s, {int(a.packer_size):,} B", ""),
        (f"`zstd -T0 --long=27 -{a.zstd_level}` on the same archive stream", f"{a.zstd_cmd:.3f} s, {int(a.zstd_size):,} B", ""),
        (f"launcher at {a.small_size} MB, whole run", f"{a.small_launcher:.3f} s", ""),
        (f"limit at {a.small_size} MB: decode and write", f"{a.small_limit:.3f} s",
         f"{a.small_launcher - a.small_limit:+.3f} s"),
        ("parent peak private bytes", f"{memory.get('parent_peak_private', 0) / mib:.1f} MiB", ""),
        ("child peak private bytes", f"{child_memory / mib:.1f} MiB", ""),
    ]
    targets = [
        ("launcher whole run <= 1.10 x (limit + one process start)", f"{launcher_target:.3f}", verdict(launcher_target <= 1.10)),
        (f"{a.main_size} MB whole run <= 1.20 x (decode only + one process start)", f"{overlap_target:.3f}",
         verdict(overlap_target <= 1.20)),
        (f"{a.main_size} MB whole run <= 1.6 x native `zstd -d`", f"{native_target:.3f}",
         verdict(native_target <= 1.6)),
        (f"{a.small_size} MB whole run <= decode and write + 2 x one process start",
         f"{a.small_launcher:.3f} s of {small_bound:.3f} s", verdict(a.small_launcher <= small_bound)),
        ("cached later start <= 3 x one process start (trivial program, KERNEL32 alone)", f"{cached_target:.3f}",
         verdict(cached_target <= 3.0)),
        ("packer time <= 1.05 x zstd command", f"{packer_time:.3f}", verdict(packer_time <= 1.05)),
        ("packer size <= 1.001 x zstd command", f"{packer_size:.4f}", verdict(packer_size <= 1.001)),
        ("child peak private bytes <= window + 4 MiB",
         f"{child_memory / mib:.1f} MiB of {memory_bound / mib:.1f} MiB" if window else "window unknown",
         verdict(window and child_memory <= memory_bound)),
    ]
    text = f"{HEAD_TITLE}\n\n"
    text += f"Measured by `./veldra bench` on {context['machine']}.\n"
    text += (f"Load average of this shared machine at the start {context['load_start']}, at the end "
             f"{context['load_end']}.\n")
    text += (f"Application of {a.main_size} MB: {int(a.archive_bytes):,} bytes of archive stream in a frame of "
             f"{int(a.packer_size):,} bytes, window {window // 1024} KiB. Medians of repeated runs.\n\n")
    text += "| what | median | launcher is |\n|---|---|---|\n"
    text += "".join(f"| {row[0]} | {row[1]} | {row[2]} |\n" for row in rows)
    text += "\n| target | measured | |\n|---|---|---|\n"
    text += "".join(f"| {row[0]} | {row[1]} | {row[2]} |\n" for row in targets)
    text += "\n![launcher and limit against archive size](benchmarks.png)\n\n"
    return text


def files_section(f):
    """The many-file applications against the plain floors of the same tree, and the peer."""
    counts = list(f["counts"])
    rows = f["counts"]

    def line(what, cell):
        return f"| {what} | " + " | ".join(cell(rows[c]) for c in counts) + " |"

    def seconds(key):
        return lambda row: f"{row[key]:.3f} s"

    def peer(kind, key):
        def cell(row):
            value = row.get("peer", {}).get(kind, {}).get(key)
            if value is None:
                return "not measured"
            return f"{value:.3f} s, {value / row['launcher']:.2f}x the launcher" if key == "time" else f"{value:,} B"
        return cell

    table = [
        "| what | " + " | ".join(f"{int(c):,} files" for c in counts) + " |",
        "|---|" + "---|" * len(counts),
        line("application: files, folders, bytes", lambda r: f"{r['files']:,}, {r['folders']}, {r['bytes']:,} B"),
        line("launcher executable", lambda r: f"{r['exe_bytes']:,} B"),
        line("launcher, whole run", seconds("launcher")),
        line("of which after run_code returns (child's exit, removal walk, parent's exit)", seconds("after_run_code")),
        line("cached mode, a later start", seconds("cached")),
        line("plain create+write of the tree (each folder made once)", seconds("create")),
        line("plain delete of the tree", seconds("delete")),
        line("plain open+read+close of every file", seconds("read")),
        line("two-process floor (SHELL32 imported, the second loading main.dll)", seconds("two_process")),
        line("peer, zlib: whole run", peer("zlib", "time")),
        line("peer, zlib: size", peer("zlib", "bytes")),
        line("peer, LZMA: whole run", peer("lzma", "time")),
        line("peer, LZMA: size", peer("lzma", "bytes")),
    ]
    targets = []
    for c in counts:
        r = rows[c]
        whole_floor = r["create"] + r["delete"] + r["two_process"]
        cached_floor = r["two_process"] + 1.2 * r["read"]
        n = f"{int(c):,} files"
        targets += [
            target_row(f"{n}: whole run <= 1.05 x (plain create+write + plain delete + two-process floor)",
                       ratio(r["launcher"], whole_floor), 1.05),
            target_row(f"{n}: after run_code <= 1.3 x plain delete", ratio(r["after_run_code"], r["delete"]), 1.3),
            target_row(f"{n}: cached later start <= two-process floor + 1.2 x plain open+read",
                       ratio(r["cached"], cached_floor), 1.0,
                       shown=f"{r['cached']:.3f} s of {cached_floor:.3f} s ({ratio(r['cached'], cached_floor):.3f})"),
        ]
    return (
        f"{FILES_SECTION}\n\n"
        "Applications of many small files, as an embedded runtime's library or a plug-in tree ships them: "
        f"files of {512 / 1024:.1f}-8 KB (headers as text, every fourth one Wine's DLL bytes) in one folder per "
        "hundred under three group folders, beside a main DLL that returns at once. Beside each, plain Win32 "
        "programs of the same toolchain doing only the file calls on the same tree in the same temp folder "
        "(`tests/scale/tree_floor.c`), the two-process floor, and the peer one-file tool. Medians of "
        f"repeated runs from one run ({f['run']}), the launcher's runs and the floors' taken in turn; "
        f"load average of the shared machine {f['load_start']} at the start, {f['load_end']} at the end.\n\n"
        + "\n".join(table) + "\n\n| target | measured | |\n|---|---|---|\n" + "\n".join(targets) + "\n\n"
        "The time after run_code returns is the command's end less the moment run_code recorded on entry, "
        "in separate runs: it holds the child's exit and the parent's wait and exit besides the removal walk, "
        "so it is an upper bound of the walk. A ratio that holds from 1,000 to 10,000 files says the cost "
        "grows with the number of files as the floor's does.\n\n"
        "Under Wine every file call is a round trip to the Wine server, and these trees cost what their "
        "round trips per file cost. The unpack makes three (the open, the descriptor's first use by the "
        "write, the close), as plain create+write does. The cached check makes three (the open relative to "
        "the held folder, the handle's name, the read), as plain open+read+close does: its holds close with "
        "the process. The removal walk makes four (the open relative to the held folder, the handle's name, "
        "the disposition, the close) where a plain `DeleteFileW` makes two (an open with delete-on-close, the "
        "close). Wine follows a link on every open and lists a link to a file as a file, so the handle's "
        "name is what shows that an open reached past the tree; the disposition is set only after that "
        "check, so that nothing outside the tree is ever marked for deletion, not even by a run killed "
        "between the two calls.\n\n"
        "The handle's name costs the check more than its round trip: Wine makes it from the file's Unix "
        "path, looking up each folder above it, in the calling process. A table of 128 files or more is "
        "therefore checked by two threads, each taking the next file not yet taken, while the first also "
        "lists the folder: the server still answers one call at a time, but what each thread does between "
        "its calls overlaps. Against one thread, the 10,000-file application's cached later start took "
        "1.67 s instead of 2.10 s, the 1,000-file one 0.339 s instead of 0.393 s (medians of 5 alternating "
        "runs). A thread's start costs about 4 ms under Wine (each thread touches about 250 fresh pages of "
        "memory), which smaller tables do not win back: 100 files came out even, 250 files 3 ms faster. "
        "For the same reason the unpack writes on the walk's own thread until it has handed its writer 128 "
        "slots (a file takes one per 128 KiB, and at least one), and only then starts the writer's thread: "
        "against the thread from the first file, the 5 MB application's whole run (57 files) took 0.969 of "
        "the time, the 50 MB one 0.981, the 3,000-file one 1.011 (medians of the ratios of 20, 20 and 8 "
        "alternating runs).\n\n"
        "What a call costs also depends on how the file was made. Wine carries out `CREATE_ALWAYS` as an "
        "open that creates and then truncates, new file or not, and ext4 writes a truncated file's new "
        "contents to disk as it is closed, so that each such file gets its disk blocks at once and its "
        "removal frees them again (with a synchronous discard on a volume mounted with `discard`, as this "
        "one is: an unlink then took 165 us where one of a file still in memory takes 10). The unpack makes "
        "each file with `CREATE_NEW` and replaces only a repeated name, as the floor programs make theirs: "
        "a short run's files never reach the disk. Against the launcher that made them with "
        "`CREATE_ALWAYS`, the 3,000-file application's whole run took 1.66 s instead of 2.06 s and its "
        "time after run_code 0.78 s instead of 1.09 s (medians of 5 alternating runs).\n\n"
        "![time against file count](benchmarks_files.png)\n\n")


def peer_section(p):
    """The sized applications as the launcher and as the peer's builds, with the two time ratios
    and the size at the packer's smallest setting."""
    if "apps" not in p:
        return (f"{PEER_SECTION}\n\nNot measured: {p['why_not']}.\n\n")
    small, main = str(p["small_size"]), str(p["main_size"])
    rows = []
    for mb, row in p["apps"].items():
        cells = [f"{row['launcher']:.3f} s, {row['launcher_bytes']:,} B"]
        for kind in ("zlib", "lzma"):
            build = row["peer"][kind]
            time = f"{build['time']:.3f} s, " if "time" in build else "not run, "
            cells.append(time + f"{build['bytes']:,} B")
        rows.append(f"| {mb} MB | " + " | ".join(cells) + " |")

    def speed(mb):
        build = p["apps"][mb]["peer"]["lzma"]
        return ratio(build["time"], p["apps"][mb]["launcher"]) if "time" in build else None

    smallest_level = min(p["smallest"], key=lambda level: p["smallest"][level])
    smallest = p["smallest"][smallest_level]
    lzma_bytes = p["apps"][main]["peer"]["lzma"]["bytes"]
    why = f" ({p['why_not']})" if p.get("why_not") else ""
    targets = [
        target_row(f"{small} MB: launcher >= 1.3 x faster than the peer's LZMA build{why}", speed(small), 1.3,
                   at_least=True),
        target_row(f"{main} MB: launcher >= 3 x faster than the peer's LZMA build{why}", speed(main), 3.0,
                   at_least=True),
        target_row(f"{main} MB: executable at the packer's smallest setting <= 1.10 x the peer's LZMA build",
                   ratio(smallest, lzma_bytes), 1.10,
                   shown=f"{smallest:,} B of {lzma_bytes:,} B ({ratio(smallest, lzma_bytes):.3f})"),
    ]
    levels = "".join(f"| `--level {level} --window-log 27` | {size:,} B | {ratio(size, lzma_bytes):.3f} |\n"
                     for level, size in sorted(p["smallest"].items()))
    return (
        f"{PEER_SECTION}\n\n"
        "The same applications as one-file executables built with makensis (Debian's `nsis`): solid LZMA and "
        "solid zlib, silent, unpacking into `$PLUGINSDIR`, running a plain host exe of the launcher's "
        "toolchain that loads main.dll and calls run_code as the launcher's child does, and removing the "
        f"folder when it exits. Start-to-exit medians from one run ({p['run']}); load average of the shared "
        f"machine {p['load_start']} at the start, {p['load_end']} at the end.\n\n"
        "| application | launcher | peer, zlib | peer, LZMA |\n|---|---|---|---|\n" + "\n".join(rows) + "\n\n"
        "| target | measured | |\n|---|---|---|\n" + "\n".join(targets) + "\n\n"
        f"The packer's smallest setting at {main} MB, against the peer's LZMA build: the highest zstd levels "
        "with the largest window the launcher decodes (27, 128 MiB; the default window already fits an "
        "archive up to that), with the block format unchanged.\n\n"
        "| setting | executable | of the peer's LZMA |\n|---|---|---|\n" + levels + "\n")


HOW_TEXT = (
    "- Every time is the median of repeated runs, one warm-up run first and `sync` before each run, so "
    "that the write-back of one run is not charged to the next; a persistent wineserver serves all Wine "
    "runs. Where a target divides one time by others (the sizes and their references, each many-file "
    "tree and its floors, the packer and the zstd command), those commands run in turn, one of each "
    "per round, so that a drift of the machine in the course of the series moves them alike; the other "
    "times come from a block of runs each, with hyperfine. On this shared 2-core machine the medians "
    "still move by 10 to 20% from one bench to the next: read the ratios of one table together, not "
    "across tables.\n"
    "- The launcher's application returns from `run_code` at once. The time to `run_code` is taken "
    "from the start of the `wine` command to the moment `run_code` records on entry.\n"
    "- The limit is a program built with the same toolchain and the same zstd decoder that decodes the "
    "same frame, embedded the same way, with `ZSTD_decompressStream` into memory and writes each file "
    "with one `CreateFileW`/`WriteFile`, made new (`CREATE_NEW`) as the launcher makes its files; it "
    "removes nothing. Decode only is the same program decoding "
    "through one 128 KiB buffer and writing nothing. One process start is the difference "
    "between a trivial program that starts itself once more and waits, and the same program alone.\n"
    "- Peak private bytes are what `GetProcessMemoryInfo` reports (`PeakPagefileUsage`), read by "
    "`run_code` for the child and for its parent while both are alive. Wine counts committed memory "
    "that has been touched, so the decoder's window shows only as far as it was used.\n"
    "- The packer runs on the application folder; the zstd command on the archive stream that the "
    "packer's frame decodes to, with the same level and `--long=27`.\n"
    "- The many-file floors and the peer's runs are medians of fewer runs (their trees take seconds each); "
    "the floor programs parse their list of the tree before the first file call, in the same process.\n"
    "- The peer is a tool we compare with, not what we build: its script is in `tests/scale/bench.py`.\n")


def how_section():
    return f"{HOW_SECTION}\n\n" + HOW_TEXT


def sections_of(context, measured):
    """(heading, text) of every section the measured series give, in the document's order."""
    sections = []
    if "sizes" in measured:
        a = sizes_namespace(measured["sizes"])
        sections.append((HEAD_TITLE, head_section(a, context)))
        sections.append((FLOOR_SECTION, floor_section(a)))
    if "files" in measured:
        sections.append((FILES_SECTION, files_section(measured["files"])))
    if "peer" in measured:
        sections.append((PEER_SECTION, peer_section(measured["peer"])))
    if "sizes" in measured:
        a = sizes_namespace(measured["sizes"])
        sections.append((PHASES_SECTION, phases_section(a)))
        sections.append((DECODING_SECTION, decoding_section(a)))
    if "pack" in measured:
        sections.append((PACK_SECTION, pack_section(measured["pack"])))
    if "startup" in measured:
        sections.append((STARTUP_SECTION, startup_section(measured["startup"])))
    if "sweep" in measured:
        sections.append((SWEEP_SECTION, sweep_section(measured["sweep"])))
    return sections


def sizes_namespace(d):
    """The byte-size series' figures with the small and main application's rows by name."""
    a = dict(d)
    small, main = d["sizes"][str(d["small_size"])], d["sizes"][str(d["main_size"])]
    a.update(small_launcher=small["launcher"], small_limit=small["limit"], launcher=main["launcher"],
             limit=main["limit"], cached=main["cached"])
    return types.SimpleNamespace(**a)


def write_section(text, heading, section):
    """TEXT with the section in place of the one there, or before "How it is measured"; the head
    is what comes before the first section."""
    if heading == HEAD_TITLE:
        end = text.find("\n## ")
        return section + (text[end + 1:] if end >= 0 else "")
    start = text.find(heading + "\n")
    if start >= 0:
        end = text.find("\n## ", start + len(heading))
        return text[:start] + section + (text[end + 1:] if end >= 0 else "")
    at = text.find(HOW_SECTION)
    return text[:at] + section + text[at:] if at >= 0 else text + "\n" + section


def write(docs, context, measured, full):
    """The whole document from one run of every series, or the measured series' sections in place
    of the ones there."""
    path = os.path.join(docs, "benchmarks.md")
    sections = sections_of(context, measured)
    if full or not os.path.exists(path):
        text = "".join(section for _, section in sections)
        if not any(heading == HEAD_TITLE for heading, _ in sections):
            text = f"{HEAD_TITLE}\n\nMeasured by `./veldra bench` on {context['machine']}.\n\n" + text
        text += how_section()
    else:
        with open(path) as current:
            text = current.read()
        for heading, section in sections:
            text = write_section(text, heading, section)
    with open(path, "w") as out:
        out.write(text)
