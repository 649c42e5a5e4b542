#!/usr/bin/env python3
"""Package update benchmark: our engine beside Info-ZIP zip and 7-Zip, at two scales.

The small scale is a game-like package of about 1 GB and 20,000 entries
(dialogue text that deflates well, pictures and sound that do not); the large
one a zip64 package of about 11 GB and 200,000 entries, ten renamed copies of
the small one's entries. Each tool gets its own copy of a package and does the
same work on it:
  (a) one 10 KB file replacing an entry (three times, the median is shown);
  (b) 200 files, one add each;
  (c) one spec matching 5,000 files (small scale only);
then, at the small scale, one core is compared with two on a single 500 MB
file of new data, and at both scales the engine's directory reader is timed
on its own (the dirread tool, in one process).

Per step it reports wall time, how many times slower each peer is, the bytes
written per add and the peak resident memory. At the large scale a peer's 200
adds are timed for as many runs as fit in --peer-budget seconds (at least 3)
and scaled to 200, and its replacement is run once; the output says so.

usage: bench/run.sh [BUILD_DIR] [--work DIR] [--quick] [--no-peers] [--no-large]
                    [--peer-budget SECONDS]
"""
import argparse
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "common"))
import zipfixtures as zf  # noqa: E402  (the content generators and the zip parser)

SCALES = {
    "full": {"entries": 20_000, "adds": 200, "spec": 5_000, "big": 500 << 20, "copies": 10},
    "quick": {"entries": 2_000, "adds": 20, "spec": 500, "big": 50 << 20, "copies": 10},
}
SOURCE = "Hun"  # the source sub-folder inside the game folder, as the installer sees it
REPLACED = "text/ch02/t00042.txt"  # an entry of both packages
OURS = ("zipadd", "tarnwick")
PEERS = ("zip -9", "zip -9 -g", "7zz")

# What each scale should meet (seconds, bytes, times faster).
AIMS = {
    "small": {"a": 0.015, "read": 0.001, "zip9": 100, "grow": 1, "rss": 100e6, "cores": 2},
    "large": {"a": 0.050, "zip9": 100, "grow": 1, "rss": 100e6},
}


class Measure:
    """One or more runs of a tool: wall seconds, bytes written, peak RSS, CPU.

    planned: how many runs the step stands for; when fewer were run, the
    total wall time is scaled up to it. adds: the adds each run makes (the
    installer makes a step's 200 in one run)."""

    def __init__(self, planned=None, adds=1):
        self.runs = []  # dicts from run()
        self.planned = planned
        self.adds = adds

    def total(self, key):
        return sum(r[key] for r in self.runs)

    def per_run(self, key):
        return self.total(key) / len(self.runs)

    def per_add(self, key):
        return self.per_run(key) / self.adds

    @property
    def scaled(self):
        return self.planned is not None and len(self.runs) < self.planned

    @property
    def wall(self):
        return self.total("wall") * (self.planned / len(self.runs) if self.scaled else 1)

    @property
    def median_wall(self):
        return statistics.median(r["wall"] for r in self.runs)

    @property
    def rss(self):
        return max(r["rss"] for r in self.runs)


GNU_TIME = "/usr/bin/time"


