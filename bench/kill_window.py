#!/usr/bin/env python3
"""How long other programs see a damaged package while an add runs.

An add appends to the package in place: from its first byte written past the
package's old end until it writes the new end record, the package's last
bytes are no end record, and unzip or zipfile reading it then say
"End-of-central-directory signature not found" (so does every reader after a
kill in that window, until the next add undoes it). This traces the adds of
the zipadd driver with strace and reports that window for adds of a few
sizes, both as text (deflated) and as a picture (stored), with the number of
writes it takes and the add's peak memory (GNU time, in a second run without
strace).

usage: bench/kill_window.py [BUILD_DIR] [--work DIR] [--sizes 10K,1M,500M] [--entries 20000]
                            [--kinds text,picture]

The window runs from the start of the first write that reaches past the old
end to the end of the write that holds the new end record; with one write it
is that write's own duration. Needs strace and GNU time (/usr/bin/time).
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "common"))
import zipfixtures as zf  # noqa: E402  (the content generators)

# 1797343828.551921 pwrite64(5</path/pkg.zip>, "..."..., 336, 11179) = 336 <0.000024>
_PWRITE = re.compile(r"^\d+ +(\d+\.\d+) pwrite64\(\d+<(.*)>, .*, (\d+), (\d+)\) = (-?\d+)(?: \S+)*.* <(\d+\.\d+)>$")


def noise(rng, size):
    """Incompressible bytes (a picture), made a block at a time."""
    return b"".join(rng.randbytes(min(1 << 24, size - at)) for at in range(0, size, 1 << 24))


def parse_size(text):
    units = {"K": 1000, "M": 1000 ** 2, "G": 1000 ** 3}
    text = text.strip().upper()
    return int(float(text[:-1]) * units[text[-1]]) if text[-1] in units else int(text)


def pkg_writes(trace, pkg):
    """(start, duration, offset, length) of each pwrite64 to the package, in order."""
    writes = []
    real = os.path.realpath(pkg)
    with open(trace) as f:
        for line in f:
            m = _PWRITE.match(line.rstrip("\n"))
            if m and m.group(2) == real and int(m.group(5)) > 0:
                writes.append((float(m.group(1)), float(m.group(6)), int(m.group(4)), int(m.group(5))))
    return writes


def measure(zipadd, base, work, name, data):
    """Traces one add of `data` as `name`; returns a dict of the figures."""
    pkg = os.path.join(work, "game.zip")
    shutil.copyfile(base, pkg)
    old_size = os.path.getsize(pkg)
    root = os.path.join(work, "src")
    shutil.rmtree(root, ignore_errors=True)
    zf.write_tree(root, {name: data})
    trace = os.path.join(work, "trace.txt")
    spec = name.replace("/", "\\")
    done = subprocess.run(["strace", "-f", "-ttt", "-T", "-y", "-e", "trace=pwrite64", "-o", trace,
                           zipadd, pkg, root, spec], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"zipadd failed: {done.stderr}")
    new_size = os.path.getsize(pkg)
    writes = pkg_writes(trace, pkg)
    past = [w for w in writes if w[2] + w[3] > old_size]
    last = [w for w in past if w[2] + w[3] == new_size][-1]
    window = last[0] + last[1] - past[0][0]

    # Peak memory, without strace in the way.
    shutil.copyfile(base, pkg)
    timed = subprocess.run(["/usr/bin/time", "-f", "%M", zipadd, pkg, root, spec], capture_output=True, text=True)
    rss_kib = int(timed.stderr.strip().splitlines()[-1])
    return {"writes": len(past), "window": window, "grew": new_size - old_size, "rss": rss_kib}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--work")
    parser.add_argument("--sizes", default="10K,1M,500M")
    parser.add_argument("--entries", type=int, default=20_000)
    parser.add_argument("--kinds", default="text,picture")
    args = parser.parse_args()
    for tool in ("strace", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit(f"needs {tool}")
    os.environ["TARNWICK_BUILD_DIR"] = args.build
    zipadd = zf.zipadd_path()
    work = args.work or tempfile.mkdtemp(prefix="kill-window-", dir=os.path.join(zf.build_dir()))
    os.makedirs(work, exist_ok=True)
    rng = random.Random(500)

    base = os.path.join(work, "base.zip")
    # A game's package as far as an add is concerned: its directory (the add
    # writes it anew) is that of 20,000 entries, about 1.3 MB; the entries'
    # own size does not matter to the window.
    files = {f"text/ch{n // 1000:02d}/t{n:05d}.txt": zf.text_bytes(rng, rng.randint(1000, 4000))
             for n in range(args.entries)}
    zf.make_pyzip(base, files, descriptors=False, extra=False, level=1)
    del files
    directory = zf.Package(base).cd_size
    print(f"zipadd: {zipadd}\nbase package: {os.path.getsize(base) / 2**20:.0f} MiB, {args.entries} entries, "
          f"directory {directory / 2**20:.2f} MiB\n")
    print(f"{'add':>14} {'grew by':>12} {'writes past the old end':>24} {'damaged for':>14} {'peak RSS':>10}")
    for size in (parse_size(s) for s in args.sizes.split(",")):
        for kind, name, make in (("text", "new/big.txt", zf.text_bytes), ("picture", "new/big.jpg", noise)):
            if kind not in args.kinds.split(","):
                continue
            r = measure(zipadd, base, work, name, make(rng, size))
            label = f"{size / 1000 ** 2:g} MB {kind}" if size >= 1000 ** 2 else f"{size / 1000:g} KB {kind}"
            window = f"{r['window'] * 1000:.2f} ms" if r["window"] < 1 else f"{r['window']:.2f} s"
            print(f"{label:>14} {r['grew'] / 2**20:>10.2f} MiB {r['writes']:>24} {window:>14} {r['rss'] / 1024:>7.1f} MiB",
                  flush=True)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
