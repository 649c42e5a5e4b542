#!/usr/bin/env python3
"""The first install and the reinstall of one file, on packages of small
entries, as whole processes, beside the floor (zipfloor, bench/floor.cpp).

Each package holds entries of about 140 bytes (a 19-byte name, a few
hundred bytes of text deflated): 20,000 of them make 4.1 MB with a 1.3 MB
directory, 200,000 make 41 MB with a 13.3 MB directory. One 10 KB text
replaces an entry. A first install runs on a fresh copy of the package as
built; a reinstall on a fresh copy of one installed into once, bringing
new text. Each copy is flushed before its run. The builds given (--build,
and --before, --between for others) and zipfloor take turns, run after run, so
that a busy machine weighs on them alike; the figures are medians of wall
and CPU time. Then each tool runs once more under strace -f -c, untimed:
its system calls and flushes, and the bytes it handed to write calls.

usage: bench/first_install.py --build DIR [--before DIR] [--between DIR]
                              [--runs 15] [--work DIR] [--scales 20000,200000]
"""
import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (run(), Measure, load(), the text generator)

REPLACED = "text/c002/t000042.txt"
SOURCE = "Hun"


def make_package(path, entries):
    """entries small deflated texts under names of 19 bytes."""
    rng = random.Random(entries)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(400)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for i in range(entries):
            text = b" ".join(rng.choice(words) for _ in range(18))
            z.writestr(f"text/c{i // 1000:03d}/t{i:06d}.txt", text)


def fresh_copy(base, path):
    shutil.copyfile(base, path)
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def new_text(game, version):
    path = os.path.join(game, SOURCE, *REPLACED.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    rng = random.Random(version)
    with open(path, "wb") as f:
        f.write(bytes(rng.choice(b"abcdefghij klmnop qrstuvwxyz\n") for _ in range(10_000)))


def commands(builds, zipfloor, game):
    """{tool: argv for one replacement of REPLACED in game/data.pak}."""
    script = os.path.join(game, SOURCE, "one.txt")
    with open(script, "wb") as f:
        f.write(b"!data.pak\r\n" + REPLACED.replace("/", "\\").encode() + b"\r\n")
    pkg = os.path.join(game, "data.pak")
    out = {label: [os.path.join(build, "tarnwick"), "one.txt", game + "/", SOURCE + "\\"]
           for label, build in builds.items()}
    out["zipfloor"] = [zipfloor, pkg, REPLACED, os.path.join(game, SOURCE, *REPLACED.split("/"))]
    return out


def counted(argv):
    """System calls, flushes (fsync, fdatasync) and bytes handed to write
    calls of one run, from strace -f -c."""
    with tempfile.NamedTemporaryFile(mode="r") as out:
        subprocess.run(["strace", "-f", "-c", "-o", out.name, *argv], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = out.read()
    calls = {m.group(2): int(m.group(1)) for m in re.finditer(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$",
                                                               text, re.M)}
    total = re.search(r"^\s*100\.00\s+[\d.]+\s+\d+\s+(\d+)", text, re.M)
    return {"calls": int(total.group(1)) if total else sum(calls.values()),
            "flushes": calls.get("fsync", 0) + calls.get("fdatasync", 0)}


def measure(tools, game, runs):
    """Medians of each tool's wall, CPU and bytes over runs, taking turns;
    tools: {tool: (argv, the package it starts from)}."""
    pkg = os.path.join(game, "data.pak")
    m = {t: bench.Measure() for t in tools}
    for n in range(runs):
        for tool, (argv, source) in tools.items():
            fresh_copy(source, pkg)
            new_text(game, 5000 + n)
            bench.run(argv, m[tool])
    out = {}
    for tool, (argv, source) in tools.items():
        fresh_copy(source, pkg)
        new_text(game, 9999)
        out[tool] = {"wall": statistics.median(r["wall"] for r in m[tool].runs),
                     "cpu": statistics.median(r["cpu"] for r in m[tool].runs),
                     "wchar": statistics.median(r["wchar"] for r in m[tool].runs), **counted(argv)}
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--before")
    parser.add_argument("--between")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--work")
    parser.add_argument("--scales", default="20000,200000")
    args = parser.parse_args()
    builds = {label: os.path.abspath(d) for label, d in (("before", args.before), ("between", args.between),
                                                         ("after", args.build)) if d}
    zipfloor = os.path.join(builds["after"], "zipfloor")
    work = tempfile.mkdtemp(prefix="first-install-", dir=args.work)
    game = os.path.join(work, "Game")
    os.makedirs(os.path.join(game, SOURCE))
    rows = []
    print(f"load average at the start: {bench.load()}", flush=True)
    try:
        for entries in (int(s) for s in args.scales.split(",")):
            base = os.path.join(work, f"base-{entries}.zip")
            make_package(base, entries)
            tools = commands(builds, zipfloor, game)
            # The reinstall's package: one installed into once by the build
            # measured (each build reads its own form of the records), and
            # by the newest for the floor.
            installed = {}
            for label in builds:
                fresh_copy(base, os.path.join(game, "data.pak"))
                new_text(game, 1)
                subprocess.run(tools[label], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                installed[label] = os.path.join(work, f"installed-{label}-{entries}.zip")
                shutil.copyfile(os.path.join(game, "data.pak"), installed[label])
            installed["zipfloor"] = installed["after"]
            for shape in ("first install", "reinstall"):
                results = measure({t: (argv, base if shape == "first install" else installed[t])
                                   for t, argv in tools.items()}, game, args.runs)
                print(f"{entries:,} {shape}: " + "; ".join(
                    f"{t} {r['wall'] * 1e3:.2f} / {r['cpu'] * 1e3:.2f} ms, {r['wchar'] / 1e6:.1f} MB written, "
                    f"{r['calls']} calls, {r['flushes']} flushes" for t, r in results.items()), flush=True)
                rows.append((entries, shape, results))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"load average at the end: {bench.load()}")
    labels = list(builds)
    head = " | ".join(f"{label}: wall / CPU" for label in labels)
    print(f"\n| run | {head} | `zipfloor` | " + " | ".join(f"{label} / floor" for label in labels) + " |")
    print("|---" * (2 + 2 * len(labels)) + "|")
    for entries, shape, r in rows:
        floor = r["zipfloor"]
        cells = [f"{r[label]['wall'] * 1e3:.2f} / {r[label]['cpu'] * 1e3:.2f} ms" for label in labels]
        ratios = [f"{r[label]['wall'] / floor['wall']:.2f}x / {r[label]['cpu'] / floor['cpu']:.2f}x" for label in labels]
        print(f"| {shape}, {entries:,} | " + " | ".join(cells) + f" | {floor['wall'] * 1e3:.2f} / "
              f"{floor['cpu'] * 1e3:.2f} ms | " + " | ".join(ratios) + " |")
    print(f"\n| run | " + " | ".join(f"{t}: written, calls, flushes" for t in labels + ["zipfloor"]) + " |")
    print("|---" * (2 + len(labels)) + "|")
    for entries, shape, r in rows:
        print(f"| {shape}, {entries:,} | " + " | ".join(
            f"{r[t]['wchar'] / 1e6:.2f} MB, {r[t]['calls']}, {r[t]['flushes']}" for t in labels + ["zipfloor"]) + " |")


if __name__ == "__main__":
    main()