def run(cmd, measure, cwd=None):
    """Runs cmd under GNU time to its end and records it in measure.

    GNU time reports the command's own peak RSS (a process forked straight
    from this Python would inherit Python's RSS as its starting high-water
    mark). The bytes come from GNU time's /proc/<pid>/io, read after it has
    exited but before it is reaped: a reaped child's I/O counts are added to
    its parent's, so they are the command's (GNU time itself writes only to
    the pipe). wchar: bytes handed to write calls; write_bytes: bytes that
    went to the storage layer, page by page.
    """
    start = time.monotonic()
    proc = subprocess.Popen([GNU_TIME, "-f", "@rss %M", *cmd], cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read().decode(errors="replace")
    os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
    wall = time.monotonic() - start
    with open(f"/proc/{proc.pid}/io") as f:
        io = {k: int(v) for k, v in (line.split(": ") for line in f)}
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    proc.stderr.close()
    err, _, rss = err.rpartition("@rss ")
    err = "\n".join(line for line in err.splitlines() if not line.startswith("Command exited with non-zero"))
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: exit {proc.returncode}\n{err.strip()}")
    rss = int(rss.split()[0]) * 1024
    measure.runs.append({"wall": wall, "wchar": io["wchar"], "disk": io["write_bytes"], "rss": rss,
                         "cpu": usage.ru_utime + usage.ru_stime})


# ------------------------------------------------------------------ the tools

def tool_commands(zipadd):
    """{tool: command(package, root, path, is_folder, replacing) -> (argv, cwd)}."""
    def ours(pkg, root, path, folder, _):
        spec = path.replace("/", "\\") + ("\\*.*" if folder else "")
        return [zipadd, pkg, root, spec], None

    def infozip(*flags):
        def command(pkg, root, path, folder, _):
            return ["zip", "-q", "-9", *flags, *(["-r"] if folder else []), pkg, path], root
        return command

    def sevenzip(pkg, root, path, folder, replacing):
        return ["7zz", "u" if replacing else "a", "-tzip", "-mx=9", "-bd", "-bso0", pkg, path], root

    return {"zipadd": ours, "zip -9": infozip(), "zip -9 -g": infozip("-g"), "7zz": sevenzip}


# ------------------------------------------------------------------ the data

DOS_TIME, DOS_DATE = 12 << 11, (2009 - 1980) << 9 | 5 << 5 | 17  # 2009-05-17 12:00:00


def build_package(path, scale, rng):
    """The game's package: text deflated at level 6; every seventh entry a
    picture or a sound, stored."""
    started = time.monotonic()
    with zipfile.ZipFile(path + ".part", "w") as z:
        for n in range(scale["entries"]):
            if n % 7 == 3:
                ext = ".jpg" if n % 2 else ".ogg"
                name, data = f"media/m{n % 20:02d}/s{n:05d}{ext}", zf.noise_bytes(rng, rng.randint(20_000, 480_000))
                z.writestr(zipfile.ZipInfo(name, (2009, 5, 17, 12, 0, 0)), data, zipfile.ZIP_STORED)
            else:
                name, data = f"text/ch{n % 40:02d}/t{n:05d}.txt", zf.text_bytes(rng, rng.randint(2_000, 90_000))
                z.writestr(zipfile.ZipInfo(name, (2009, 5, 17, 12, 0, 0)), data, zipfile.ZIP_DEFLATED,
                           compresslevel=6)
    os.replace(path + ".part", path)
    print(f"built {path}: {os.path.getsize(path) / 1e9:.2f} GB, {len(zf.Package(path).entries)} entries "
          f"in {time.monotonic() - started:.0f} s", flush=True)


def build_large_package(path, base, copies, zip64_throughout):
    """The large package: `copies` copies of every entry of base, renamed
    (entry n of the large package holds base entry n % len(base), with a
    text or a media name numbered n), written front to back from base's
    compressed bytes as a zip64 package. Memory: its directory (about 80
    bytes an entry) and one entry's data.

    Central records carry their local header's offset in a zip64 field from
    4 GiB on; the end record's fields that overflow are 0xFFFF or 0xFFFFFFFF
    and a zip64 end record and its locator hold the values. zip64_throughout
    writes every record that way even when the values would fit (the small
    stand-in of --quick is thus read as a zip64 package)."""
    started = time.monotonic()
    source = zf.Package(base)
    spans = []  # (name kind, method, crc, compressed, size, data offset in base)
    with open(base, "rb") as f:
        for e in source.entries:
            f.seek(e.offset + 26)
            name_len, extra_len = struct.unpack("<HH", f.read(4))
            ext = os.path.splitext(e.name)[1]
            spans.append((ext, e.method, e.crc, e.csize, e.usize, e.offset + 30 + name_len + extra_len))
    central = bytearray()
    count = len(spans) * copies
    with open(base, "rb") as src, open(path + ".part", "wb", buffering=8 << 20) as out:
        at = 0
        for n in range(count):
            ext, method, crc, csize, usize, data_at = spans[n % len(spans)]
            name = (f"text/ch{n % 40:02d}/t{n:05d}.txt" if ext == ".txt"
                    else f"media/m{n % 20:02d}/s{n:05d}{ext}").encode()
            wide = zip64_throughout or at >= 0xFFFFFFFF
            need = 45 if wide else 20
            out.write(struct.pack("<4sHHHHHIIIHH", b"PK\3\4", need, 0, method, DOS_TIME, DOS_DATE,
                                  crc, csize, usize, len(name), 0) + name)
            src.seek(data_at)
            out.write(src.read(csize))
            extra = struct.pack("<HHQ", 1, 8, at) if wide else b""
            central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\1\2", 45, need, 0, method, DOS_TIME, DOS_DATE,
                                   crc, csize, usize, len(name), len(extra), 0, 0, 0, 0,
                                   0xFFFFFFFF if wide else at) + name + extra
            at += 30 + len(name) + csize
        out.write(central)
        zip64_end = at + len(central)
        out.write(struct.pack("<4sQHHIIQQQQ", b"PK\6\6", 44, 45, 45, 0, 0, count, count, len(central), at))
        out.write(struct.pack("<4sIQI", b"PK\6\7", 0, zip64_end, 1))

        def narrow(value, limit):
            return limit if zip64_throughout or value >= limit else value
        out.write(struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, narrow(count, 0xFFFF), narrow(count, 0xFFFF),
                              narrow(len(central), 0xFFFFFFFF), narrow(at, 0xFFFFFFFF), 0))
    os.replace(path + ".part", path)
    took = time.monotonic() - started
    print(f"built {path}: {os.path.getsize(path) / 1e9:.2f} GB, {count} entries in {took:.0f} s", flush=True)
    return took


