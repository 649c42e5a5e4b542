#!/usr/bin/env python3
"""Package update benchmark: our engine beside Info-ZIP zip and 7-Zip.

Builds a game-like package (about 1 GB, about 20,000 entries: dialogue text
that deflates well, pictures and sound that do not), copies it once per tool
and times the same work on each copy:
  (a) one 10 KB file replacing an entry (three times, the median is shown);
  (b) 200 files, one add each;
  (c) one spec matching 5,000 files;
then compares one core with two on a single 500 MB file of new data.

Per step it reports wall time, how many times slower each peer is, the bytes
written per add and the peak resident memory. Bytes written and memory come
from the kernel's accounting of each finished process (wait4: ru_oublock is
the process's write_bytes from /proc/<pid>/io in 512-byte units, counted when
a page is dirtied, so flushed or not; ru_maxrss is its peak RSS).

usage: bench/run.sh [BUILD_DIR] [--work DIR] [--quick] [--no-peers]
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "common"))
import zipfixtures as zf  # noqa: E402  (the content generators and the zip parser)

SCALES = {
    "full": {"entries": 20_000, "adds": 200, "spec": 5_000, "big": 500 << 20},
    "quick": {"entries": 2_000, "adds": 20, "spec": 500, "big": 50 << 20},
}
SOURCE = "Hun"  # the source sub-folder inside the game folder, as the installer sees it
REPLACED = "text/ch02/t00042.txt"  # an entry of the package


class Measure:
    """One or more runs of a tool: wall seconds, bytes written, peak RSS, CPU."""

    def __init__(self):
        self.runs = []  # dicts from run()

    def total(self, key):
        return sum(r[key] for r in self.runs)

    def per_run(self, key):
        return self.total(key) / len(self.runs)

    @property
    def wall(self):
        return self.total("wall")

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
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: exit {proc.returncode}\n{err}")
    rss = int(err.rsplit("@rss ", 1)[1].split()[0]) * 1024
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


# ------------------------------------------------------------------ the steps

def measure_tool(command, base, pkg, root, scale):
    """Runs the three steps on a fresh copy; returns ({step: Measure}, {step:
    directory size after it})."""
    fresh_copy(base, pkg)
    out = {"a": Measure(), "b": Measure(), "c": Measure()}
    directory = {}
    for _ in range(3):
        argv, cwd = command(pkg, root, REPLACED, False, True)
        run(argv, out["a"], cwd)
    directory["a"] = zf.Package(pkg).cd_size
    for n in range(scale["adds"]):
        argv, cwd = command(pkg, root, f"adds/b{n:03d}.txt", False, False)
        run(argv, out["b"], cwd)
    directory["b"] = zf.Package(pkg).cd_size
    os.sync()
    argv, cwd = command(pkg, root, "many", True, False)
    run(argv, out["c"], cwd)
    directory["c"] = zf.Package(pkg).cd_size
    return out, directory


def measure_installer(tarnwick, base, game, pkg_name, scale):
    """One installer run whose script adds the 200 files one line each."""
    fresh_copy(base, os.path.join(game, pkg_name))
    lines = [f"!{pkg_name}"] + [f"adds\\b{n:03d}.txt" for n in range(scale["adds"])]
    with open(os.path.join(game, SOURCE, "bench.txt"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode())
    m = Measure()
    run([tarnwick, "bench.txt", game + "/", SOURCE + "\\"], m)
    return m


def record_bytes(pkg, names):
    """The size of the local records (header, data, descriptor) of `names` in pkg."""
    p = zf.Package(pkg)
    wanted = {n.lower() for n in names}
    return sum(len(p.local_record(e)) for e in p.entries if e.name.lower() in wanted)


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


def report(results, installer, cores, allowance, scale, peers):
    """Prints the tables and the aims; returns the rows for results.json."""
    steps = {"a": "(a) one 10 KB file replacing an entry (median of 3)",
             "b": f"(b) {scale['adds']} files, one add each (total)",
             "c": f"(c) one spec matching {scale['spec']} files"}
    head = f"  {'tool':10} {'wall':>11} {'peer/ours':>9} {'written/add':>12} {'to disk/add':>12} {'peak RSS':>9}"

    def line(tool, wall, ratio, m, adds=1):
        print(f"  {tool:10} {wall:9.3f} s {ratio:>9} {fmt_bytes(m.total('wchar') / len(m.runs) / adds):>12}"
              f" {fmt_bytes(m.total('disk') / len(m.runs) / adds):>12} {m.rss / 1e6:6.1f} MB")

    rows = []
    for key, title in steps.items():
        print(f"\n{title}\n{head}")
        ours = results["zipadd"][key]
        ours_wall = ours.median_wall if key == "a" else ours.wall
        for tool, res in results.items():
            m = res[key]
            wall = m.median_wall if key == "a" else m.wall
            ratio = "" if tool == "zipadd" else f"{wall / ours_wall:.1f}x"
            line(tool, wall, ratio, m)
            rows.append({"step": key, "tool": tool, "wall": wall, "wchar": m.per_run("wchar"),
                         "disk": m.per_run("disk"), "rss": m.rss})
        if key == "b" and installer is not None:
            line("tarnwick", installer.wall, "", installer, scale["adds"])
            print("  (tarnwick: one installer run, one script line per file)")
    one, two = cores["0"], cores["0,1"]
    size = scale["big"]
    print(f"\nlarge new data: one file of {size >> 20} MiB of text, level 9 (faster of two runs)")
    for label, m in (("1 core", one), ("2 cores", two)):
        print(f"  {label:8} {m.wall:7.2f} s  {size / m.wall / 1e6:6.1f} MB/s  cpu {m.total('cpu'):6.2f} s  "
              f"peak RSS {m.rss / 1e6:.1f} MB")

    ours = results["zipadd"]
    print("\naims:")
    print(f"  (a) under 50 ms: {ours['a'].median_wall * 1000:.1f} ms")
    if peers:
        zip9, grow = results['zip -9']['b'].wall, results['zip -9 -g']['b'].wall
        print(f"  (b) at least 100x faster than zip -9: {zip9 / ours['b'].wall:.1f}x; "
              f"faster than zip -9 -g: {grow / ours['b'].wall:.2f}x (zipadd, a process per add)")
        if installer is not None:
            print(f"      as the installer does it: {zip9 / installer.wall:.1f}x and {grow / installer.wall:.2f}x "
                  f"(tarnwick, one run for the 200 lines)")
    for key in "abc":
        wrote = ours[key].per_run("wchar")
        print(f"  ({key}) written per add {fmt_bytes(wrote)} <= new records + directory + 64 KiB "
              f"{fmt_bytes(allowance[key])}: {'yes' if wrote <= allowance[key] else 'NO'}")
    print(f"  peak memory under 100 MB: {max(m.rss for m in ours.values()) / 1e6:.1f} MB")
    print(f"  two cores close to twice one core: {one.wall / two.wall:.2f}x")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("build_dir", nargs="?", default=os.path.join(here, "..", "build"))
    parser.add_argument("--work", help="scratch folder (default BUILD_DIR/bench-work); the base package is kept")
    parser.add_argument("--quick", action="store_true", help="a tenth of the sizes, to try the script")
    parser.add_argument("--no-peers", action="store_true", help="measure only our engine")
    args = parser.parse_args()

    for tool in (GNU_TIME, "zip", "7zz", "taskset"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (Debian packages: time, zip, 7zip, util-linux)")
    os.environ["TARNWICK_BUILD_DIR"] = os.path.abspath(args.build_dir)
    zipadd = zf.zipadd_path()
    tarnwick = zf.find_program("tarnwick")
    scale = SCALES["quick" if args.quick else "full"]
    work = os.path.abspath(args.work or os.path.join(args.build_dir, "bench-work"))
    game = os.path.join(work, "game")  # the game folder: packages here, sources in SOURCE
    root = os.path.join(game, SOURCE)
    os.makedirs(game, exist_ok=True)
    rng = random.Random(2009)

    base = os.path.join(work, f"base-{'quick' if args.quick else 'full'}.zip")
    if not os.path.exists(base):
        build_package(base, scale, rng)
    shutil.rmtree(root, ignore_errors=True)
    build_sources(root, scale, random.Random(7))

    load_at_start = load()
    tools = tool_commands(zipadd)
    if args.no_peers:
        tools = {"zipadd": tools["zipadd"]}
    results = {}
    for tool, command in tools.items():
        print(f"measuring {tool} ...", flush=True)
        pkg = os.path.join(game, f"pkg-{tool.replace(' ', '').replace('-', '')}.zip")
        results[tool], directory = measure_tool(command, base, pkg, root, scale)
        if tool == "zipadd":
            # What one add may write: its new records, the directory, 64 KiB.
            many = [os.path.relpath(os.path.join(d, f), root).replace(os.sep, "/")
                    for d, _, fs in os.walk(os.path.join(root, "many")) for f in fs]
            new = {"a": record_bytes(pkg, [REPLACED]),
                   "b": record_bytes(pkg, [f"adds/b{n:03d}.txt" for n in range(scale["adds"])]) / scale["adds"],
                   "c": record_bytes(pkg, many)}
            allowance = {k: new[k] + directory[k] + 65536 for k in new}
        os.remove(pkg)
    installer = None
    if tarnwick:
        print("measuring tarnwick ...", flush=True)
        installer = measure_installer(tarnwick, base, game, "pkg-tarnwick.zip", scale)
        os.remove(os.path.join(game, "pkg-tarnwick.zip"))
    print("measuring one core against two ...", flush=True)
    cores = measure_cores(zipadd, work, root)

    rows = report(results, installer, cores, allowance, scale, not args.no_peers)
    print(f"load average at the start {load_at_start}, at the end {load()}")
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump({"scale": scale, "rows": rows,
                   "installer": installer.runs if installer else None,
                   "cores": {k: v.runs for k, v in cores.items()}}, f, indent=1)


if __name__ == "__main__":
    main()
