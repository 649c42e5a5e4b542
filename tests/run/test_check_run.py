"""tarnwick --check: the check run against the install it foretells.

Each case builds a game folder and runs `tarnwick --check` on it, which must
change nothing below the scratch folder (every name, its bytes, mode and
modification time: no log, no side file, no package touched). Then the real
install runs with the same arguments and must do what the check said: the
same exit code, the same messages in the same order, the log that the
check's verdicts make up, byte for byte, and in the packages, read back with
Python's zipfile, the files the check listed: new or replacing, stored or
compressed, encrypted or not, of the sizes it gave.
"""

import collections
import fcntl
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

try:
    import tarnwick_fixtures as tf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import tarnwick_fixtures as tf
import zipfixtures as zf  # noqa: E402
from own_texts import parts, text as own_text, text_bytes  # noqa: E402
from tarnwick_fixtures import (TITLE, GameFolder, failed, installed, log_bytes, make_zip, missing,  # noqa: E402
                               selected)

SCRIPT = b"inst.txt"
SOURCE = b"Hun\\"
BIG = 1 << 30  # files this large are sparse giants: the snapshot takes their size, not their bytes


def text(size=300):
    """Translated text that deflating makes smaller."""
    return (b"translated line\r\n" * (size // 17 + 1))[:size]


def state(top):
    """Everything below top as the check must leave it: each name's kind and
    bytes, and its mode and modification time."""
    seen = tf.snapshot(top, large=BIG)
    for rel in list(seen):
        st = os.lstat(os.path.join(top, rel))
        seen[rel] += (st.st_mode, st.st_mtime_ns)
    seen["."] = os.lstat(top).st_mtime_ns
    return seen


SUMMARY = re.compile(rb"summary: (\d+) lines? \((\d+) package lines?, (\d+) file lines?\); (\d+) files? to add, "
                     rb"(\d+) bytes?, (\d+) installed already; (\d+) failures? \(HIBA\)")
Planned = collections.namedtuple("Planned", "package verdict name added_by stored encrypted size")
FILE_LINE = re.compile(rb"(new|replace|installed) (.*?)(?: \(added by line (\d+)\))?: (stored|compressed)(, encrypted)?, "
                       rb"(\d+) bytes?")


class CheckReport:
    """What the check printed, read back: the script lines with what it says
    under each, the stop, the exit code."""

    def __init__(self, out):
        self.out = out
        self.blocks = []  # (script line, [what is said under it])
        self.stop = None
        self.hint = None  # why the install would stop
        self.end_message = None  # what the install would say at its end
        self.encoding = None
        self.exit_code = None
        self.summary = None
        self.translation = None  # whether the translation is installed, in Hungarian
        for line in out.split(b"\n")[:-1]:
            if SUMMARY.fullmatch(line):
                self.summary = [int(n) for n in SUMMARY.fullmatch(line).groups()]
            elif line.startswith(b"  "):
                self.blocks[-1][1].append(line[2:])
            elif line.startswith(b"line ") or line.startswith(b"held open: "):
                self.blocks.append((line.split(b": ", 1)[1], []))
            elif line.startswith(b"stopped "):
                self.stop = line.split(b": ", 1)[1]
            elif line.startswith(b"why: "):
                self.hint = line[len(b"why: "):]
            elif line.startswith(b"translation: "):
                self.translation = line[len(b"translation: "):].decode()
            elif line.startswith(b"end message: "):
                self.end_message = line[len(b"end message: "):]
            elif line.startswith(b"script encoding: "):
                self.encoding = line[len(b"script encoding: "):]
            elif line.startswith(b"exit code "):
                self.exit_code = int(line[len(b"exit code "):].split(b":")[0])

    def said(self):
        for line, details in self.blocks:
            for detail in details:
                tag, _, value = detail.partition(b": ")
                yield line, tag, value, detail

    def log_entries(self):
        """The log's lines as the check prints them, in the log's code page."""
        entries = []
        for _, tag, value, detail in self.said():
            if detail == b"log:":
                entries.append(b"")
            elif tag == b"log":
                entries.append(in_log_code_page(value))
        return entries

    def messages(self):
        """The messages the install should show, in order."""
        shown = [value for _, tag, value, _ in self.said() if tag == b"message"]
        return shown + [m for m in (self.stop, self.hint, self.end_message) if m is not None]

    def planned(self, cwd=None):
        """The files the check lists, each with the package file it goes to."""
        files, package = [], None
        for _, tag, value, detail in self.said():
            if tag == b"log" and value.startswith(PACKAGE_LABEL):
                package = value[len(PACKAGE_LABEL):]
            m = FILE_LINE.fullmatch(detail)
            if m:
                files.append(Planned(package_file(package, cwd), m[1].decode(), entry_name(m[2]), m[3],
                                     m[4] == b"stored", m[5] is not None, int(m[6])))
        return files


PACKAGE_LABEL = "Csomagfájl: ".encode()
LABELS = ["Csomagfájl: ", "Telepítés: ", "HIBA: ", own_text("kLogRestored"), own_text("kLogUntouched"),
          own_text("kLogHeld")]


def in_log_code_page(line):
    """A log line as the check prints it (its label in UTF-8) as the log holds it."""
    for label in LABELS:
        if line.startswith(label.encode()):
            return label.encode("cp1250") + line[len(label.encode()):]
    raise AssertionError(b"not a log entry: " + line)


def code_page_package(path, name):
    """A package whose one entry's name is in Windows-1250, without the UTF-8
    flag, as Windows tools write them."""
    stand_in = name.encode("cp1250").decode("ascii", "replace").replace("\ufffd", "_").encode()
    make_zip(path, {stand_in.decode(): b"old"})
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data.replace(stand_in, name.encode("cp1250")))


def package_file(logged, cwd=None):
    """The file a package path of the log names (relative to cwd): `\\` as
    a separator, the last part found without regard to case."""
    path = os.path.normpath(os.path.join(cwd or "", os.fsdecode(logged.replace(b"\\", b"/"))))
    if not os.path.exists(path):
        folder, leaf = os.path.split(path)
        path = os.path.join(folder, next(n for n in os.listdir(folder) if n.lower() == leaf.lower()))
    return os.path.realpath(path)


def as_shown(data):
    """bytes as the check shows them: UTF-8, each byte that forms no UTF-8
    character (a name or line in Windows-1250) as that code page's letter.
    The control bytes are escaped already, as on standard error."""
    out, i = [], 0
    while i < len(data):
        for n in (4, 3, 2, 1):
            try:
                out.append(data[i:i + n].decode("utf-8"))
                i += n
                break
            except UnicodeDecodeError:
                continue
        else:
            out.append(data[i:i + 1].decode("cp1250"))
            i += 1
    return "".join(out).encode()


def entry_name(name):
    """An entry's name as the check shows it (UTF-8 always)."""
    return name.decode("utf-8")


def shown_name(info):
    """A zipfile entry's name as the check shows it: zipfile reads a name
    without the UTF-8 flag in code page 437."""
    return info.filename if info.flag_bits & 0x800 else as_shown(info.filename.encode("cp437")).decode()


def fold(name):
    return name.lower().replace("\\", "/")


class CheckThenInstall:
    """Runs a check and then the install it foretells, and holds the install
    to what the check said."""

    def check_then_install(self, g, args, cwd=None, prefix=(), program=None):
        before = state(g.root)
        done = tf.run([b"--check", *args], cwd=cwd, prefix=prefix, program=program)
        self.assertEqual(state(g.root), before, b"the check changed the game's folder\n" + done.stdout)
        self.assertEqual(done.stderr, b"")
        report = CheckReport(done.stdout)
        self.assertEqual(report.exit_code, done.returncode, done.stdout)
        planned = report.planned(cwd)
        names_before = {}
        for f in planned:
            if f.package not in names_before:
                with zipfile.ZipFile(f.package) as z:
                    names_before[f.package] = {shown_name(i): (i.CRC, i.header_offset) for i in z.infolist()}

        run = tf.run(args, cwd=cwd, prefix=prefix, program=program)
        self.assertEqual(run.returncode, done.returncode, run.stderr + b"\n" + done.stdout)
        self.assertEqual(as_shown(run.stderr), b"".join(TITLE + m + b"\n" for m in report.messages()), done.stdout)
        log = os.path.join(cwd or "", os.fsdecode(args[1] if len(args) > 1 else b""), "Quillmarsh.log")
        if run.returncode == 1 or not args:
            self.assertEqual(state(g.root), before, "a stopped install changed the game's folder")
        else:
            with open(log, "rb") as f:
                logged = f.read()
            self.assertEqual(as_shown(logged), as_shown(log_bytes(args[2] if len(args) > 2 else b"", args[0],
                                                                  args[1] if len(args) > 1 else b"",
                                                                  report.log_entries())), done.stdout)
            # Its summary: what it lists, and as many failures as the log holds.
            lines, packages, files, to_add, size, held, failures = report.summary
            written = [f for f in planned if f.verdict != "installed"]
            self.assertEqual((to_add, size, held), (len(written), sum(f.size for f in written),
                                                    len(planned) - len(written)))
            self.assertEqual(failures, logged.count(b"\r\nHIBA: "))
            self.assertEqual(packages, sum(line.startswith(b"!") for line, _ in report.blocks))
        self.assertPlannedFilesAdded(planned, names_before)
        return report

    def assertPlannedFilesAdded(self, planned, names_before):
        by_package = collections.defaultdict(list)
        for f in planned:
            by_package[f.package].append(f)
        for package, files in by_package.items():
            before = names_before[package]
            with zipfile.ZipFile(package) as z:
                after = {shown_name(i): i for i in z.infolist()}
            self.assertEqual(len(after), len(before) + sum(f.verdict == "new" for f in files), (package, sorted(after)))
            for f in files:
                self.assertIn(f.name, after)
                info = after[f.name]
                self.assertEqual(info.file_size, f.size, f.name)
                self.assertEqual(bool(info.flag_bits & 1), f.encrypted, f.name)
                if f.stored:
                    self.assertEqual(info.compress_type, zipfile.ZIP_STORED, f.name)
                elif f.size >= 256:  # every such file here is text that deflates
                    self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, f.name)
                if f.verdict == "new":
                    self.assertNotIn(fold(f.name), {fold(n) for n in before}, f.name)
                elif f.added_by is None:
                    self.assertIn(f.name, before)
                if f.verdict == "installed":  # left as it is
                    self.assertEqual((info.CRC, info.header_offset), before[f.name], f.name)


