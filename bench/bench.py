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

Then what an install costs, against what it adds:
  (1) one installer run of 50 lines, each replacing an entry of the small
      package with a new 10 KB text: bytes written and package growth beside
      the new data and the directory;
  (2) the same run again: bytes written, and whether every entry stayed;
  (3) 20 runs in a row, each after one file changed: the package's size
      against its size at the start plus the new data, and whether a run
      wrote the package anew;
  (4) one replacement as a whole process, tarnwick and zipadd beside
      zipfloor (bench/floor.cpp, the least work it can take), at 20,000 and
      200,000 entries: wall, CPU, their ratios, peak RSS;
  (5) 40 one-line adds to a zip64 package of 150,000 entries, zipadd beside
      zip -9 (timed within --peer-budget, then scaled).
Each figure is judged against its aim in a second table of aims.

Last, the uninstall beside a copy of the package: the small package after
step (b)'s install of 200 files, given back by `tarnwick --uninstall`, its
bytes written and time against `cp` copying the package in the same run,
flushed (as the give-back leaves the package) and not.

usage: bench/run.sh [BUILD_DIR] [--work DIR] [--quick] [--no-peers] [--no-large]
                    [--only-cost] [--only-uninstall] [--peer-budget SECONDS]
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
    "full": {"entries": 20_000, "adds": 200, "spec": 5_000, "big": 500 << 20, "copies": 10, "zip64": 150_000},
    "quick": {"entries": 2_000, "adds": 20, "spec": 500, "big": 50 << 20, "copies": 10, "zip64": 15_000},
}
# The install-cost steps, the same at both sizes: the lines of one install,
# the installs of the series, the one-line adds to the zip64 package.
COST = {"lines": 50, "series": 20, "adds": 40, "size": 10_000}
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


