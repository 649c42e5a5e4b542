#!/usr/bin/env python3
"""What one add costs in system calls on deep folder shapes.

    bench/deep_chain.py BUILD [--depths 1000,2000] [--work DIR]

A translation pack can bring any folder shape. For each depth D this builds
three shapes below a source folder and adds them to a small package with
one spec, `*.txt`, searched through every sub-folder, through the `zipadd`
driver under `strace -f -c`:

- chain: D folders nested one in the other, one file at the bottom;
- chain, a file each: the same with a file in every folder;
- comb: the chain, with a second folder (holding a file) beside each one,
  listed before or after the chain's next folder as the system pleases;
- chain, a link each: the chain with a file and a link to it in every
  folder (each link is followed to where it leads).

It prints the `openat` calls and all system calls each add made, and their
growth from one depth to the next: doubling D should roughly double the
calls (a search that walked every folder from the source folder again, or
resolved each link along its whole path, would quadruple them). Counts, not times: the figures do not depend on the
machine's speed or load. Needs `strace`.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile


def make_shape(root, depth, shape):
    """Builds the shape below root, one folder at a time through descriptors
    (the deepest paths are longer than the system takes in one name).
    Returns the files made."""
    files = 0
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(depth):
            if shape == "comb":
                os.mkdir("s", dir_fd=fd)
                side = os.open("s", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                write_file(side, "s.txt", b"side %d" % level)
                os.close(side)
                files += 1
            if shape in ("comb", "chain-files", "chain-links") or level == depth - 1:
                write_file(fd, "f.txt", b"level %d" % level)
                files += 1
            if shape == "chain-links":
                os.symlink("f.txt", "l.txt", dir_fd=fd)
                files += 1
            os.mkdir("d", dir_fd=fd)
            below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
    finally:
        os.close(fd)
    return files


def write_file(dir_fd, name, data):
    f = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=dir_fd)
    os.write(f, data)
    os.close(f)


def count_calls(summary):
    """(openat calls, all calls) from strace -c's table."""
    openat = total = 0
    for line in summary.splitlines():
        cols = line.split()
        if len(cols) >= 5 and re.fullmatch(r"[\d.]+", cols[0]):
            name = cols[-1]
            calls = int(cols[3])
            if name == "openat":
                openat = calls
            elif name == "total":
                total = calls
    return openat, total


def one_add(zipadd, work, depth, shape):
    case = tempfile.mkdtemp(prefix="%s-%d." % (shape, depth), dir=work)
    src = os.path.join(case, "Hun")
    os.mkdir(src)
    files = make_shape(src, depth, shape)
    pkg = os.path.join(case, "data.pak")
    with zipfile.ZipFile(pkg, "w") as z:
        z.writestr("readme.txt", b"r")
    summary = os.path.join(case, "strace.txt")
    done = subprocess.run(["strace", "-f", "-c", "-o", summary, zipadd, pkg, src + "/", "*.txt"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("zipadd failed on %s at depth %d: %s" % (shape, depth, done.stderr.decode(errors="replace")))
    with zipfile.ZipFile(pkg) as z:
        added = len(z.namelist()) - 1
    if added != files:
        sys.exit("%s at depth %d: %d files added, %d expected" % (shape, depth, added, files))
    with open(summary) as f:
        counts = count_calls(f.read())
    remove(case)
    return files, counts


def remove(path):
    """rm -rf: shutil.rmtree recurses once per folder level, past Python's limit."""
    subprocess.run(["rm", "-rf", path], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--depths", default="1000,2000")
    parser.add_argument("--work")
    args = parser.parse_args()
    zipadd = os.path.join(os.path.abspath(args.build), "zipadd")
    if not os.path.exists(zipadd):
        sys.exit(zipadd + " is not built")
    if not shutil.which("strace"):
        sys.exit("strace is not installed")
    depths = [int(d) for d in args.depths.split(",")]
    work = tempfile.mkdtemp(prefix="deep_chain.", dir=args.work)
    try:
        print("%-16s %6s %6s %10s %10s  %s" % ("shape", "depth", "files", "openat", "all calls", "growth (openat, all)"))
        for shape in ("chain", "chain-files", "comb", "chain-links"):
            last = None
            for depth in depths:
                files, (openat, total) = one_add(zipadd, work, depth, shape)
                growth = "" if last is None else "x%.2f, x%.2f for depth x%.2f" % (
                    openat / last[1], total / last[2], depth / last[0])
                print("%-16s %6d %6d %10d %10d  %s" % (shape, depth, files, openat, total, growth), flush=True)
                last = (depth, openat, total)
    finally:
        remove(work)


if __name__ == "__main__":
    main()
