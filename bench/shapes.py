#!/usr/bin/env python3
"""What an add costs on hostile package shapes as they grow, in counts.

A translation pack cannot choose the game's packages, but a package can
come from anywhere; the engine's work must stay near-linear in its entries
whatever their shape. Each shape is built at growing sizes and given one
add through the zipadd driver; the add is counted, not timed, so the figures
mean the same on any machine:
  calls     system calls made (strace)
  read      bytes read by read and pread
  written   bytes written by write, pwrite and copy_file_range
  instr     instructions run (valgrind's callgrind; --no-instructions skips it)
and, for each doubling, how much each count grew: about 2 is linear, 4 is
quadratic.

Shapes:
  shared-over-replaced  K kept names share one stored record whose data
                        holds the records of D other entries, all replaced
                        by the add (K = D = n/2): the add appends and marks
                        the D records it leaves behind, except those inside
                        the shared record
  shared-rewritten      n names share one record behind a small first
                        entry, which the add replaces: nothing fits at the
                        front, so the package is written anew; it must
                        copy the shared record once

usage: bench/shapes.py [BUILD_DIR] [--sizes 10000,20000,...] [--no-instructions]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "common"))
import zipfixtures as zf  # noqa: E402  (the hand-made package writer)


def shared_over_replaced(n):
    """The package, the files of the add {name: bytes}, and its spec."""
    half = n // 2
    inner, names, replaced = [], [], {}
    for i in range(half):
        name = f"d/{i:06d}.txt"
        data = b"old %06d\n" % i
        names.append((name, 30 + len("k/000000.bin") + sum(map(len, inner)), data))
        inner.append(zf.stored_record(name, data))
        replaced[name] = b"new %06d\n" % i
    shared = b"".join(inner)
    directory = [(f"k/{i:06d}.bin", 0, shared) for i in range(half)] + names
    package = zf.hand_made([zf.stored_record("k/000000.bin", shared)], directory, zip64=n > 65_000)
    return package, replaced, "d\\*.txt"


def shared_rewritten(n):
    first = zf.stored_record("a.txt", b"tiny")
    shared = bytes(range(256)) * 256
    directory = [("a.txt", 0, b"tiny")] + [(f"k/{i:06d}.bin", len(first), shared) for i in range(n)]
    data = zf.hand_made([first, zf.stored_record("k/000000.bin", shared)], directory, zip64=n > 65_000)
    return data, {"a.txt": b"new first entry"}, "a.txt"


SHAPES = {"shared-over-replaced": shared_over_replaced, "shared-rewritten": shared_rewritten}

_CALL = re.compile(r"^(?:\d+ +)?(\w+)\(.*\) += (-?\d+)")
_READS = {"read", "pread64", "preadv", "readv"}
_WRITES = {"write", "pwrite64", "pwritev", "writev", "copy_file_range"}


def strace_counts(cmd, log):
    """calls, bytes read, bytes written by cmd and its threads."""
    subprocess.run(["strace", "-f", "-qq", "-o", log] + cmd, check=True, capture_output=True)
    calls = read = written = 0
    with open(log, errors="replace") as f:
        for line in f:
            m = _CALL.match(line)
            if not m:
                continue
            calls += 1
            name, result = m.group(1), int(m.group(2))
            if result > 0 and name in _READS:
                read += result
            elif result > 0 and name in _WRITES:
                written += result
    return calls, read, written


def instructions(cmd):
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                       capture_output=True, text=True, check=True)
    return int(re.search(r"Collected : (\d+)", r.stderr).group(1))


def run_once(zipadd, shape, n, work, count_instructions):
    data, files, spec = SHAPES[shape](n)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    pkg, src = os.path.join(work, "data.pak"), os.path.join(work, "src")
    zf.write_tree(src, files)
    row = {"size": len(data)}
    with open(pkg, "wb") as f:
        f.write(data)
    row["calls"], row["read"], row["written"] = strace_counts([zipadd, pkg, src, spec], os.path.join(work, "log"))
    row["after"] = os.path.getsize(pkg)
    if count_instructions:
        with open(pkg, "wb") as f:
            f.write(data)
        row["instr"] = instructions([zipadd, pkg, src, spec])
    return row


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--sizes", default="10000,20000,40000,80000,160000")
    parser.add_argument("--no-instructions", action="store_true")
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    zipadd = os.path.join(args.build, "zipadd")
    work = args.work or tempfile.mkdtemp(prefix="shapes-", dir=args.build)
    sizes = [int(s) for s in args.sizes.split(",")]
    keys = ["calls", "read", "written"] + ([] if args.no_instructions else ["instr"])
    for shape in SHAPES:
        print(f"\n{shape}")
        print(f"{'entries':>8} {'package':>11} {'after':>11} " + " ".join(f"{k:>14} {'x':>5}" for k in keys))
        last = None
        for n in sizes:
            row = run_once(zipadd, shape, n, os.path.join(work, shape), not args.no_instructions)
            growth = [f"{row[k] / last[k]:5.2f}" if last and last[k] else f"{'':>5}" for k in keys]
            print(f"{n:>8} {row['size']:>11,} {row['after']:>11,} " +
                  " ".join(f"{row[k]:>14,} {g}" for k, g in zip(keys, growth)), flush=True)
            last = row
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