def build_large_package(path, base, count, zip64_throughout):
    """A zip64 package of `count` entries made of base's, renamed (entry n
    holds base entry n % len(base), with a text or a media name numbered n:
    for n below len(base) the name base gives it), written front to back
    from base's compressed bytes. Memory: its directory (about 80 bytes an
    entry) and one entry's data.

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


def new_text(root, name, version):
    """Writes the version-th 10 KB text at root/name, the same for every
    tool: each run of a replacement then brings new contents (an add leaves
    an entry that already holds the same file as it is, and writes nothing)."""
    zf.write_tree(root, {name: zf.text_bytes(random.Random(version), COST["size"])})


def root_of(game):
    return os.path.join(game, SOURCE)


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

def run_adds(command, pkg, root, paths, measure, budget=None, replacing=()):
    """One run of command per path (a file to add; those in replacing
    replace an entry), as many as fit in budget seconds (all when None; at
    least 3)."""
    started = time.monotonic()
    for n, path in enumerate(paths):
        spent = time.monotonic() - started
        if budget is not None and n >= 3 and spent + spent / n > budget:
            break
        argv, cwd = command(pkg, root, path, False, path in replacing)
        run(argv, measure, cwd)


def measure_tool(command, base, pkg, root, scale, a_runs=3, budget=None, folder=True):
    """Runs the steps on a fresh copy: (a) a_runs times, (b) as many of its
    adds as fit in budget seconds (all when None; at least 3), (c) when
    folder. Returns ({step: Measure}, {step: directory size after it})."""
    fresh_copy(base, pkg)
    out = {"a": Measure(), "b": Measure(planned=scale["adds"])}
    directory = {}
    for n in range(a_runs):
        new_text(root, REPLACED, n)
        argv, cwd = command(pkg, root, REPLACED, False, True)
        run(argv, out["a"], cwd)
    directory["a"] = directory_size(pkg)
    run_adds(command, pkg, root, [f"adds/b{n:03d}.txt" for n in range(scale["adds"])], out["b"], budget)
    directory["b"] = directory_size(pkg)
    if folder:
        os.sync()
        out["c"] = Measure()
        argv, cwd = command(pkg, root, "many", True, False)
        run(argv, out["c"], cwd)
        directory["c"] = directory_size(pkg)
    return out, directory


def write_script(game, pkg_name, names, script="bench.txt"):
    """An install script in the source folder: the package line, then one
    line per name (Windows separators, CR LF, as a translator writes it)."""
    lines = [f"!{pkg_name}", *(n.replace("/", "\\") for n in names)]
    with open(os.path.join(root_of(game), script), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode())
    return script


def install_command(tarnwick, game, script):
    return [tarnwick, script, game + "/", SOURCE + "\\"]


def install(tarnwick, game, pkg_name, names, measure, script="bench.txt"):
    """One run of the installer: a script adding names to pkg_name in game."""
    run(install_command(tarnwick, game, write_script(game, pkg_name, names, script)), measure)


def measure_installer(tarnwick, base, game, pkg_name, scale, a_runs=3):
    """The installer on a fresh copy: (a) a one-line script replacing an
    entry, a_runs times; (b) one run whose script adds the 200 files one line
    each."""
    fresh_copy(base, os.path.join(game, pkg_name))
    out = {"a": Measure(), "b": Measure(adds=scale["adds"])}
    directory = {}

    for n in range(a_runs):
        new_text(root_of(game), REPLACED, n)
        install(tarnwick, game, pkg_name, [REPLACED], out["a"])
    directory["a"] = directory_size(os.path.join(game, pkg_name))
    install(tarnwick, game, pkg_name, [f"adds/b{n:03d}.txt" for n in range(scale["adds"])], out["b"])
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


# ------------------------------------------------------------------ the install cost
#
# What an install should cost, each step on its own fresh copy: one run of
# many lines to one package, the same run again, a series of runs changing
# one file each, one replacement beside the least work it can take
# (zipfloor), and one-line adds to a zip64 package beside zip -9.

FLOOR_TOOLS = ("tarnwick", "zipadd", "zipfloor")
COST_AIMS = {"written_dirs": 3, "growth_dirs": 1, "again": 64 << 10, "slack": 64 << 10, "rewrite": 0.5,
             "floor": 2, "rss": 100e6, "zip9": 50}


def summary(m):
    """A Measure as plain figures: medians of wall, CPU and written, the peak RSS."""
    def median(key):
        return statistics.median(r[key] for r in m.runs)
    return {"runs": len(m.runs), "wall": median("wall"), "cpu": median("cpu"), "wchar": median("wchar"),
            "rss": m.rss}


def pick_replaced(base, count):
    """count text entries of base of about COST["size"] (8 to 12 KB), spread
    evenly over the package; REPLACED is left to the other steps."""
    with zipfile.ZipFile(base) as z:
        found = [i.filename for i in z.infolist() if i.filename.endswith(".txt") and i.filename != REPLACED
                 and 0.8 * COST["size"] <= i.file_size <= 1.2 * COST["size"]]
    if len(found) < count:
        raise RuntimeError(f"{base}: only {len(found)} text entries of about {COST['size']} bytes")
    return [found[k * len(found) // count] for k in range(count)]


def entries_of(pkg):
    """Every entry as Python's zipfile lists it: name, CRC-32, compressed and
    full size, method, date and time."""
    with zipfile.ZipFile(pkg) as z:
        return sorted((i.filename, i.CRC, i.compress_size, i.file_size, i.compress_type, i.date_time)
                      for i in z.infolist())


def measure_install_cost(tarnwick, base, game, names):
    """(1) one run of a script of one line per name, each replacing its entry
    with a new 10 KB text; (2) the same run again; (3) COST["series"] runs,
    each after one of the files was given new text. On one fresh copy."""
    pkg_name = "cost.zip"
    pkg = os.path.join(game, pkg_name)
    root = root_of(game)
    fresh_copy(base, pkg)
    for k, name in enumerate(names):
        new_text(root, name, 100 + k)
    command = install_command(tarnwick, game, write_script(game, pkg_name, names, "cost.txt"))

    before = os.path.getsize(pkg)
    m = Measure()
    run(command, m)
    one = {"lines": len(names), "size": before, "written": m.runs[0]["wchar"],
           "growth": os.path.getsize(pkg) - before, "directory": directory_size(pkg),
           "new": record_bytes(pkg, names), "wall": m.runs[0]["wall"], "rss": m.rss}

    listing, records = entries_of(pkg), zf.Package(pkg, hold=names).held
    m = Measure()
    run(command, m)
    listing_after, records_after = entries_of(pkg), zf.Package(pkg, hold=names).held
    changed = {e[0] for e in set(listing) ^ set(listing_after)}
    changed |= {n for n in records if records[n] != records_after.get(n)}
    again = {"packages": 1, "written": m.runs[0]["wchar"], "entries": len(listing), "records": len(records),
             "changed": sorted(changed), "wall": m.runs[0]["wall"]}

    start = os.path.getsize(pkg)
    added = 0
    series = []
    for k in range(COST["series"]):
        name = names[k % len(names)]
        new_text(root, name, 1000 + k)
        size = os.path.getsize(pkg)
        m = Measure()
        run(command, m)
        added += record_bytes(pkg, [name])
        series.append({"changed": name, "before": size, "written": m.runs[0]["wchar"],
                       "size": os.path.getsize(pkg), "expected": start + added, "wall": m.runs[0]["wall"]})
    os.remove(pkg)
    return {"one": one, "again": again, "series": {"start": start, "runs": series}}


def floor_commands(tarnwick, zipadd, zipfloor, game):
    """{tool: argv for one replacement of REPLACED in a package of game}."""
    root = root_of(game)
    commands = {
        "zipadd": lambda pkg: [zipadd, pkg, root, REPLACED.replace("/", "\\")],
        "zipfloor": lambda pkg: [zipfloor, pkg, REPLACED, os.path.join(root, REPLACED)],
    }
    if tarnwick:
        commands["tarnwick"] = lambda pkg: install_command(
            tarnwick, game, write_script(game, os.path.basename(pkg), [REPLACED], "floor.txt"))
    return {t: commands[t] for t in FLOOR_TOOLS if t in commands}


def check_floor(pkg, listing, contents):
    """What is wrong with zipfloor's package after its replacements (empty
    when nothing): unzip -t, and zipfile's listing (every other entry as it
    was, REPLACED once, holding contents)."""
    problems = []
    r = subprocess.run(["unzip", "-tqq", pkg], capture_output=True, text=True)
    if r.returncode != 0:
        problems.append(f"unzip -t: exit {r.returncode}: {(r.stdout + r.stderr).strip()[-300:]}")
    after = entries_of(pkg)
    if [e for e in after if e[0] != REPLACED] != [e for e in listing if e[0] != REPLACED]:
        problems.append("zipfile: the other entries changed")
    if [e[0] for e in after].count(REPLACED) != 1:
        problems.append(f"zipfile: {REPLACED} is listed {[e[0] for e in after].count(REPLACED)} times")
    else:
        with zipfile.ZipFile(pkg) as z:
            if z.read(REPLACED) != contents:
                problems.append(f"zipfile: {REPLACED} does not hold the new file")
    return problems


def measure_floor(base, game, commands, runs=3):
    """One replacement of REPLACED as a whole process for each tool, runs
    times on its own fresh copy of base, each run with new contents (the
    same for every tool); the tools take turns when the copies fit on the
    disk together. Returns {"tools": {tool: summary}, "check": zipfloor's
    problems, "turns": bool}."""
    root = root_of(game)
    tools = list(commands)
    turns = shutil.disk_usage(game).free > len(tools) * os.path.getsize(base) + (2 << 30)
    listing = entries_of(base) if "zipfloor" in tools else None
    measures = {t: Measure() for t in tools}
    out = {"turns": turns, "check": []}
    for group in ([tools] if turns else [[t] for t in tools]):
        pkgs = {t: os.path.join(game, f"floor-{t}.zip") for t in group}
        for tool in group:
            fresh_copy(base, pkgs[tool])
        for n in range(runs):
            new_text(root, REPLACED, 2000 + n)
            for tool in group:
                run(commands[tool](pkgs[tool]), measures[tool])
        if "zipfloor" in group:
            with open(os.path.join(root, REPLACED), "rb") as f:
                out["check"] = check_floor(pkgs["zipfloor"], listing, f.read())
        for pkg in pkgs.values():
            os.remove(pkg)
    out["tools"] = {t: summary(m) for t, m in measures.items()}
    return out


def measure_zip64_adds(commands, package, game, names, budget):
    """COST["adds"] one-line adds, one run each, to a fresh copy of the zip64
    package for each tool: new files and replacing ones by turns. zipadd
    makes them all; a peer as many as fit in budget seconds (at least 3),
    its total then scaled."""
    root = root_of(game)
    paths = [f"adds/b{k // 2:03d}.txt" if k % 2 == 0 else names[k // 2] for k in range(COST["adds"])]
    out = {}
    for tool, command in commands.items():
        print(f"zip64: {len(paths)} adds, {tool} ...", flush=True)
        pkg = os.path.join(game, f"zip64-{tool.replace(' ', '').replace('-', '')}.zip")
        fresh_copy(package, pkg)
        m = Measure(planned=len(paths))
        try:
            run_adds(command, pkg, root, paths, m, None if tool in OURS else budget, set(names))
        finally:
            os.remove(pkg)
        out[tool] = {"runs": len(m.runs), "planned": len(paths), "wall": m.wall, "cpu": m.total("cpu"),
                     "wchar": m.per_run("wchar"), "rss": m.rss}
    return out


def measure_cost(programs, packages, game, tools, budget):
    """Every install-cost step the build and the packages allow; plain
    figures, as results.json keeps them."""
    tarnwick, zipadd, zipfloor = programs
    out = {"what": {k: f"{os.path.getsize(p) / 1e9:.2f} GB, {len(zf.Package(p).entries):,} entries"
                    for k, p in packages.items()}}
    names = pick_replaced(packages["small"], COST["lines"])
    if tarnwick:
        print(f"install cost: {COST['lines']} lines, again, {COST['series']} in a row ...", flush=True)
        out["install"] = measure_install_cost(tarnwick, packages["small"], game, names)
    if zipfloor:
        commands = floor_commands(tarnwick, zipadd, zipfloor, game)
        out["floor"] = {}
        for label in ("small", "large"):
            if label in packages:
                print(f"{label}: one replacement beside zipfloor ...", flush=True)
                out["floor"][label] = measure_floor(packages[label], game, commands)
    if "zip64" in packages:
        commands = {t: tools[t] for t in ("zipadd", "zip -9") if t in tools}
        out["zip64"] = measure_zip64_adds(commands, packages["zip64"], game, names, budget)
    return out


def report_cost(cost):
    """Prints the install-cost steps and their aims; returns the aims' rows."""
    print("\ninstall cost")
    install = cost.get("install")
    if install:
        one, again, series = install["one"], install["again"], install["series"]
        print(f"(1) one run of {one['lines']} lines, each replacing an entry with a new 10 KB text "
              f"({cost['what']['small']})")
        print(f"  written {fmt_bytes(one['written'])}, package growth {fmt_bytes(one['growth'])}; "
              f"new data {fmt_bytes(one['new'])}, directory {fmt_bytes(one['directory'])}; "
              f"{fmt_time(one['wall'])}, peak RSS {one['rss'] / 1e6:.1f} MB")
        print("(2) the same run again, nothing changed")
        print(f"  written {fmt_bytes(again['written'])} for {again['packages']} package; "
              f"{again['entries']:,} entries and {again['records']} local records compared: "
              + (f"{len(again['changed'])} changed ({', '.join(again['changed'][:3])})" if again["changed"]
                 else "all unchanged") + f"; {fmt_time(again['wall'])}")
        print(f"(3) {len(series['runs'])} installs in a row, one file changed each "
              f"(package {fmt_bytes(series['start'])} at the start)")
        print(f"  {'run':>4} {'written':>10} {'size':>14} {'start + new':>14} {'over':>10} {'wall':>10}")
        for k, r in enumerate(series["runs"], 1):
            print(f"  {k:4} {fmt_bytes(r['written']):>10} {r['size']:14,} {r['expected']:14,} "
                  f"{fmt_bytes(max(0, r['size'] - r['expected'])):>10} {fmt_time(r['wall']):>10}")
    else:
        print("(1) to (3): tarnwick is not built")

    floor = cost.get("floor", {})
    if floor:
        print("(4) one replacement as a whole process (median of 3 on fresh copies; ours / floor)")
        print(f"  {'scale':6} {'tool':9} {'wall':>10} {'cpu':>10} {'wall/floor':>11} {'cpu/floor':>10} "
              f"{'written':>10} {'peak RSS':>9}")
        for label, f in floor.items():
            low = f["tools"]["zipfloor"]
            for tool, t in f["tools"].items():
                ratios = "" if tool == "zipfloor" else f"{t['wall'] / low['wall']:10.1f}x {t['cpu'] / low['cpu']:9.1f}x"
                print(f"  {label:6} {tool:9} {fmt_time(t['wall']):>10} {fmt_time(t['cpu']):>10} {ratios:>21} "
                      f"{fmt_bytes(t['wchar']):>10} {t['rss'] / 1e6:6.1f} MB")
            print(f"  {label:6} zipfloor's package: " + ("; ".join(f["check"]) or "unzip -t and zipfile: ok")
                  + ("" if f["turns"] else " (copies one tool at a time: too little disk for all at once)"))
    else:
        print("(4) zipfloor is not built")

    z64 = cost.get("zip64")
    if z64:
        print(f"(5) {COST['adds']} one-line adds, one run each, to a zip64 package ({cost['what']['zip64']})")
        for tool, t in z64.items():
            scaled = f" (scaled from {t['runs']} runs)" if t["runs"] < t["planned"] else ""
            print(f"  {tool:8} {fmt_time(t['wall']):>10}{scaled}, written/add {fmt_bytes(t['wchar'])}, "
                  f"peak RSS {t['rss'] / 1e6:.1f} MB")

    rows = cost_aims(cost)
    print(f"\n{'install-cost aims':58} {'measured':38} {'ratio':>8}  verdict")
    for label, measured, ratio, ok in rows:
        print(f"  {label:56} {measured:38} {ratio:>8}  {'' if ok is None else verdict(ok)}")
    return [{"aim": label, "measured": measured, "ratio": ratio, "met": ok} for label, measured, ratio, ok in rows]