def build_sources(root, scale, rng):
    """The translated files: the replacement, the single adds, the folder of many."""
    files = {REPLACED: zf.text_bytes(rng, 10_000)}
    for n in range(scale["adds"]):
        files[f"adds/b{n:03d}.txt"] = zf.text_bytes(rng, rng.randint(5_000, 50_000))
    for n in range(scale["spec"]):
        if n % 10 == 0:
            files[f"many/d{n % 25:02d}/p{n:04d}.jpg"] = zf.noise_bytes(rng, rng.randint(5_000, 40_000))
        else:
            files[f"many/d{n % 25:02d}/f{n:04d}.txt"] = zf.text_bytes(rng, rng.randint(1_000, 20_000))
    zf.write_tree(root, files)
    zf.write_tree(os.path.join(root, "big"), {"huge.txt": zf.text_bytes(rng, scale["big"])})


def load():
    """The 1, 5 and 15 minute load averages: a busy machine skews the figures."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def fresh_copy(base, path):
    shutil.copyfile(base, path)
    os.sync()  # the copy's dirty pages must not land in the first measured flush


def directory_size(pkg):
    """The size of pkg's directory, from its end record or, when one
    precedes it, its zip64 end record (zf.Package reads no zip64)."""
    size = os.path.getsize(pkg)
    with open(pkg, "rb") as f:
        f.seek(max(0, size - 65557))
        tail = f.read()
        at = tail.rfind(b"PK\5\6")
        while at >= 0 and at + 22 + struct.unpack_from("<H", tail, at + 20)[0] != len(tail):
            at = tail.rfind(b"PK\5\6", 0, at)
        if at < 0:
            raise ValueError(f"{pkg}: no end record")
        if at >= 20 and tail[at - 20:at - 16] == b"PK\6\7":
            f.seek(struct.unpack_from("<Q", tail, at - 12)[0] + 40)
            return struct.unpack("<Q", f.read(8))[0]
        return struct.unpack_from("<I", tail, at + 12)[0]


def record_bytes(pkg, names):
    """The size of the local records (header, data, descriptor) of `names` in pkg."""
    wanted = {n.lower() for n in names}
    total = 0
    with zipfile.ZipFile(pkg) as z, open(pkg, "rb") as f:
        for info in z.infolist():
            if info.filename.lower() not in wanted:
                continue
            f.seek(info.header_offset + 26)
            name_len, extra_len = struct.unpack("<HH", f.read(4))
            total += 30 + name_len + extra_len + info.compress_size
            if info.flag_bits & 8:
                f.seek(info.header_offset + 30 + name_len + extra_len + info.compress_size)
                total += 16 if f.read(4) == b"PK\7\x08" else 12
    return total


# ------------------------------------------------------------------ the steps

def measure_tool(command, base, pkg, root, scale, a_runs=3, budget=None, folder=True):
    """Runs the steps on a fresh copy: (a) a_runs times, (b) as many of its
    adds as fit in budget seconds (all when None; at least 3), (c) when
    folder. Returns ({step: Measure}, {step: directory size after it})."""
    fresh_copy(base, pkg)
    out = {"a": Measure(), "b": Measure(planned=scale["adds"])}
    directory = {}
    for _ in range(a_runs):
        argv, cwd = command(pkg, root, REPLACED, False, True)
        run(argv, out["a"], cwd)
    directory["a"] = directory_size(pkg)
    started = time.monotonic()
    for n in range(scale["adds"]):
        spent = time.monotonic() - started
        if budget is not None and n >= 3 and spent + spent / n > budget:
            break
        argv, cwd = command(pkg, root, f"adds/b{n:03d}.txt", False, False)
        run(argv, out["b"], cwd)
    directory["b"] = directory_size(pkg)
    if folder:
        os.sync()
        out["c"] = Measure()
        argv, cwd = command(pkg, root, "many", True, False)
        run(argv, out["c"], cwd)
        directory["c"] = directory_size(pkg)
    return out, directory


def measure_installer(tarnwick, base, game, pkg_name, scale, a_runs=3):
    """The installer on a fresh copy: (a) a one-line script replacing an
    entry, a_runs times; (b) one run whose script adds the 200 files one line
    each."""
    fresh_copy(base, os.path.join(game, pkg_name))
    out = {"a": Measure(), "b": Measure(adds=scale["adds"])}
    directory = {}

    def script(lines, measure):
        with open(os.path.join(game, SOURCE, "bench.txt"), "wb") as f:
            f.write(("\r\n".join([f"!{pkg_name}", *lines]) + "\r\n").encode())
        run([tarnwick, "bench.txt", game + "/", SOURCE + "\\"], measure)

    for _ in range(a_runs):
        script([REPLACED.replace("/", "\\")], out["a"])
    directory["a"] = directory_size(os.path.join(game, pkg_name))
    script([f"adds\\b{n:03d}.txt" for n in range(scale["adds"])], out["b"])
    directory["b"] = directory_size(os.path.join(game, pkg_name))
    return out, directory


def allowance_of(pkg, root, scale, directory):
    """What one add may write in each step: its new records, the directory
    after it, 64 KiB."""
    new = {"a": record_bytes(pkg, [REPLACED]),
           "b": record_bytes(pkg, [f"adds/b{n:03d}.txt" for n in range(scale["adds"])]) / scale["adds"]}
    if "c" in directory:
        many = [os.path.relpath(os.path.join(d, f), root).replace(os.sep, "/")
                for d, _, fs in os.walk(os.path.join(root, "many")) for f in fs]
        new["c"] = record_bytes(pkg, many)
    return {k: new[k] + directory[k] + 65536 for k in new}


def measure_scale(label, base, tools, tarnwick, game, root, scale, large, budget):
    """Every tool's steps on its own copy of base. Returns {"results": {tool:
    {step: Measure}}, "allowance": {tool: {step: bytes}}, "failed": {tool:
    message}}. At the large scale our tools' failures are noted, not fatal
    (an engine that reads no zip64 refuses the package), and peers run (a)
    once and (b) within budget."""
    out = {"results": {}, "allowance": {}, "failed": {}}
    jobs = list(tools.items())
    if tarnwick:
        jobs.insert(1, ("tarnwick", None))
    for tool, command in jobs:
        print(f"{label}: measuring {tool} ...", flush=True)
        pkg_name = f"{label}-{tool.replace(' ', '').replace('-', '')}.zip"
        pkg = os.path.join(game, pkg_name)
        try:
            if tool == "tarnwick":
                res, directory = measure_installer(tarnwick, base, game, pkg_name, scale)
            elif tool in OURS or not large:
                res, directory = measure_tool(command, base, pkg, root, scale, folder=not large)
            else:
                res, directory = measure_tool(command, base, pkg, root, scale, a_runs=1, budget=budget,
                                              folder=False)
            out["results"][tool] = res
            if tool in OURS:
                out["allowance"][tool] = allowance_of(pkg, root, scale, directory)
        except RuntimeError as e:
            if not (large and tool in OURS):
                raise
            out["failed"][tool] = str(e).strip().splitlines()[-1]
            print(f"  {tool} failed: {out['failed'][tool]}", flush=True)
        finally:
            if os.path.exists(pkg):
                os.remove(pkg)
    return out


def read_directory(dirread, pkg):
    """dirread's figures for pkg: {"entries", "directory", "reads", "median_us", ...},
    or {"error": message}."""
    if not dirread:
        return {"error": "dirread is not built"}
    r = subprocess.run([dirread, pkg], capture_output=True, text=True)
    if r.returncode != 0:
        return {"error": r.stderr.strip() or f"exit {r.returncode}"}
    words = r.stdout.split()
    return {k: float(v) for k, v in zip(words[::2], words[1::2])}


def measure_cores(zipadd, work, root):
    """Compresses one large new file with one core, then with two, twice
    each, alternating; keeps each setting's faster run (the other is more
    likely to have shared the cores with something else)."""
    best = {}
    for cores in ("0", "0,1", "0", "0,1"):
        pkg = os.path.join(work, f"cores-{cores.replace(',', '')}.zip")
        zf.make_pyzip(pkg, {"readme.txt": b"one entry\n"}, descriptors=False)
        os.sync()
        m = Measure()
        run(["taskset", "-c", cores, zipadd, pkg, root, "big\\huge.txt"], m)
        if cores not in best or m.wall < best[cores].wall:
            best[cores] = m
        os.remove(pkg)
    return best


# ------------------------------------------------------------------ report

def fmt_bytes(n):
    for unit in ("B", "KB", "MB", "GB"):
        if n < 1000 or unit == "GB":
            return f"{n:.0f} {unit}" if unit == "B" else f"{n:.1f} {unit}"
        n /= 1000


def fmt_time(seconds):
    if seconds < 0.01:
        return f"{seconds * 1000:.2f} ms"
    return f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"


def verdict(ok):
    return "met" if ok else "NOT MET"


CELL = 54  # the width of one scale's columns


def step_wall(m, step):
    return m.median_wall if step == "a" else m.wall


def cells(m, step, ours_wall, peer):
    """One scale's columns of a table row: wall, peer/ours, written and to
    disk per add, peak RSS."""
    wall = fmt_time(step_wall(m, step)) + ("*" if m.scaled else " ")
    ratio = f"{step_wall(m, step) / ours_wall:.1f}x" if peer and ours_wall else ""
    return (f"{wall:>11} {ratio:>9} {fmt_bytes(m.per_add('wchar')):>10} {fmt_bytes(m.per_add('disk')):>10}"
            f" {m.rss / 1e6:6.1f} MB").ljust(CELL)


def aims(scales, reads, cores, peers):
    """[(label, each(scale name, results, allowance, aims) -> text or None)]:
    the aims' lines, a figure against its aim per scale."""
    def replacement(tool):
        def each(k, res, allow, aim):
            if tool in res:
                t = res[tool]["a"].median_wall
                return f"{fmt_time(t)} <= {aim['a'] * 1000:.0f} ms: {verdict(t <= aim['a'])}"
        return each

    def directory_read(k, res, allow, aim):
        if "error" not in reads[k]:
            t = reads[k]["median_us"] / 1e6
            return f"{fmt_time(t)}" + (f" <= {aim['read'] * 1000:.0f} ms: {verdict(t <= aim['read'])}"
                                       if "read" in aim else " (no aim)")

    def faster(tool, peer, key, want):
        def each(k, res, allow, aim):
            if tool in res and peer in res:
                times = res[peer]["b"].wall / res[tool]["b"].wall
                return f"{times:.1f}x, {want.format(aim[key])}: {verdict(times >= aim[key])}"
        return each

    def written(tool, step):
        def each(k, res, allow, aim):
            if tool in res and step in res[tool]:
                wrote, may = res[tool][step].per_add("wchar"), allow[tool][step]
                return f"{fmt_bytes(wrote)} <= {fmt_bytes(may)}: {verdict(wrote <= may)}"
        return each

    def memory(k, res, allow, aim):
        peaks = [m.rss for t in OURS if t in res for m in res[t].values()]
        if peaks:
            return f"{max(peaks) / 1e6:.1f} MB < {aim['rss'] / 1e6:.0f} MB: {verdict(max(peaks) < aim['rss'])}"

    def two_cores(k, res, allow, aim):
        if cores and "cores" in aim:
            return f"{cores['0'].wall / cores['0,1'].wall:.2f}x, close to {aim['cores']}x"

    lines = [(f"(a) {tool}, one replacement", replacement(tool)) for tool in OURS]
    lines.append(("one directory read", directory_read))
    if peers:
        lines += [(f"(b) {tool}, {peer} / ours", faster(tool, peer, key, want)) for tool in OURS
                  for peer, key, want in (("zip -9", "zip9", "at least {}x"), ("zip -9 -g", "grow", "over {}x"))]
    lines += [(f"({step}) {tool}, written per add", written(tool, step)) for tool in OURS for step in "abc"]
    lines += [("peak memory, ours", memory), ("two cores, times one core's speed", two_cores)]
    return lines