class CheckForetellsInstall(CheckThenInstall, unittest.TestCase):
    """The check's verdicts, line by line, against what the install then does."""

    # --------------------------------------------------------------- the cases
    # Each returns what to run: the script's lines (or bytes), and where
    # needed other arguments, a current folder, a prefix or another program.

    @staticmethod
    def packages(t, g):
        g.package("data.pak")
        g.write("Hun/a.txt", text())
        g.write("Hun/b.txt", text(500))
        make_zip(os.path.join(g.root, "other.pak"), {"keep.txt": b"k"})
        os.symlink(g.path("data.pak"), g.path("Hun/link.pak"))  # the pack's link: refused
        return {"lines": [b"a.txt", b"!data.pak", b"a.txt", b"!music.pak", b"b.txt", b"!..\\other.pak", b"b.txt",
                          b"!Hun\\link.pak", b"b.txt", b"!", b"a.txt", b"!DATA.PAK", b"b.txt"]}

    @staticmethod
    def wildcards(t, g):
        g.package("data.pak", {"TEXT/MENU.TXT": b"old", "gfx\\logo.jpg": b"old", "readme.txt": b"r"})
        for name in ("text/menu.txt", "text/help/help.txt", "fonts/a/main.fnt", "fonts/b/bold.fnt", "sub/x.txt",
                     "sub/deeper/y.txt", "_rels/.rels"):
            g.write("Hun/" + name, text())
        g.write("Hun/gfx/logo.jpg", os.urandom(3000))
        return {"lines": [b"!data.pak", b"text\\*.*", b"gfx\\logo.jpg", b">*.fnt", b"|sub\\*.txt", b"sub\\*.txt",
                          b"_rels\\*", b"_rels\\.rels", b"nothing\\*.txt"]}

    @staticmethod
    def same_file_twice(t, g):
        g.package("data.pak")
        g.write("Hun/a.txt", text())
        return {"lines": [b"!data.pak", b"a.txt", b"!DATA.PAK", b"A.TXT", b"a.txt"]}

    @staticmethod
    def one_name_in_two_encodings(t, g):
        # Line 3's file is named in Windows-1250, line 2's in UTF-8: one
        # entry's name, which line 3 replaces.
        g.package("data.pak")
        g.write("Hun/\u00e1.txt".encode(), text())
        g.write(b"Hun/\xe1.txt", text().upper())
        return {"lines": [b"!data.pak", "\u00e1.txt".encode(), b"\xe1.txt"]}

    @staticmethod
    def script_edges(t, g):
        g.package("data.pak")
        g.write("Hun/a.txt", text())
        g.write("Hun/\xe1rv\xedz.txt".encode("latin-1"), text())
        return {"script": b"\xef\xbb\xbf!data.pak\r\n\r\na.\rtxt\n\xe1rv\xedz.txt\r\n\x1ab.txt\r\n"}

    @staticmethod
    def mistakes(t, g):
        g.package("data.pak")
        g.write("Hun/text/a.txt", text())
        return {"lines": [b"!data.pak ", b"!data.pak", b"   ", b"# the fonts", b"text\\\\a.txt", b"TEXT\\A.TXT"]}

    @staticmethod
    def encodings(t, g):
        # A script saved on Windows in Windows-1250, files named in UTF-8;
        # one file named in Windows-1250 (unpacked by an old tool), named in
        # UTF-8 by the script. Entries stored with the UTF-8 flag are
        # replaced from Windows-1250 names, those in Windows-1250 from UTF-8.
        zf.make_pyzip(g.path("data.pak"), {"fonts/Címsor.fnt": b"old font", "readme.txt": b"r"})
        code_page_package(g.path("old.pak"), "régi/Árvíz.txt")
        for name in ("gfx/Főcím.png", "Fő/a.txt", "fonts/Címsor.fnt", "régi/Árvíz.txt"):
            g.write("Hun/" + name, text())
        g.write(b"Hun/" + "Betű.txt".encode("cp1250"), text())
        return {"script": b"".join(line + b"\r\n" for line in [
            b"!data.pak", "gfx\\Főcím.png".encode("cp1250"), "Fő\\a.txt".encode("cp1250"), "Betű.txt".encode(),
            "fonts\\Címsor.fnt".encode("cp1250"), b"!old.pak", "régi\\Árvíz.txt".encode()])}

    @staticmethod
    def utf16_le(t, g):
        g.package("data.pak")
        g.write("Hun/Főcím.png", text())
        return {"script": "\ufeff!data.pak\r\nFőcím.png\r\n".encode("utf-16-le")}

    @staticmethod
    def utf16_be(t, g):
        g.package("data.pak")
        g.write("Hun/Főcím.png", text())
        return {"script": "\ufeff!data.pak\r\nFőcím.png".encode("utf-16-be")}

    @staticmethod
    def encrypted(t, g):
        g.package("data.pak")
        g.write("Hun/a.txt", text())
        g.write("Hun/b.txt", text())
        g.write("Hun/c.jpg", os.urandom(500))
        return {"lines": [b"!data.pak", b"a.txt<Pw0rd", b"c.jpg<Pw0rd", b"missing.txt<Pw0rd", b"b.txt< "]}

    @staticmethod
    def outside_the_source(t, g):
        g.package("data.pak")
        g.write("secret.txt", b"the game's own")
        outside = os.path.join(g.root, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "o.txt"), "wb") as f:
            f.write(b"not the pack's")
        os.symlink(outside, g.path("Hun/evil"))
        os.symlink(os.path.join(outside, "o.txt"), g.path("Hun/link.txt"))
        g.write("Hun/a.txt", text())
        return {"lines": [b"!data.pak", b"..\\secret.txt", b"/etc/hostname", b"C:\\x.txt", b"evil\\*.txt",
                          b"link.txt", b"a.txt"]}

    @staticmethod
    def refused_packages(t, g):
        g.write("bad.pak", b"not a zip at all, and long enough to hold an end record")
        g.package("ro.pak")
        os.chmod(g.path("ro.pak"), 0o444)
        g.package("data1.pak")
        g.package("tail.pak")
        with open(g.path("tail.pak"), "ab") as f:
            f.write(b"bytes after the end record")
        g.write("Hun/a.txt", text())
        return {"lines": [b"!bad.pak", b"a.txt", b"!ro.pak", b"a.txt", b"!data?.pak", b"a.txt", b"!tail.pak",
                          b"a.txt"]}

    @staticmethod
    def limits(t, g):
        zf.make_many_empty(g.path("many.pak"), 65534)  # a classic package one entry short of its limit
        g.package("data.pak")
        zf.write_tree(os.path.join(g.root, "old"), {"a.txt": b"a\n"})
        subprocess.run(["zip", "-q", "-fz", g.path("wide.pak"), "a.txt"], cwd=os.path.join(g.root, "old"), check=True)
        g.write("Hun/two/a.txt", text())
        g.write("Hun/two/b.txt", text())
        with open(g.write("Hun/big/movie.ogg", b""), "wb") as f:
            f.truncate((1 << 32) + 1000)  # sparse: refused before a byte of it is read
        return {"lines": [b"!many.pak", b"two\\*.txt", b"two\\a.txt", b"!data.pak", b"big\\movie.ogg",
                          b"!wide.pak", b"two\\*.txt"]}

    @staticmethod
    def unreadable(t, g):
        prefix = tf.unprivileged(t)  # root reads anything: run as nobody
        g.package("data.pak")
        g.write("Hun/text/a.txt", text())
        os.chmod(g.write("Hun/text/b.txt", text()), 0)
        if prefix:
            for dirpath, dirnames, filenames in os.walk(g.root):
                for name in [dirpath] + [os.path.join(dirpath, n) for n in filenames]:
                    os.chown(name, 65534, 65534)
        return {"lines": [b"!data.pak", b"text\\*.txt", b"text\\a.txt"], "prefix": prefix}

    @staticmethod
    def without_the_library(t, g):
        bare = tempfile.mkdtemp(prefix="tarnwick-alone-")
        t.addCleanup(shutil.rmtree, bare, True)
        program = shutil.copy(tf.tarnwick_path(), bare)
        g.package("data.pak")
        g.write("Hun/a.txt", text())
        return {"lines": [b"!data.pak", b"a.txt", b"nothing.txt", b"!music.pak", b"a.txt"], "program": program}

    @staticmethod
    def interrupted_add(t, g):
        g.package("data.pak")
        g.write("data.pak.dzundo", b"a torn journal")
        g.package("other.pak", {"big.bin": text(2000)})
        g.write("other.pak.dztmp", b"half a package")
        g.write("Hun/a.txt", text())
        return {"lines": [b"!data.pak", b"a.txt", b"!other.pak", b"a.txt"]}

    @staticmethod
    def only_the_script(t, g):
        g.package("data.pak")
        g.write("a.txt", text())
        g.write("inst.txt", b"!data.pak\r\na.txt\r\n")
        return {"args": [SCRIPT], "cwd": g.dir}

    @staticmethod
    def no_script(t, g):
        return {"args": [], "cwd": g.dir}

    @staticmethod
    def script_missing(t, g):
        g.write("Quillmarsh.log", b"earlier run")
        return {"args": [b"nothing.txt", g.target, SOURCE]}

    @staticmethod
    def target_missing(t, g):
        return {"args": [SCRIPT, g.target + b"Nowhere/", SOURCE]}

    @staticmethod
    def log_is_a_link(t, g):
        g.write("elsewhere.txt", b"not a log")
        os.symlink(g.path("elsewhere.txt"), g.path("Quillmarsh.log"))
        return {"lines": [b"!data.pak"]}

    @staticmethod
    def log_has_a_second_name(t, g):
        os.link(g.write("elsewhere.txt", b"not a log"), g.path("Quillmarsh.log"))
        return {"lines": [b"!data.pak"]}

    @staticmethod
    def log_is_a_folder(t, g):
        os.makedirs(g.path("Quillmarsh.log"))
        return {"lines": [b"!data.pak"]}

    @staticmethod
    def log_held_by_another_run(t, g):
        held = open(g.write("Quillmarsh.log", b"the other run's log"), "rb")
        t.addCleanup(held.close)
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return {"lines": [b"!data.pak"]}

    @staticmethod
    def target_unwritable(t, g):
        prefix = tf.unprivileged(t)
        g.package("data.pak")
        os.chmod(g.root, 0o755)
        for p in (g.dir, g.path("Hun")):
            os.chmod(p, 0o555)
        t.addCleanup(os.chmod, g.dir, 0o755)
        return {"lines": [b"!data.pak"], "prefix": prefix}

    # (name, case, exit code, what the check must say, what it must not)
    CASES = [
        ("package lines: found, missing, refused", packages, 2,
         [b"ignored: no package line comes before it", b"no such file", b"refused:", b"skipped:",
          b"new a.txt: compressed, 300 bytes", b"new b.txt: compressed, 500 bytes"], []),
        ("wildcards, sub-folders, replaced entries", wildcards, 2,
         [b"replace TEXT/MENU.TXT: compressed", b"new TEXT/help/help.txt", b"replace gfx\\logo.jpg: stored",
          b"new fonts/a/main.fnt", b"new fonts/b/bold.fnt", b"replace sub/x.txt (added by line 5)",
          b"new sub/deeper/y.txt", b"new _rels/.rels", b"No files found matching _rels\\*"], []),
        ("the same file twice, through two spellings of the package", same_file_twice, 0,
         [b"replace a.txt (added by line 2)", b"replace a.txt (added by line 4)"], []),
        ("one entry's name in two encodings, added by two lines", one_name_in_two_encodings, 0,
         [b"new " + "\u00e1.txt".encode() + b": compressed, 300 bytes",
          b"replace " + "\u00e1.txt".encode() + b" (added by line 2): compressed, 300 bytes"], []),
        ("byte-order mark, lone CR, bytes as written, Ctrl-Z", script_edges, 0,
         [b"line 1: !data.pak", b"line 3: a.txt", "new árvíz.txt".encode()], [b"b.txt"]),
        ("encrypted lines", encrypted, 2,
         [b"line 2: a.txt<***", b"new a.txt: compressed, encrypted", b"new c.jpg: stored, encrypted",
          b"new b.txt: compressed, 300 bytes"], [b"Pw0rd"]),
        ("file lines reaching outside the source folder", outside_the_source, 2,
         ["log: Telepítés: ".encode() + b"%TARGET%Hun\\a.txt"], [b"o.txt:", b"secret.txt:"]),
        ("common mistakes", mistakes, 2,
         [b"log:\n  log: HIBA: %TARGET%data.pak \n  log:\n  note: the package name ends in a blank",
          b"line 3:    \n  message: No files found matching \n  log: HIBA: %TARGET%Hun\\   \n  note: this line holds "
          b"only blanks", b"note: a script has no comments: this line is a file line",
          b"note: a separator is doubled", b"note: the name matches only in another letter case: %TARGET%Hun/text/a.txt",
          b"end message: " + text_bytes("kInstallFailed", 3, b"%TARGET%Quillmarsh.log")], []),
        ("names in another encoding", encodings, 0,
         [b"new gfx/" + "Főcím.png".encode(), b"new " + "Fő/a.txt".encode(), b"new " + "Betű.txt".encode(),
          b"note: the name matches only in another encoding: %TARGET%Hun/gfx/" + "Főcím.png".encode(),
          "replace fonts/Címsor.fnt".encode(), "replace régi/Árvíz.txt".encode()], [b"new fonts"]),
        ("a UTF-16 script, little-endian", utf16_le, 0,
         [b"script encoding: UTF-16 little-endian", b"new " + "Főcím.png".encode()], []),
        ("a UTF-16 script, big-endian", utf16_be, 0,
         [b"script encoding: UTF-16 big-endian", b"new " + "Főcím.png".encode()], []),
        ("packages the add refuses or warns about", refused_packages, 2,
         [b"This archive is not a valid Zip archive", b"Cannot write to", b"Warning - Garbage"], []),
        ("a classic package's limits, and a zip64 package", limits, 2,
         [parts("kTooManyEntries")[-1], parts("kFileTooLarge")[-1], b"new two/a.txt", b"new two/b.txt: compressed"],
         []),
        ("an unreadable file", unreadable, 2, [parts("kCannotReadFile")[0], b"new text/a.txt"], []),
        ("without the library", without_the_library, 2, [b"message: Failed to load libDelZip179.so"], []),
        ("an interrupted add beside the package", interrupted_add, 0,
         [b"note: an earlier add to this package was cut short"], []),
        ("only the script's name", only_the_script, 0, [b"new a.txt"], []),
        ("no script named", no_script, 0, [b"No script is named"], []),
        ("the script is missing", script_missing, 1, [b"stopped opening the script: File not found."], []),
        ("the target folder is missing", target_missing, 1, [b"stopped opening the script: Invalid filename."], []),
        ("the log is a link", log_is_a_link, 1, [b"stopped creating the log: File access denied."], []),
        ("the log has a second name", log_has_a_second_name, 1, [b"stopped creating the log: File access denied."],
         []),
        ("the log is a folder", log_is_a_folder, 1, [b"stopped creating the log: File access denied."], []),
        ("the log is held by another run", log_held_by_another_run, 1,
         [b"stopped creating the log: I/O error 32."], []),
        ("the target folder cannot be written", target_unwritable, 1,
         [b"stopped creating the log: File access denied."], []),
    ]

    def test_the_check_foretells_the_install(self):
        for name, case, code, says, never in self.CASES:
            with self.subTest(name):
                g = GameFolder(self)
                run = case.__func__(self, g)
                if "script" in run or "lines" in run:
                    g.write("Hun/inst.txt", run.get("script") or b"".join(x + b"\r\n" for x in run["lines"]))
                args = run.get("args", [SCRIPT, g.target, SOURCE])
                report = self.check_then_install(g, args, cwd=run.get("cwd"), prefix=run.get("prefix", ()),
                                                 program=run.get("program"))
                self.assertEqual(report.exit_code, code, report.out)
                for words in says:
                    self.assertIn(words.replace(b"%TARGET%", g.target), report.out)
                for words in never:
                    self.assertNotIn(words, report.out)