def cost_aims(cost):
    """[(aim, measured, ratio, met)]: each install-cost aim with its figure."""
    aim = COST_AIMS
    rows = []

    def at_most(label, value, limit, show=fmt_bytes, below=False):
        rows.append((label, f"{show(value)} {'<' if below else '<='} {show(limit)}", f"{value / limit:.2f}x",
                     value < limit if below else value <= limit))

    install = cost.get("install")
    if install:
        one, again, series = install["one"], install["again"], install["series"]
        at_most(f"(1) written <= new data + {aim['written_dirs']} directories", one["written"],
                one["new"] + aim["written_dirs"] * one["directory"])
        at_most(f"(1) growth <= new data + {aim['growth_dirs']} directory", one["growth"],
                one["new"] + aim["growth_dirs"] * one["directory"])
        at_most("(2) again: written per package <= 64 KiB", again["written"] / again["packages"], aim["again"])
        rows.append(("(2) again: every entry unchanged",
                     f"{len(again['changed'])} of {again['entries']:,} changed", "", not again["changed"]))
        worst = max(series["runs"], key=lambda r: r["size"] - r["expected"])
        rows.append((f"(3) size <= start + new data + 64 KiB, each run",
                     f"worst: run {series['runs'].index(worst) + 1}, {fmt_bytes(worst['size'] - worst['expected'])}"
                     f" over", f"{worst['size'] / worst['expected']:.3f}x",
                     all(r["size"] <= r["expected"] + aim["slack"] for r in series["runs"])))
        whole = [k for k, r in enumerate(series["runs"], 1) if r["written"] >= aim["rewrite"] * r["before"]]
        rows.append(("(3) no run rewrote the whole package", f"{len(whole)} of {len(series['runs'])} runs"
                     + (f" ({', '.join(map(str, whole[:5]))})" if whole else ""), "", not whole))
    for label, f in cost.get("floor", {}).items():
        low = f["tools"]["zipfloor"]
        for tool in OURS:
            if tool in f["tools"]:
                for key in ("wall", "cpu"):
                    t = f["tools"][tool][key]
                    rows.append((f"(4) {label}: {tool} / zipfloor, {key} <= {aim['floor']}x",
                                 f"{fmt_time(t)} / {fmt_time(low[key])}", f"{t / low[key]:.1f}x",
                                 t / low[key] <= aim["floor"]))
        if label == "large":
            peak = max(f["tools"][t]["rss"] for t in OURS if t in f["tools"])
            at_most("(4) large: peak RSS of ours < 100 MB", peak, aim["rss"], lambda v: f"{v / 1e6:.1f} MB", True)
        rows.append((f"(4) {label}: zipfloor's package passes unzip -t, zipfile",
                     "; ".join(f["check"])[:38] or "yes", "", not f["check"]))
    z64 = cost.get("zip64", {})
    if "zipadd" in z64 and "zip -9" in z64:
        ours, peer = z64["zipadd"]["wall"], z64["zip -9"]["wall"]
        rows.append((f"(5) zip -9 / zipadd, {COST['adds']} adds, >= {aim['zip9']}x",
                     f"{fmt_time(peer)} / {fmt_time(ours)}", f"{peer / ours:.0f}x", peer / ours >= aim["zip9"]))
    elif "zipadd" in z64:
        rows.append(("(5) zip -9 / zipadd (zip -9 not run)", fmt_time(z64["zipadd"]["wall"]), "", None))
    return rows


