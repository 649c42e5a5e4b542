#!/usr/bin/env python3
"""Packs the release archives from the dist builds (make dist).

    scripts/pack-dist.py VERSION LINUX_BUILD WINDOWS_BUILD OUT_DIR

writes OUT_DIR/tarnwick-VERSION-linux-x86_64.tar.gz and
OUT_DIR/tarnwick-VERSION-windows-x86_64.zip. Each holds one folder of the
archive's name: the program and its library (on Linux also the window
module), the guide (docs/guide.md, docs/guide.en.md) and the demo's install
script as example/telepit.txt, with the launchers beside it: the install's
(example/telepit.bat, example/telepit.sh), the uninstall's
(example/eltavolit.*) and the check's (example/ellenoriz.*). The shell
launchers are executable, and in the Linux archive each has a .desktop file
beside it, so that a file manager starts it with a double-click.

The same inputs give the same bytes: the entries in a fixed order, each
with the time of the last commit ($SOURCE_DATE_EPOCH when set), owner 0,
fixed modes, and no time or name in the gzip header.
"""
import gzip
import io
import os
import subprocess
import sys
import tarfile
import time
import zipfile

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The guide, in both languages.
GUIDES = ["docs/guide.md", "docs/guide.en.md"]
# The demo's script, and the launchers a player runs beside it: the install's,
# the uninstall's and the check's; the .desktop files only in the Linux archive.
LAUNCHERS = ("telepit", "eltavolit", "ellenoriz")
EXAMPLES = ["telepit.txt"] + [n + ".bat" for n in LAUNCHERS] + [n + ".sh" for n in LAUNCHERS]
LINUX_EXAMPLES = [n + ".desktop" for n in LAUNCHERS]

def fail(text):
    sys.exit("pack-dist: " + text)


def source_date():
    """The archives' one time stamp, in seconds since 1970."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    done = subprocess.run(["git", "-C", REPOSITORY, "log", "-1", "--format=%ct"], capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        fail("no commit to take the time from; set SOURCE_DATE_EPOCH")
    return int(done.stdout)


def contents(build, binaries, guide, examples):
    """[(name in the archive, source path, mode)] in archive order."""
    items = [(name, os.path.join(build, name), 0o755) for name in binaries]
    items += [(os.path.basename(g), os.path.join(REPOSITORY, g), 0o644) for g in guide]
    items += [("example/" + name, os.path.join(REPOSITORY, "examples/demo/Game/Hun", name),
               0o755 if name.endswith((".sh", ".desktop")) else 0o644) for name in examples]
    for _, path, _ in items:
        if not os.path.isfile(path):
            fail("missing " + path)
    return items


def folders(items):
    """The sub-folders the items' names need, in order."""
    seen = []
    for name, _, _ in items:
        parts = name.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folder = "/".join(parts[:i])
            if folder not in seen:
                seen.append(folder)
    return seen


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_tar_gz(out, top, items, when):
    def info(name, mode, kind, size=0):
        t = tarfile.TarInfo(top + "/" + name if name else top)
        t.mode, t.type, t.size, t.mtime = mode, kind, size, when
        t.uid = t.gid = 0
        t.uname = t.gname = ""
        return t

    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for folder in [""] + folders(items):
            tar.addfile(info(folder, 0o755, tarfile.DIRTYPE))
        for name, path, mode in items:
            data = read(path)
            tar.addfile(info(name, mode, tarfile.REGTYPE, len(data)), io.BytesIO(data))
    with open(out, "wb") as f, gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as gz:
        gz.write(raw.getvalue())


def write_zip(out, top, items, when):
    stamp = time.gmtime(max(when, 315532800))[:6]  # a zip time starts in 1980

    def info(name, mode):
        z = zipfile.ZipInfo(top + "/" + name if name else top + "/", stamp)
        z.create_system = 3  # Unix, so that the modes below are kept where they mean something
        z.external_attr = mode << 16
        return z

    with zipfile.ZipFile(out, "w") as zf:
        for folder in [""] + folders(items):
            z = info(folder + "/" if folder else "", 0o40755)
            z.external_attr |= 0x10  # MS-DOS folder attribute
            zf.writestr(z, b"")
        for name, path, mode in items:
            z = info(name, 0o100000 | mode)
            z.compress_type = zipfile.ZIP_DEFLATED
            zf.writestr(z, read(path), compresslevel=9)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    version, linux, windows, out = sys.argv[1:]
    when = source_date()
    os.makedirs(out, exist_ok=True)
    for system, build, binaries, examples, write, suffix in [
            ("linux", linux, ["tarnwick", "libtarnwick-window.so", "libDelZip179.so"], EXAMPLES + LINUX_EXAMPLES,
             write_tar_gz, ".tar.gz"),
            ("windows", windows, ["tarnwick.exe", "DelZip179.dll"], EXAMPLES, write_zip, ".zip")]:
        stem = "tarnwick-%s-%s-x86_64" % (version, system)
        path = os.path.join(out, stem + suffix)
        write(path, stem, contents(build, binaries, GUIDES, examples), when)
        print(path)


if __name__ == "__main__":
    main()