class CheckInstalled(CheckThenInstall, unittest.TestCase):
    """Whether the translation is still installed: after an install, after an
    uninstall, after a game update that rewrote a package."""

    def test_after_install_uninstall_and_game_update(self):
        g = GameFolder(self)
        g.package("data.pak", {"text/menu.txt": b"old menu", "readme.txt": b"original"})
        g.package("fonts.pak")
        files = {"text/menu.txt": text(400), "text/help.txt": text(900), "gfx/title.jpg": b"\xff\xd8" * 200,
                 "fonts/main.fnt": text(300)}
        for name, data in files.items():
            g.write("Hun/" + name, data)
        g.script([b"!data.pak", b"text\\*.txt", b"gfx\\title.jpg", b"!fonts.pak", b"fonts\\main.fnt"])
        args = [SCRIPT, g.target, SOURCE]
        def check(verdicts, translation):
            report = self.check_then_install(g, args)
            self.assertEqual(report.exit_code, 0, report.out)
            self.assertEqual({f.name: f.verdict for f in report.planned()}, verdicts, report.out)
            self.assertEqual(report.translation, translation, report.out)

        first = {"text/menu.txt": "replace", "text/help.txt": "new", "gfx/title.jpg": "new", "fonts/main.fnt": "new"}
        check(first, own_text("kCheckNotInstalled", 4, 0))
        check(dict.fromkeys(files, "installed"), own_text("kCheckInstalled", 4, 4))

        done = tf.run([b"--uninstall", *args])
        self.assertEqual(done.returncode, 0, done.stderr)
        check(first, own_text("kCheckNotInstalled", 4, 0))

        # A game update writes data.pak anew with its own tool: one file of
        # the translation's is replaced by other bytes, the others copied.
        path = g.path("data.pak")
        with zipfile.ZipFile(path) as z:
            entries = [(i, z.read(i)) for i in z.infolist()]
        with zipfile.ZipFile(path, "w") as z:
            for info, data in entries:
                z.writestr(info, b"patched help" if info.filename == "text/help.txt" else data,
                           compress_type=info.compress_type, compresslevel=9)
        check(dict(dict.fromkeys(files, "installed"), **{"text/help.txt": "replace"}),
              own_text("kCheckPartly", 4, 3) + own_text("kCheckChanged", 1))
        check(dict.fromkeys(files, "installed"), own_text("kCheckInstalled", 4, 4))