# -------------------------------------------------------------- uninstall

UNINSTALL_AIMS = {"written": 2e6, "of_copy": 0.01}  # bytes to disk; time over the flushed copy's


def measure_uninstall(tarnwick, base, work, scale, runs=3):
    """runs times, each on a fresh copy of base: step (b)'s install (one run
    of 200 lines), then `cp` copying the package (and once more with the
    copy flushed, as the give-back flushes), and `tarnwick --uninstall`
    giving it back, each timed and its bytes counted; the package given back
    must be base byte for byte. A game folder of its own (work/uninstall),
    removed at the end: the kept packages are only read."""
    game = os.path.join(work, "uninstall")
    shutil.rmtree(game, ignore_errors=True)
    root = root_of(game)
    rng = random.Random(7)
    adds = [f"adds/b{n:03d}.txt" for n in range(scale["adds"])]
    zf.write_tree(root, {name: zf.text_bytes(rng, rng.randint(5_000, 50_000)) for name in adds})
    pkg, copy = os.path.join(game, "data.pak"), os.path.join(game, "copy.pak")
    out = {"copy": Measure(), "durable copy": Measure(), "uninstall": Measure(), "install": Measure(adds=scale["adds"])}
    try:
        for _ in range(runs):
            fresh_copy(base, pkg)
            install(tarnwick, game, "data.pak", adds, out["install"])
            os.sync()  # the install's pages must not land in the measured flushes
            run(["cp", "--reflink=never", pkg, copy], out["copy"])
            os.remove(copy)
            os.sync()
            # The copy as durable as the give-back leaves the package: flushed.
            run(["sh", "-c", 'cp --reflink=never "$0" "$1" && sync -d "$1"', pkg, copy], out["durable copy"])
            os.remove(copy)
            os.sync()
            script = write_script(game, "data.pak", [], "uninstall.txt")
            run([tarnwick, "--uninstall", *install_command(tarnwick, game, script)[1:]], out["uninstall"])
            if zf.file_digest(pkg) != zf.file_digest(base):
                raise RuntimeError(f"{pkg}: the uninstall did not give the package back byte for byte")
    finally:
        shutil.rmtree(game, ignore_errors=True)
    return out