def report(scales, cores, reads, scale, peers):
    """Prints both scales side by side, the aims beside the figures; returns
    the rows for results.json."""
    titles = {"a": "(a) one 10 KB file replacing an entry (median of 3 runs; a large-scale peer: 1 run)",
              "b": f"(b) {scale['adds']} files, one add each (total; tarnwick: one run of {scale['adds']} lines)",
              "c": f"(c) one spec matching {scale['spec']} files (small scale only)"}
    names = list(scales)
    rows = []
    print()
    print(" " * 12 + "".join(f"{k}: {scales[k]['what']}".ljust(CELL) for k in names).rstrip())
    for k in names:
        for tool, message in scales[k]["failed"].items():
            print(f"{k}: {tool} failed on the package: {message}")
    head = f"{'wall':>11} {'peer/ours':>9} {'wrote/add':>10} {'disk/add':>10} {'peak RSS':>9}".ljust(CELL)
    for step, title in titles.items():
        print(f"\n{title}\n  {'tool':10}" + (head * len(names)).rstrip())
        footnotes = []
        for tool in (["tarnwick", "zipadd"] if step == "b" else ["zipadd", "tarnwick"]) + list(PEERS):
            line, any_cell = f"  {tool:10}", False
            for k in names:
                res = scales[k]["results"]
                base = "tarnwick" if step == "b" and "tarnwick" in res else "zipadd"
                ours_wall = step_wall(res[base][step], step) if step in res.get(base, {}) else None
                if tool in scales[k]["failed"] and step != "c":
                    line += "  failed".ljust(CELL)
                    any_cell = True
                elif step in res.get(tool, {}):
                    m = res[tool][step]
                    line += cells(m, step, ours_wall, tool in PEERS)
                    any_cell = True
                    if m.scaled:
                        footnotes.append(f"* {k}, {tool}: scaled to {m.planned} runs from the first {len(m.runs)}")
                    rows.append({"scale": k, "step": step, "tool": tool, "wall": step_wall(m, step),
                                 "runs": len(m.runs), "wchar": m.per_add("wchar"), "disk": m.per_add("disk"),
                                 "rss": m.rss})
                else:
                    line += "  -".ljust(CELL)
            if any_cell:
                print(line.rstrip())
        if step == "b":
            footnotes.append("peer/ours: the peer's time over tarnwick's one run (at (a) and (c): over zipadd's)")
        for note in footnotes:
            print(f"  {note}")

    print("\none directory read (dirread: zipcore::ReadDirectory in one process, median)")
    for k in names:
        r = reads[k]
        if "error" in r:
            print(f"  {k}: failed: {r['error']}")
        else:
            print(f"  {k}: {r['median_us'] / 1000:.2f} ms (of {r['reads']:.0f} reads, {r['entries']:.0f} entries, "
                  f"directory {fmt_bytes(r['directory'])})")

    if cores:
        one, two = cores["0"], cores["0,1"]
        size = scale["big"]
        print(f"\nlarge new data: one file of {size >> 20} MiB of text, level 9 (faster of two runs)")
        for label, m in (("1 core", one), ("2 cores", two)):
            print(f"  {label:8} {m.wall:7.2f} s  {size / m.wall / 1e6:6.1f} MB/s  cpu {m.total('cpu'):6.2f} s  "
                  f"peak RSS {m.rss / 1e6:.1f} MB")

    print("\naims" + " " * 34 + "".join(f"| {k}".ljust(CELL) for k in names).rstrip())
    for label, each in aims(scales, reads, cores, peers):
        texts = [each(k, scales[k]["results"], scales[k]["allowance"], AIMS[k]) for k in names]
        if any(texts):
            print(f"  {label:36}" + "".join(f"| {t or ''}".ljust(CELL) for t in texts).rstrip())
    print("  (written per add: at most the new records, the directory and 64 KiB)")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("build_dir", nargs="?", default=os.path.join(here, "..", "build"))
    parser.add_argument("--work", help="scratch folder (default BUILD_DIR/bench-work); the packages are kept")
    parser.add_argument("--quick", action="store_true", help="a tenth of the sizes, to try the script")
    parser.add_argument("--no-peers", action="store_true", help="measure only our engine")
    parser.add_argument("--no-large", action="store_true", help="skip the large (zip64) scale")
    parser.add_argument("--peer-budget", type=float, default=120,
                        help="seconds a peer's 200 adds may take at the large scale before the rest are "
                             "scaled from the runs so far (default 120)")
    args = parser.parse_args()
    started = time.monotonic()

    for tool in (GNU_TIME, "zip", "7zz", "taskset"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (Debian packages: time, zip, 7zip, util-linux)")
    os.environ["TARNWICK_BUILD_DIR"] = os.path.abspath(args.build_dir)
    zipadd = zf.zipadd_path()
    tarnwick = zf.find_program("tarnwick")
    dirread = zf.find_program("dirread")
    size_name = "quick" if args.quick else "full"
    scale = SCALES[size_name]
    work = os.path.abspath(args.work or os.path.join(args.build_dir, "bench-work"))
    game = os.path.join(work, "game")  # the game folder: packages here, sources in SOURCE
    root = os.path.join(game, SOURCE)
    os.makedirs(game, exist_ok=True)
    rng = random.Random(2009)

    base = os.path.join(work, f"base-{size_name}.zip")
    if not os.path.exists(base):
        build_package(base, scale, rng)
    packages = {"small": base}
    built_large = None
    if not args.no_large:
        large = os.path.join(work, f"large-{size_name}.zip")
        # The large package, a copy of it and a peer's new archive beside that.
        need = os.path.getsize(base) * scale["copies"] * (2 if os.path.exists(large) else 3) + (1 << 30)
        if shutil.disk_usage(work).free < need:
            sys.exit(f"the large scale needs about {need / 1e9:.0f} GB free in {work} (--no-large skips it)")
        if not os.path.exists(large):
            built_large = build_large_package(large, base, scale["copies"], zip64_throughout=args.quick)
        packages["large"] = large
    shutil.rmtree(root, ignore_errors=True)
    build_sources(root, scale, random.Random(7))

    load_at_start = load()
    tools = tool_commands(zipadd)
    if args.no_peers:
        tools = {"zipadd": tools["zipadd"]}
    scales, reads = {}, {}
    for label, pkg in packages.items():
        entries = scale["entries"] * (scale["copies"] if label == "large" else 1)
        scales[label] = measure_scale(label, pkg, tools, tarnwick, game, root, scale, label == "large",
                                      args.peer_budget)
        scales[label]["what"] = f"{os.path.getsize(pkg) / 1e9:.2f} GB, {entries:,} entries"
        reads[label] = read_directory(dirread, pkg)
    print("measuring one core against two ...", flush=True)
    cores = measure_cores(zipadd, work, root)

    rows = report(scales, cores, reads, scale, not args.no_peers)
    print(f"load average at the start {load_at_start}, at the end {load()}")
    took = time.monotonic() - started
    print(f"the run took {took / 60:.1f} min" +
          (f", {built_large / 60:.1f} of them building the large package" if built_large else ""))
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump({"scale": scale, "rows": rows, "reads": reads, "seconds": took,
                   "failed": {k: v["failed"] for k, v in scales.items()},
                   "cores": {k: v.runs for k, v in cores.items()}}, f, indent=1)


if __name__ == "__main__":
    main()