class CheckAfterAKill(unittest.TestCase):
    """An install killed part way leaves its add unfinished, journal and
    all: the check judges the lines against the package as the install's
    recovery will leave it, and foretells that install exactly."""

    def test_an_unfinished_add_is_foretold_as_recovered(self):
        g = GameFolder(self)
        g.package("data.pak", {"text/f%02d.txt" % i: text(300 + i) for i in range(20)})
        for i in range(3):
            g.write("Hun/text/f%02d.txt" % i, text(700 + i))
        g.write("Hun/new.txt", text(900))
        g.script([b"!data.pak", b"new.txt", b"text\\f0*.txt", b"new.txt"])
        args = [SCRIPT, g.target, SOURCE]
        steps_file = os.path.join(g.root, "steps")
        pristine = os.path.join(g.root, "pristine")
        shutil.copytree(g.dir, pristine)
        self.assertEqual(tf.run(args, env=tf.injector_env(STEPS_TO=steps_file, FAULT_PATH="data.pak")).returncode, 0)
        with open(steps_file) as f:
            steps = int(f.read())
        unfinished = 0
        for at in range(1, steps + 1):
            shutil.rmtree(g.dir)
            shutil.copytree(pristine, g.dir)
            killed = tf.run(args, env=tf.injector_env(KILL_AT=at, FAULT_PATH="data.pak"))
            self.assertEqual(killed.returncode, -9, killed.stderr)
            if not os.path.exists(g.path("data.pak.dzundo")):
                continue
            unfinished += 1
            with self.subTest(killed_before_step=at):
                before = state(g.root)
                check = tf.run([b"--check", *args])
                self.assertEqual(state(g.root), before, check.stdout)
                report = CheckReport(check.stdout)
                self.assertEqual(report.exit_code, check.returncode, check.stdout)
                run = tf.run(args)
                self.assertEqual(run.returncode, check.returncode, run.stderr + b"\n" + check.stdout)
                self.assertEqual(run.stderr, b"".join(TITLE + m + b"\n" for m in report.messages()), check.stdout)
                self.assertEqual(g.log(), log_bytes(SOURCE, SCRIPT, g.target, report.log_entries()), check.stdout)
                members = g.members("data.pak")
                for f in report.planned():
                    self.assertEqual(len(members[f.name]), f.size, f.name)
        self.assertGreater(unfinished, 2, "the kills should leave unfinished adds")


