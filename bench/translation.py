#!/usr/bin/env python3
"""What a whole translation costs: most of a package's text entries replaced.

Shapes (each on a fresh copy of its package, the peers in the same run):

  full      20,000 entries (six in seven text of 2 to 90 KB, every seventh a
            stored picture or sound), 17,000 text entries replaced: as one
            wildcard line per chapter folder (40 lines) and as one line per
            file; Info-ZIP `zip -9` and 7-Zip updating the same files in one
            invocation; zlib level 9 deflating the same text (its CPU time,
            and that divided by the cores the process may use: the floor).
  large     200,000 small entries (text of 1 to 3 KB), 180,000 replaced, the
            same two scripts and peers.
  scale     a package of 110,000 small entries; 1,000, 10,000 and 100,000 of
            them replaced in one run, as wildcard lines and one line per file:
            time, CPU, system calls and flushes, per replaced entry.

Counts what is countable: flushes (fsync, fdatasync) under strace's
seccomp filter (only those calls stop the program), all system calls in a
separate `strace -c` run for the scale table. No figure is asserted.

    bench/translation.py BUILD [--work DIR] [--shapes full,large,scale] [--peers "zip -9,7zz"]
                            [--kinds "wildcard lines,one line per file"] [--large-replaced N] [--calls]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "tests", "common"))
import bench  # noqa: E402  (run: GNU time, the bytes, CPU)
import zipfixtures as zf  # noqa: E402

SOURCE = "Hun"
PKG = "data.zip"


def text_name(n):
    return f"text/ch{n % 40:02d}/t{n:06d}.txt"


def build_package(path, entries, text_size, rng, media=True):
    if os.path.exists(path):
        return
    started = time.monotonic()
    with zipfile.ZipFile(path + ".part", "w") as z:
        for n in range(entries):
            info_time = (2009, 5, 17, 12, 0, 0)
            if media and n % 7 == 3:
                name = f"media/m{n % 20:02d}/s{n:06d}.jpg"
                z.writestr(zipfile.ZipInfo(name, info_time), zf.noise_bytes(rng, rng.randint(20_000, 480_000)),
                           zipfile.ZIP_STORED)
            else:
                z.writestr(zipfile.ZipInfo(text_name(n), info_time), zf.text_bytes(rng, rng.randint(*text_size)),
                           zipfile.ZIP_DEFLATED, compresslevel=6)
    os.replace(path + ".part", path)
    print(f"built {path}: {os.path.getsize(path) / 1e6:.0f} MB, {entries} entries in "
          f"{time.monotonic() - started:.0f} s", flush=True)


def text_entries(entries, media=True):
    return [text_name(n) for n in range(entries) if not (media and n % 7 == 3)]


def make_game(work, base, names, text_size, seed):
    """A game folder: a fresh copy of base and the translated files of names."""
    game = tempfile.mkdtemp(prefix="game-", dir=work)
    shutil.copyfile(base, os.path.join(game, PKG))
    rng = random.Random(seed)
    zf.write_tree(os.path.join(game, SOURCE), {n: zf.text_bytes(rng, rng.randint(*text_size)) for n in names})
    os.sync()
    return game


def write_script(game, lines, name):
    with open(os.path.join(game, SOURCE, name), "wb") as f:
        f.write(("\r\n".join([f"!{PKG}", *lines]) + "\r\n").encode())
    return name


def scripts(game, names):
    """The wildcard script (a line per chapter folder) and the per-file one."""
    folders = sorted({os.path.dirname(n) for n in names})
    wild = write_script(game, [f.replace("/", "\\") + "\\*.txt" for f in folders], "wild.txt")
    each = write_script(game, [n.replace("/", "\\") for n in names], "each.txt")
    return {"wildcard lines": (wild, len(folders)), "one line per file": (each, len(names))}


def strace_counts(path):
    """{call: count} from an `strace -c` summary file."""
    counts = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] not in ("total",):
                try:
                    counts[parts[-1]] = int(parts[3])
                except ValueError:
                    pass
    return counts


def install(tarnwick, game, script, all_calls=False):
    """One run of the installer under strace (only the flushes stop it,
    unless all_calls): a bench.Measure and the counts."""
    counts = os.path.join(game, "strace.txt")
    m = bench.Measure()
    trace = ["strace", "-f", "-c", "-o", counts]
    if not all_calls:
        trace += ["--seccomp-bpf", "-e", "trace=fsync,fdatasync"]
    bench.run([*trace, tarnwick, script, game + "/", SOURCE + "\\"], m)
    calls = strace_counts(counts)
    log = open(os.path.join(game, "Quillmarsh.log"), "rb").read()
    if b"HIBA" in log:
        raise RuntimeError(f"{game}: the log holds errors")
    return m, calls


def check(game, names):
    """The package reads back with every replaced entry's new bytes (a sample)."""
    with zipfile.ZipFile(os.path.join(game, PKG)) as z:
        for n in names[:: max(1, len(names) // 50)]:
            want = open(os.path.join(game, SOURCE, n), "rb").read()
            if z.read(n) != want:
                raise RuntimeError(f"{game}: {n} does not hold the translated bytes")
    r = subprocess.run(["unzip", "-tqq", os.path.join(game, PKG)], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"unzip -t: {r.stdout}{r.stderr}")


def zlib9_cpu(game, names):
    """CPU seconds zlib level 9 takes to deflate the files, one after another."""
    data = [open(os.path.join(game, SOURCE, n), "rb").read() for n in names]
    started = time.process_time()
    for d in data:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        c.compress(d)
        c.flush()
    return time.process_time() - started


def peer(cmd, game, names):
    m = bench.Measure()
    listing = os.path.join(game, "names.lst")
    with open(listing, "w") as f:
        f.write("\n".join(names) + "\n")
    bench.run(cmd(os.path.join(game, PKG), listing), m, cwd=os.path.join(game, SOURCE))
    return m


PEERS = {
    "zip -9": lambda pkg, listing: ["sh", "-c", f"zip -q -9 '{pkg}' -@ < '{listing}'"],
    "7zz": lambda pkg, listing: ["7zz", "u", "-tzip", "-mx=9", "-bd", "-bso0", pkg, f"@{listing}"],
}


def row(label, m, per, extra=""):
    cpu = m.total("cpu")
    return (f"| {label} | {m.wall:.2f} s | {cpu:.2f} s | {cpu / per * 1e3:.3f} ms | "
            f"{m.rss / 1e6:.1f} MB | {extra} |")


def shape(tarnwick, work, label, base, entries, replaced, text_size, media, peers, kinds, all_calls=False):
    names = text_entries(entries, media)[:replaced]
    print(f"\n### {label}: {entries:,} entries, {len(names):,} replaced (load {bench.load()})\n", flush=True)
    print("| run | wall | CPU | CPU per replaced entry | peak RSS | flushes, calls |")
    print("|---|---|---|---|---|---|")
    cores = len(os.sched_getaffinity(0))
    floor_cpu = None
    for kind in kinds:
        game = make_game(work, base, names, text_size, seed=len(names))
        script, lines = scripts(game, names)[kind]
        if floor_cpu is None:
            floor_cpu = zlib9_cpu(game, names)
        m, calls = install(tarnwick, game, script)
        check(game, names)
        flushes = calls.get("fsync", 0) + calls.get("fdatasync", 0)
        extra = f"{flushes:,} flushes"
        if all_calls:
            # Counted in a run of its own on a fresh copy: tracing every call slows it.
            shutil.copyfile(base, os.path.join(game, PKG))
            _, calls = install(tarnwick, game, script, all_calls=True)
            extra += f", {sum(calls.values()) / len(names):.1f} calls per entry"
        print(row(f"tarnwick, {kind} ({lines:,})", m, len(names), extra), flush=True)
        shutil.rmtree(game)
    for name, cmd in PEERS.items():
        if name in peers:
            game = make_game(work, base, names, text_size, seed=len(names))
            print(row(name, peer(cmd, game, names), len(names)), flush=True)
            shutil.rmtree(game)
    print(f"| zlib level 9 alone | {floor_cpu / cores:.2f} s on {cores} cores | {floor_cpu:.2f} s | "
          f"{floor_cpu / len(names) * 1e3:.3f} ms | | |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", nargs="?", default=os.path.join(here, "..", "build"))
    parser.add_argument("--work", help="scratch folder (default BUILD_DIR/bench-work); the packages are kept")
    parser.add_argument("--shapes", default="full,large,scale")
    parser.add_argument("--peers", default=",".join(PEERS), help="the peers to run beside (comma-separated; empty: none)")
    parser.add_argument("--sizes", default="1000,10000,100000", help="replaced entries of the scale table")
    parser.add_argument("--large-replaced", type=int, default=180_000, help="entries the large shape replaces")
    parser.add_argument("--kinds", default="wildcard lines,one line per file", help="the scripts to run")
    parser.add_argument("--calls", action="store_true", help="count every system call of the scale table's runs")
    parser.add_argument("--tarnwick", help="the installer to measure (default BUILD_DIR/tarnwick)")
    args = parser.parse_args()
    kinds = args.kinds.split(",")
    peers = [p for p in args.peers.split(",") if p]
    tarnwick = os.path.abspath(args.tarnwick or os.path.join(args.build_dir, "tarnwick"))
    work = os.path.abspath(args.work or os.path.join(args.build_dir, "bench-work"))
    os.makedirs(work, exist_ok=True)
    shapes = args.shapes.split(",")
    rng = random.Random(29)
    if "full" in shapes:
        base = os.path.join(work, "translation-20k.zip")
        build_package(base, 20_000, (2_000, 90_000), rng)
        shape(tarnwick, work, "full translation", base, 20_000, 17_000, (2_000, 90_000), True, peers, kinds)
    if "large" in shapes:
        base = os.path.join(work, "translation-200k.zip")
        build_package(base, 200_000, (1_000, 3_000), rng, media=False)
        shape(tarnwick, work, "large package", base, 200_000, args.large_replaced, (1_000, 3_000), False, peers,
              kinds)
    if "scale" in shapes:
        base = os.path.join(work, "translation-110k.zip")
        build_package(base, 110_000, (1_000, 3_000), rng, media=False)
        for n in (int(s) for s in args.sizes.split(",")):
            shape(tarnwick, work, "scaling", base, 110_000, n, (1_000, 3_000), False, peers,
                  kinds, all_calls=args.calls)


if __name__ == "__main__":
    main()