def report_uninstall(m, what):
    """Prints the uninstall beside the copy and its aims; returns plain figures."""
    copy, durable, undo = m["copy"], m["durable copy"], m["uninstall"]
    ratio = undo.median_wall / copy.median_wall
    print(f"\nuninstall of the small package ({what}) after step (b)'s install of "
          f"{m['install'].adds} files, beside copying it (median of {len(undo.runs)} runs)")
    print(f"{'':22} {'wall':>10} {'written':>10} {'to disk':>10} {'peak RSS':>9}")
    for label, r in (("cp (the package)", copy), ("cp, then sync -d", durable), ("tarnwick --uninstall", undo)):
        print(f"{label:22} {fmt_time(r.median_wall):>10} {fmt_bytes(r.per_run('wchar')):>10} "
              f"{fmt_bytes(r.per_run('disk')):>10} {r.rss / 1e6:6.1f} MB")
    disk = max(r["disk"] for r in undo.runs)
    # Like for like: the give-back leaves the package on the disk (it must,
    # to be safe against a power cut), so its yardstick is the copy flushed
    # too; the copy left in the page cache is printed beside it.
    durable_ratio = undo.median_wall / durable.median_wall
    print(f"aims: written to disk under {fmt_bytes(UNINSTALL_AIMS['written'])}: {fmt_bytes(disk)}, "
          f"{verdict(disk < UNINSTALL_AIMS['written'])}; time under {UNINSTALL_AIMS['of_copy']:.0%} of the "
          f"flushed copy's: {durable_ratio:.2%}, {verdict(durable_ratio < UNINSTALL_AIMS['of_copy'])} "
          f"(of the copy left unflushed: {ratio:.2%})")
    return {k: v.runs for k, v in m.items() if k != "install"} | {"ratio": ratio, "durable_ratio": durable_ratio,
                                                                   "what": what}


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
    parser.add_argument("--only-cost", action="store_true",
                        help="only the install-cost steps (1) to (5), not the comparison with the peers")
    parser.add_argument("--only-uninstall", action="store_true",
                        help="only the uninstall beside a copy of the small package")
    parser.add_argument("--peer-budget", type=float, default=120,
                        help="seconds a peer's 200 adds may take at the large scale (and its 40 adds to the "
                             "zip64 package) before the rest are scaled from the runs so far (default 120)")
    args = parser.parse_args()
    started = time.monotonic()

    for tool in (GNU_TIME, "zip", "7zz", "taskset", "unzip"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (Debian packages: time, zip, 7zip, util-linux, unzip)")
    os.environ["TARNWICK_BUILD_DIR"] = os.path.abspath(args.build_dir)
    zipadd = zf.zipadd_path()
    tarnwick = zf.find_program("tarnwick")
    dirread = zf.find_program("dirread")
    zipfloor = zf.find_program("zipfloor")
    size_name = "quick" if args.quick else "full"
    scale = SCALES[size_name]
    work = os.path.abspath(args.work or os.path.join(args.build_dir, "bench-work"))
    game = os.path.join(work, "game")  # the game folder: packages here, sources in SOURCE
    root = root_of(game)
    os.makedirs(game, exist_ok=True)
    rng = random.Random(2009)

    base = os.path.join(work, f"base-{size_name}.zip")
    if not os.path.exists(base):
        build_package(base, scale, rng)
    packages = {"small": base}
    built = 0.0
    if args.only_uninstall:
        if not tarnwick:
            sys.exit(f"tarnwick is not built in {args.build_dir}")
        uninstall = measure_uninstall(tarnwick, base, work, scale)
        results = {"uninstall": report_uninstall(uninstall, f"{os.path.getsize(base) / 1e9:.2f} GB")}
        with open(os.path.join(work, "results-uninstall.json"), "w") as f:
            json.dump(results, f, indent=1)
        return
    if not args.no_large:
        # The large and the zip64 package as far as they are missing, then a
        # copy of the large one and a peer's new archive beside it.
        per_entry = os.path.getsize(base) / scale["entries"]
        wanted = {"large": (os.path.join(work, f"large-{size_name}.zip"), scale["entries"] * scale["copies"]),
                  "zip64": (os.path.join(work, f"zip64-{size_name}.zip"), scale["zip64"])}
        need = sum(per_entry * count for path, count in wanted.values() if not os.path.exists(path))
        need += 2 * per_entry * scale["entries"] * scale["copies"] + (1 << 30)
        if shutil.disk_usage(work).free < need:
            sys.exit(f"the large scale needs about {need / 1e9:.0f} GB free in {work} (--no-large skips it)")
        for label, (path, count) in wanted.items():
            if not os.path.exists(path):
                built += build_large_package(path, base, count, zip64_throughout=args.quick)
            packages[label] = path
    shutil.rmtree(root, ignore_errors=True)
    build_sources(root, scale, random.Random(7))

    load_at_start = load()
    tools = tool_commands(zipadd)
    if args.no_peers:
        tools = {"zipadd": tools["zipadd"]}
    results = {"scale": scale}
    if not args.only_cost:
        scales, reads = {}, {}
        for label in ("small", "large"):
            if label not in packages:
                continue
            pkg = packages[label]
            entries = scale["entries"] * (scale["copies"] if label == "large" else 1)
            scales[label] = measure_scale(label, pkg, tools, tarnwick, game, root, scale, label == "large",
                                          args.peer_budget)
            scales[label]["what"] = f"{os.path.getsize(pkg) / 1e9:.2f} GB, {entries:,} entries"
            reads[label] = read_directory(dirread, pkg)
        print("measuring one core against two ...", flush=True)
        cores = measure_cores(zipadd, work, root)
        results.update({"rows": report(scales, cores, reads, scale, not args.no_peers), "reads": reads,
                        "failed": {k: v["failed"] for k, v in scales.items()},
                        "cores": {k: v.runs for k, v in cores.items()}})
    cost = measure_cost((tarnwick, zipadd, zipfloor), packages, game, tools, args.peer_budget)
    cost["aims"] = report_cost(cost)
    results["cost"] = cost
    if tarnwick:
        print("uninstall beside a copy ...", flush=True)
        results["uninstall"] = report_uninstall(measure_uninstall(tarnwick, base, work, scale),
                                                f"{os.path.getsize(base) / 1e9:.2f} GB")

    print(f"load average at the start {load_at_start}, at the end {load()}")
    took = time.monotonic() - started
    print(f"the run took {took / 60:.1f} min" +
          (f", {built / 60:.1f} of them building the large packages" if built else ""))
    results["seconds"] = took
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