class CheckAlone(unittest.TestCase):
    """What only the check run does."""

    def test_the_report_is_utf8(self):
        # A script and a package in Windows-1250, as on a Hungarian Windows:
        # the report reads as UTF-8, in a terminal and to grep.
        g = GameFolder(self)
        code_page_package(g.path("data.pak"), "régi.txt")
        g.write("Hun/régi.txt".encode("cp1250"), text())
        g.write("Hun/árvíz.txt".encode("cp1250"), text())
        g.script([b"!data.pak", "régi.txt".encode("cp1250"), "árvíz.txt".encode("cp1250")])
        done = tf.run([b"--check", SCRIPT, g.target, SOURCE])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        out = done.stdout.decode("utf-8")  # strict
        for line in ("line 2: régi.txt", "replace régi.txt: compressed", "line 3: árvíz.txt", "new árvíz.txt"):
            self.assertIn(line, out)
        found = subprocess.run(["grep", "árvíz"], input=done.stdout, capture_output=True,
                               env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual(found.stdout.decode().splitlines()[0], "line 3: árvíz.txt")

    def test_no_window_is_opened(self):
        # An X server that only counts connections: the install connects to
        # it, the check must not.
        server = socket.socket()
        self.addCleanup(server.close)
        for display in range(40, 100):
            try:
                server.bind(("127.0.0.1", 6000 + display))
                break
            except OSError:
                continue
        else:
            self.skipTest("no free X display number")
        server.listen(8)
        server.settimeout(0.5)
        g = GameFolder(self)
        g.package("data.pak")
        g.write("Hun/a.txt", text())
        g.script([b"!data.pak", b"a.txt"])
        env = dict(os.environ, DISPLAY=f"127.0.0.1:{display}")

        def run(*args):
            return subprocess.run([tf.tarnwick_path(), *args, SCRIPT, g.target, SOURCE], env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

        done = run("--check")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(b"new a.txt", done.stdout)
        with self.assertRaises(socket.timeout, msg="the check connected to the display"):
            server.accept()[0].close()

        connections = []

        def refuse_one():
            try:
                conn, _ = server.accept()
                connections.append(conn)
                conn.close()  # the program then runs headless
            except socket.timeout:
                pass
        server.settimeout(30)
        refuser = threading.Thread(target=refuse_one)
        refuser.start()
        run()
        refuser.join()
        self.assertEqual(len(connections), 1, "the install did not open its window here: the probe proves nothing")


if __name__ == "__main__":
    unittest.main()
