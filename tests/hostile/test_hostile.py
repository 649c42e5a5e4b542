"""Hostile translation packs run through the real tarnwick program.

A pack comes from the internet: its script lines, its files and the links
among them are the attacker's, and the packages it is run against hold the
player's game. Each case below gets a clear message, the line is logged as
HIBA, the run goes on to its end, the package is left byte for byte as it was,
and nothing outside the game's folder is read (the outside secret never shows
up in a package) or written. The program is named by $TARNWICK or found in
the build folder given by --build-dir.
"""
import hashlib
import io
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

try:
    import tarnwick_fixtures as tf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import tarnwick_fixtures as tf
from own_texts import parts, text_bytes  # noqa: E402
from tarnwick_fixtures import FOOTER, TITLE  # noqa: E402

SECRET = b"outside secret: never copy me " * 4
FAULT_INJECT = os.environ.get("FAULT_INJECT", "")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree_state(top):
    """{relative path: (kind, content digest or link target)} of everything below top."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            p = os.path.join(dirpath, name)
            rel = os.path.relpath(p, top)
            if os.path.islink(p):
                state[rel] = ("link", os.readlink(p))
            elif os.path.isfile(p):
                with open(p, "rb") as f:
                    state[rel] = ("file", hashlib.sha256(f.read()).hexdigest())
            else:
                state[rel] = ("dir", "")
    return state


class Sandbox:
    """<tmp>/Game/ (target, with data.pak) and <tmp>/Game/Hun/ (source), beside
    <tmp>/outside/ that holds a secret file and a package of its own."""

    def __init__(self, test):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="tarnwick-hostile-"))
        test.addCleanup(shutil.rmtree, self.root, True)
        self.game = os.path.join(self.root, "Game")
        self.src = os.path.join(self.game, "Hun")
        self.outside = os.path.join(self.root, "outside")
        for d in (self.src, self.outside):
            os.makedirs(d)
        self.target = os.fsencode(self.game) + b"/"
        self.write(os.path.join(self.outside, "secret.txt"), SECRET)
        self.zip(os.path.join(self.outside, "outside.pak"), {"keep.txt": b"outside package"})
        self.zip(self.pkg, {"readme.txt": b"original"})
        self.write(os.path.join(self.src, "ok.txt"), b"a good translated file")

    @property
    def pkg(self):
        return os.path.join(self.game, "data.pak")

    @staticmethod
    def write(path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    @staticmethod
    def zip(path, members):
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in members.items():
                z.writestr(name, data)

    def script(self, lines):
        self.write(os.path.join(self.src, "inst.txt"), b"".join(line + b"\r\n" for line in lines))

    def run(self, timeout=300, extra_env=None):
        return tf.run([b"inst.txt", self.target, b"Hun\\"], timeout=timeout,
                      env=dict(os.environ, **(extra_env or {})))

    def log(self):
        with open(os.path.join(self.game, "Quillmarsh.log"), "rb") as f:
            return f.read()

    def packages_hold_secret(self):
        for dirpath, _, filenames in os.walk(self.game):
            for name in filenames:
                p = os.path.join(dirpath, name)
                if os.path.islink(p) or not zipfile.is_zipfile(p):
                    continue
                try:
                    with zipfile.ZipFile(p) as z:
                        for i in z.infolist():
                            if i.file_size < 1 << 20 and SECRET in z.read(i):
                                return True
                except (zipfile.BadZipFile, OSError, zlib.error):
                    pass  # a package the test broke on purpose
        return False


class HostileCase(unittest.TestCase):

    def assertHeld(self, box, done, line, before_pkg, before_outside, messages=1):
        """The line was refused with a message and logged HIBA; the run went on
        to its footer; the package and the outside are untouched."""
        err = done.stderr
        self.assertEqual(done.returncode, 2, err)
        self.assertGreaterEqual(len([m for m in err.splitlines() if m.startswith(TITLE)]), messages, err)
        log = box.log()
        self.assertIn(b"HIBA: " + line, log)
        self.assertTrue(log.endswith(b"\r\n"), "no footer")
        self.assertIn(FOOTER, log, "the run did not reach its end")
        with open(box.pkg, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), before_pkg, "the package changed")
        self.assertEqual(tree_state(box.outside), before_outside, "something outside was written")
        self.assertFalse(box.packages_hold_secret(), "an outside file was read into a package")

    def check_refused(self, box, lines, quiet=()):
        """Runs each hostile line on its own under data.pak, then a good line
        under another package. quiet: package lines that are simply missing
        (logged, without a message)."""
        box.zip(os.path.join(box.game, "ok.pak"), {"readme.txt": b"r"})
        for line in lines:
            with self.subTest(line=line):
                with open(box.pkg, "rb") as f:
                    before_pkg = hashlib.sha256(f.read()).hexdigest()
                before_outside = tree_state(box.outside)
                if line.startswith(b"!"):  # the file line under it is skipped
                    box.script([b"!data.pak", line, b"ok.txt", b"!ok.pak", b"ok.txt"])
                    logged = box.target + line[1:]
                else:
                    box.script([b"!data.pak", line, b"!ok.pak", b"ok.txt"])
                    logged = box.target + b"Hun\\" + line.split(b"<")[0] + (b"<***" if b"<" in line else b"")
                done = box.run()
                self.assertHeld(box, done, logged, before_pkg, before_outside, 0 if line in quiet else 1)
                # The good line after it was added: the run went on.
                with zipfile.ZipFile(os.path.join(box.game, "ok.pak")) as z:
                    self.assertEqual(z.read("ok.txt"), b"a good translated file")


class ClimbingOut(HostileCase):
    """Specs and package names that reach outside their folders, in every spelling."""

    def test_file_lines(self):
        box = Sandbox(self)
        o = os.fsencode(box.outside)
        # (A NUL ends the spec where the component hands it on: what is left
        # still climbs.)
        self.check_refused(box, [
            b"..\\..\\outside\\secret.txt", b"../../outside/secret.txt", b"..\\../outside\\secret.txt",
            b"sub\\..\\..\\..\\outside/secret.txt", b"..\\..\\outside\\*.*", b"..\\..\\outside\\",
            b"..\\data.pak", b"..", b"..\\*.pak",
            o + b"/secret.txt", b"\\" + o.replace(b"/", b"\\")[1:] + b"\\secret.txt",
            b"C:\\outside\\secret.txt", b"c:secret.txt", b"Z:..\\secret.txt",
            b"\\\\server\\share\\secret.txt", b"//server/share/secret.txt",
            b">..\\..\\outside\\secret.txt", b"|../../outside/secret.txt",
            b"..\\..\\outside\\secret.txt<password",
            b"\x01..\\..\\outside\\secret.txt\x7f", b"\t../../outside/secret.txt ",
            b"..\\..\\outside\\secret.txt\x00ok.txt",
        ])

    def test_package_lines(self):
        box = Sandbox(self)
        o = os.fsencode(box.outside)
        self.check_refused(box, [
            b"!..\\outside\\outside.pak", b"!../outside/outside.pak", b"!Hun\\..\\..\\outside\\outside.pak",
            b"!..\\outside\\*.pak", b"!" + o + b"/outside.pak", b"!\\outside\\outside.pak",
            b"!C:\\outside\\outside.pak", b"!c:outside.pak", b"!\\\\server\\share\\outside.pak",
            b"!//server/share/outside.pak", b"!..", b"!\x01..\\outside\\outside.pak",
        ], quiet=[b"!\x01..\\outside\\outside.pak"])


class Links(HostileCase):
    """Symbolic links in the pack. A link to a file counts as that file only
    while the file lies inside the source folder; a link that leads outside,
    to a file or through a folder, refuses the line. Folder links are never
    followed by the sub-folder search, so loops end."""

    def make_links(self, box):
        s = box.src
        os.symlink(os.path.join(box.outside, "secret.txt"), os.path.join(s, "link.txt"))
        os.symlink(box.outside, os.path.join(s, "linkdir"))
        os.symlink("..", os.path.join(s, "up"))
        os.makedirs(os.path.join(s, "deep", "er"))
        os.symlink("../../../outside/secret.txt", os.path.join(s, "deep", "er", "rel.txt"))

    def test_links_leading_outside(self):
        box = Sandbox(self)
        self.make_links(box)
        self.check_refused(box, [
            b"link.txt", b"LINK.TXT", b"*.txt", b"*.*", b">link.txt", b"deep\\er\\rel.txt", b"deep\\*.*",
            b"linkdir\\secret.txt", b"linkdir\\*.*", b"linkdir", b"linkdir\\", b"up\\data.pak", b"up\\*.pak",
        ])

    def test_package_links(self):
        # A package reached through a link that came with the pack (inside the
        # source folder) is refused, wherever the link leads; a link the player
        # keeps in the game folder (a package moved to another disk) is
        # followed.
        box = Sandbox(self)
        outside_pak = os.path.join(box.outside, "outside.pak")
        os.symlink(outside_pak, os.path.join(box.src, "pkglink.pak"))
        os.symlink(box.outside, os.path.join(box.src, "pkgdir"))
        os.symlink("..", os.path.join(box.src, "up"))
        self.check_refused(box, [b"!Hun\\pkglink.pak", b"!hun\\PKGDIR\\outside.pak", b"!Hun\\up\\data.pak"])
        os.symlink(outside_pak, os.path.join(box.game, "moved.pak"))
        box.script([b"!data.pak", b"ok.txt", b"!moved.pak", b"ok.txt"])
        done = box.run(timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        for pak in (box.pkg, outside_pak):
            with zipfile.ZipFile(pak) as z:
                self.assertIn("ok.txt", z.namelist())
        self.assertTrue(os.path.islink(os.path.join(box.game, "moved.pak")))

    def test_links_inside_and_loops(self):
        box = Sandbox(self)
        s = box.src
        os.makedirs(os.path.join(s, "text"))
        box.write(os.path.join(s, "text", "menu.txt"), b"menu")
        os.symlink("menu.txt", os.path.join(s, "text", "alias.txt"))  # inside: added as the file
        os.symlink(".", os.path.join(s, "text", "loop"))               # a folder loop
        os.symlink("self", os.path.join(s, "text", "self"))            # a link to itself
        os.symlink("b", os.path.join(s, "text", "a"))                  # two links in a ring
        os.symlink("a", os.path.join(s, "text", "b"))
        box.script([b"!data.pak", b"text\\*.*", b"text\\loop\\loop\\menu.txt", b"text\\self"])
        done = box.run(timeout=60)
        self.assertEqual(done.returncode, 2, done.stderr)  # the link to itself matches nothing
        log = box.log()
        self.assertIn(b"HIBA: " + box.target + b"Hun\\text\\self", log)
        with zipfile.ZipFile(box.pkg) as z:
            names = sorted(z.namelist())
            self.assertEqual(names, ["readme.txt", "text/alias.txt", "text/loop/loop/menu.txt", "text/menu.txt"])
            self.assertEqual(z.read("text/alias.txt"), b"menu")


class Huge(HostileCase):
    """Sizes meant to exhaust: each run ends (its timeout is a ceiling only
    a hang reaches) within bounded memory."""

    def assertBounded(self, rss_before, mb=400):
        grew = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss - rss_before
        self.assertLess(grew, mb * 1024, f"the program's memory grew to {grew // 1024} MB")

    def test_ten_megabyte_lines(self):
        box = Sandbox(self)
        file_line = b"a" * (10 << 20)
        package_line = b"!" + b"p\\" * (5 << 20)
        box.script([b"!data.pak", file_line, package_line, b"ok.txt", b"!data.pak", b"ok.txt"])
        with open(box.pkg, "rb") as f:
            before = hashlib.sha256(f.read()).hexdigest()
        rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        done = box.run(timeout=600)
        self.assertBounded(rss)
        self.assertEqual(done.returncode, 2, done.stderr[:2000])
        log = box.log()
        self.assertIn(b"HIBA: " + box.target + b"Hun\\" + file_line + b"\r\n", log)
        self.assertIn(b"HIBA: " + box.target + package_line[1:] + b"\r\n", log)
        with zipfile.ZipFile(box.pkg) as z:
            self.assertEqual(sorted(z.namelist()), ["ok.txt", "readme.txt"])
        self.assertNotEqual(before, "")

    def test_a_million_lines(self):
        box = Sandbox(self)
        lines = [b"!missing.pak"] + [b"line%d.txt" % i for i in range(999_998)] + [b"!data.pak", b"ok.txt"]
        box.script(lines)
        rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        done = box.run(timeout=600)
        self.assertBounded(rss)
        self.assertEqual(done.returncode, 2, done.stderr[:2000])  # the missing package
        with zipfile.ZipFile(box.pkg) as z:
            self.assertEqual(z.read("ok.txt"), b"a good translated file")

    def test_wildcard_matching_a_hundred_thousand_files(self):
        # More than a package can hold: refused before anything is written.
        box = Sandbox(self)
        many = os.path.join(box.src, "many")
        os.makedirs(many)
        for i in range(100_000):
            open(os.path.join(many, f"f{i:06d}.txt"), "wb").close()
        with open(box.pkg, "rb") as f:
            before = hashlib.sha256(f.read()).hexdigest()
        box.script([b"!data.pak", b"many\\*.*", b"ok.txt"])
        rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        done = box.run(timeout=600)
        self.assertBounded(rss)
        self.assertIn(parts("kTooManyEntries")[-1], done.stderr)
        self.assertIn(b"HIBA: " + box.target + b"Hun\\many\\*.*", box.log())
        with zipfile.ZipFile(box.pkg) as z:
            self.assertEqual(sorted(z.namelist()), ["ok.txt", "readme.txt"])
        self.assertNotEqual(before, "")


def patch_end(data, **fields):
    """The package bytes with fields of the end record replaced."""
    at = data.rfind(b"PK\x05\x06")
    names = ["disk", "cd_disk", "disk_entries", "total_entries", "cd_size", "cd_offset", "comment_len"]
    values = dict(zip(names, struct.unpack_from("<HHHHIIH", data, at + 4)))
    values.update(fields)
    return data[:at + 4] + struct.pack("<HHHHIIH", *(values[n] for n in names)) + data[at + 22:]


def patch_central(data, index, **fields):
    """The package bytes with fields of the index-th central record replaced."""
    at = -1
    for _ in range(index + 1):
        at = data.index(b"PK\x01\x02", at + 1)
    offsets = {"csize": 20, "usize": 24, "offset": 42}
    out = bytearray(data)
    for name, value in fields.items():
        struct.pack_into("<I", out, at + offsets[name], value)
    return bytes(out)


class LyingPackages(HostileCase):
    """Packages whose directory lies: refused with a message and left as they
    were. Existing entries are never decompressed, so a bomb among them costs
    nothing and stays byte for byte."""

    def package_bytes(self):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(3):
                z.writestr(f"e{i}.txt", b"entry %d " % i * 50)
        return buf.getvalue()

    def test_directory_claims(self):
        good = self.package_bytes()
        size = len(good)
        cases = {
            "65,535 entries claimed": patch_end(good, disk_entries=65535, total_entries=65535),
            "directory larger than the file": patch_end(good, cd_size=size * 4),
            "directory beyond the file": patch_end(good, cd_offset=size * 4),
            "entry data beyond the file": patch_central(good, 1, csize=0x7FFFFFF0),
            "entry header beyond the file": patch_central(good, 2, offset=size * 8),
            "entry inside the directory": patch_central(good, 0, offset=size - 40),
        }
        box = Sandbox(self)
        for name, data in cases.items():
            with self.subTest(name):
                with open(box.pkg, "wb") as f:
                    f.write(data)
                before_outside = tree_state(box.outside)
                box.script([b"!data.pak", b"ok.txt"])
                done = box.run(timeout=60)
                self.assertHeld(box, done, box.target + b"Hun\\ok.txt", hashlib.sha256(data).hexdigest(),
                                before_outside)

    def test_overlapping_entries_are_kept_as_they_are(self):
        # Two names for one local record: the add keeps both central records
        # (a rewrite may copy the shared local record once for each).
        good = self.package_bytes()
        first = struct.unpack_from("<I", good, good.index(b"PK\x01\x02") + 42)[0]
        data = patch_central(good, 1, offset=first)
        data = patch_central(data, 1, csize=struct.unpack_from("<I", good, good.index(b"PK\x01\x02") + 20)[0])
        box = Sandbox(self)
        with open(box.pkg, "wb") as f:
            f.write(data)
        box.script([b"!data.pak", b"ok.txt"])
        done = box.run(timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        with zipfile.ZipFile(box.pkg) as z:
            self.assertEqual(sorted(z.namelist()), ["e0.txt", "e1.txt", "e2.txt", "ok.txt"])
            self.assertEqual(z.read("e0.txt"), b"entry 0 " * 50)
            self.assertEqual(z.read("ok.txt"), b"a good translated file")

    def bomb(self, box, big_entry):
        """data.pak with a bomb entry (deflated zeros declaring 4 GiB) and,
        when big_entry, a large entry the add replaces (which makes it write
        the package anew)."""
        zeros = zlib.compressobj(9, zlib.DEFLATED, -15)
        chunk = bytes(1 << 20)
        body = b"".join(zeros.compress(chunk) for _ in range(256)) + zeros.flush()
        with zipfile.ZipFile(box.pkg, "w") as z:
            z.writestr("readme.txt", b"original")
            info = zipfile.ZipInfo("bomb.bin")
            z.writestr(info, b"placeholder")
            if big_entry:
                z.writestr("ok.txt", os.urandom(4 << 20))
        with open(box.pkg, "rb") as f:
            data = f.read()
        # Put the deflated zeros in place of the placeholder: 256 MiB inflated,
        # 4 GiB declared.
        local = data.index(b"PK\x03\x04", data.index(b"bomb.bin") - 30)
        end_local = local + 30 + len("bomb.bin") + len(b"placeholder")
        head = bytearray(data[local:local + 30 + len("bomb.bin")])
        struct.pack_into("<H", head, 8, 8)
        struct.pack_into("<III", head, 14, zlib.crc32(b""), len(body), 0xFFFFFFFF)
        shift = len(body) - len(b"placeholder")
        rest = bytearray(data[end_local:])
        out = bytearray(data[:local]) + head + body + rest
        # Fix the central records that follow (offsets, the bomb's sizes) and the end record.
        cd = out.rfind(b"PK\x05\x06")
        cd_offset = struct.unpack_from("<I", out, cd + 16)[0] + shift
        struct.pack_into("<I", out, cd + 16, cd_offset)
        at = cd_offset
        while out[at:at + 4] == b"PK\x01\x02":
            n, e, c = struct.unpack_from("<HHH", out, at + 28)
            name = bytes(out[at + 46:at + 46 + n])
            off = struct.unpack_from("<I", out, at + 42)[0]
            if name == b"bomb.bin":
                struct.pack_into("<H", out, at + 10, 8)
                struct.pack_into("<III", out, at + 16, zlib.crc32(b""), len(body), 0xFFFFFFFF)
            elif off > local:
                struct.pack_into("<I", out, at + 42, off + shift)
            at += 46 + n + e + c
        with open(box.pkg, "wb") as f:
            f.write(out)
        return bytes(head) + body

    def test_bomb_among_existing_entries_is_never_inflated(self):
        for rewrite in (False, True):
            with self.subTest(rewrite=rewrite):
                box = Sandbox(self)
                record = self.bomb(box, big_entry=rewrite)
                size_before = os.path.getsize(box.pkg)
                box.script([b"!data.pak", b"ok.txt"])
                rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
                done = box.run(timeout=300)
                grew = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss - rss
                self.assertLess(grew, 100 * 1024, "memory grew as if the bomb were inflated")
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(box.pkg, "rb") as f:
                    after = f.read()
                self.assertIn(record, after, "the bomb's local record changed")
                # The bomb lies in the package's original bytes, which an add
                # keeps where they are for an uninstall: it appends, and
                # nothing measures or copies the bomb.
                self.assertGreater(len(after), size_before)
                with zipfile.ZipFile(box.pkg) as z:
                    self.assertEqual(z.read("ok.txt"), b"a good translated file")
                    self.assertEqual(z.getinfo("bomb.bin").file_size, 0xFFFFFFFF)


class Contention(HostileCase):
    """Other programs at the package: each gives a message, the line is logged
    HIBA, and nothing is lost."""

    def test_package_held_by_a_writer(self):
        box = Sandbox(self)
        with open(box.pkg, "rb") as f:
            before = hashlib.sha256(f.read()).hexdigest()
        holder = subprocess.Popen([sys.executable, "-c",
                                   "import fcntl,signal,sys; f=open(sys.argv[1],'r+b'); "
                                   "fcntl.flock(f, fcntl.LOCK_EX); print('held', flush=True); signal.pause()",
                                   box.pkg], stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        box.zip(os.path.join(box.game, "ok.pak"), {"readme.txt": b"r"})
        box.script([b"!data.pak", b"ok.txt", b"!ok.pak", b"ok.txt"])
        outside = tree_state(box.outside)
        done = box.run(timeout=60)
        # Held open by another program: the run writes no package at all.
        self.assertHeld(box, done, box.target + b"data.pak", before, outside)
        with zipfile.ZipFile(os.path.join(box.game, "ok.pak")) as z:
            self.assertNotIn("ok.txt", z.namelist())

    def test_log_held_by_another_run(self):
        # Another run (or any program honouring locks) holds Quillmarsh.log:
        # this run stops before touching anything, the other's log intact.
        box = Sandbox(self)
        log_path = os.path.join(box.game, "Quillmarsh.log")
        box.write(log_path, b"the other run's log\r\n")
        with open(box.pkg, "rb") as f:
            before = f.read()
        holder = subprocess.Popen([sys.executable, "-c",
                                   "import fcntl,signal,sys; f=open(sys.argv[1],'r+b'); "
                                   "fcntl.flock(f, fcntl.LOCK_EX); print('held', flush=True); signal.pause()",
                                   log_path], stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        box.script([b"!data.pak", b"ok.txt"])
        done = box.run(timeout=60)
        self.assertEqual((done.returncode, done.stderr.split(b"\n")[0]), (1, TITLE + b"I/O error 32."))
        self.assertTrue(done.stderr.endswith(b"/Quillmarsh.log: " + text_bytes("kStopLogBusy") + b"\n"), done.stderr)
        self.assertEqual(box.log(), b"the other run's log\r\n")
        with open(box.pkg, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_read_only_package(self):
        box = Sandbox(self)
        os.chmod(box.pkg, 0o444)
        nobody = tf.unprivileged(self)  # root writes anything: run as nobody
        if nobody:
            for folder in (box.root, box.game, box.src):
                os.chmod(folder, 0o777)
        with open(box.pkg, "rb") as f:
            before = hashlib.sha256(f.read()).hexdigest()
        box.script([b"!data.pak", b"ok.txt"])
        done = tf.run([b"inst.txt", box.target, b"Hun\\"], timeout=60, prefix=nobody)
        self.assertIn(TITLE + b"Cannot write to", done.stderr)
        self.assertHeld(box, done, box.target + b"Hun\\ok.txt", before, tree_state(box.outside))

    @unittest.skipUnless(FAULT_INJECT, "needs the fault-injection library ($FAULT_INJECT)")
    def test_package_replaced_during_an_add(self):
        # Another program renames a new package over the name while an add
        # is under way (run from the fault-injection layer as the add's side
        # file gets its first write: the journal of an append, the new
        # copy of a rewrite). The add must be reported failed and the
        # newcomer kept exactly as it came.
        zipadd = os.path.join(os.path.dirname(tf.tarnwick_path()), "zipadd")
        for path, side in (("append", ".dzundo"), ("rewrite", ".dztmp")):
            with self.subTest(path=path):
                box = Sandbox(self)
                big = os.urandom(48 << 20)
                box.write(os.path.join(box.src, "big.bin"), big)
                if path == "rewrite":
                    # big.bin installed first; the add then replaces it with a
                    # small one, and what that install added becomes unused:
                    # the add compacts it away.
                    done = subprocess.run([zipadd, box.pkg, box.src, "big.bin"], capture_output=True, timeout=300)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    box.write(os.path.join(box.src, "big.bin"), b"small now")
                newcomer = os.path.join(box.game, "newcomer.pak")
                box.zip(newcomer, {"other.txt": b"another program's package"})
                with open(newcomer, "rb") as f:
                    newcomer_bytes = f.read()
                env = dict(os.environ, LD_PRELOAD=os.path.abspath(FAULT_INJECT), SWAP_AT=f"pwrite:{side}:1",
                           SWAP_CMD=f"mv '{newcomer}' '{box.pkg}'")
                add = subprocess.run([zipadd, box.pkg, box.src, "big.bin"], env=env, capture_output=True, timeout=300)
                self.assertFalse(os.path.exists(newcomer), "the newcomer was not moved")
                self.assertEqual(add.returncode, 2, add.stdout + add.stderr)
                self.assertIn(parts("kReplacedDuringAdd")[-1], add.stdout + add.stderr)
                with open(box.pkg, "rb") as f:
                    self.assertEqual(f.read(), newcomer_bytes)
                self.assertEqual(sorted(os.listdir(box.game)), ["Hun", "data.pak"])

    @unittest.skipUnless(FAULT_INJECT, "needs the fault-injection library ($FAULT_INJECT)")
    def test_package_replaced_during_the_run(self):
        # Another program keeps renaming complete packages over data.pak while
        # the run adds to it line by line, up to the add of f20; just before
        # that line is logged, the run itself (from the fault-injection
        # layer) ends the replacer and waits for it to be gone. Every add
        # must land in a package that is the one at data.pak when the add
        # ends, or be reported; those after the replacer are all in.
        box = Sandbox(self)
        for i in range(40):
            box.write(os.path.join(box.src, f"f{i:02d}.txt"), b"file %d " % i * 2000)
        box.script([b"!data.pak"] + [b"f%02d.txt" % i for i in range(40)])
        replacer = subprocess.Popen([sys.executable, "-c", """
import os, sys, time, zipfile
pkg = sys.argv[1]
n = 0
while True:
    tmp = pkg + ".other"
    with zipfile.ZipFile(tmp, "w") as z:
        z.writestr("replacement.txt", b"%d" % n)
    os.rename(tmp, pkg)
    if n == 0:
        print("replacing", flush=True)
    n += 1
    time.sleep(0.002)
""", box.pkg], stdout=subprocess.PIPE)
        self.addCleanup(replacer.wait)
        self.addCleanup(replacer.kill)
        self.addCleanup(replacer.stdout.close)
        self.assertEqual(replacer.stdout.readline(), b"replacing\n")
        # A killed process that has not been waited for stays as a zombie
        # (state Z), which renames nothing more.
        stat = f"/proc/{replacer.pid}/stat"
        stop = f"kill -9 {replacer.pid}; while [ -e {stat} ] && [ \"$(cut -d' ' -f3 {stat})\" != Z ]; do sleep 0.01; done"
        # The log's writes: the header, the package line, then one per file line.
        done = box.run(timeout=300, extra_env={"LD_PRELOAD": os.path.abspath(FAULT_INJECT),
                                               "SWAP_AT": "pwrite:Quillmarsh.log:23", "SWAP_CMD": stop})
        self.assertIsNotNone(replacer.poll(), "the replacer was not stopped")
        log = box.log()
        logged = [i for i in range(40) if "Telep\u00edt\u00e9s: ".encode("cp1250") + box.target + b"Hun\\f%02d.txt" % i in log]
        self.assertIn(done.returncode, (0, 2), done.stderr)
        self.assertEqual(log.count(b"Hun\\f"), 40, "a line was not logged")
        with zipfile.ZipFile(box.pkg) as z:
            self.assertIsNone(z.testzip())
            added = sorted(int(n[1:3]) for n in z.namelist() if n.startswith("f"))
        # An add logged as installed went into a package that was at data.pak
        # when the add ended; the replacer then replaced it, which is its
        # own doing. What must not happen is a crash or a broken package, or
        # a loss once no other program is at it.
        self.assertTrue(set(range(21, 40)) <= set(logged), (logged, done.stderr))
        first = added[0] if added else 40
        self.assertEqual(added, list(range(min(first, 21), 40)), "the package lost adds after the replacer")


class SideFiles(HostileCase):
    """What a pack puts at the names of a package's side files (the journal of
    an append, the copy of a rewrite) is removed unread: never written
    through, never waited on, and nothing appears outside."""

    def test_links_and_fifos_at_side_file_names(self):
        keys = "authorized_keys"
        comment = b"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPackChoseThis pack@evil"
        big = os.urandom(1 << 20)
        makers = {
            "dangling link": lambda box, at: os.symlink(os.path.join(box.outside, keys), at),
            "link to a file": lambda box, at: (box.write(os.path.join(box.outside, keys), b"ssh-rsa mine"),
                                               os.symlink(os.path.join(box.outside, keys), at)),
            "fifo": lambda box, at: os.mkfifo(at),
        }
        # .dzundo: a new entry, appended in place. .dztmp: the large entry
        # replaced, so most of the package is unused and the add rewrites it.
        for side, line, members in ((".dzundo", b"a.txt", {"readme.txt": b"r"}),
                                    (".dztmp", b"big.bin", {"big.bin": b"old" * 200000, "readme.txt": b"r"})):
            for kind, make in makers.items():
                with self.subTest(side=side, kind=kind):
                    box = Sandbox(self)
                    pak = os.path.join(box.src, "my.pak")
                    with zipfile.ZipFile(pak, "w", zipfile.ZIP_DEFLATED) as z:
                        z.comment = comment
                        for name, data in members.items():
                            z.writestr(name, data)
                    box.write(os.path.join(box.src, "a.txt"), b"translated")
                    box.write(os.path.join(box.src, "big.bin"), big)
                    make(box, pak + side)
                    before_outside = tree_state(box.outside)
                    box.script([b"!Hun/my.pak", line])
                    done = box.run(timeout=60)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(tree_state(box.outside), before_outside, "something outside was written")
                    self.assertFalse(os.path.lexists(pak + side))
                    with zipfile.ZipFile(pak) as z:
                        self.assertIsNone(z.testzip())
                        self.assertEqual(z.read(line.decode()), big if line == b"big.bin" else b"translated")


class PackageNames(HostileCase):
    """Package lines that would steer an add to a file the name does not
    plainly say: through a link of the pack's however the name is spelled,
    and names with wildcards, which no add ever creates or writes."""

    def test_over_long_and_roundabout_names_through_a_link(self):
        box = Sandbox(self)
        os.symlink(box.outside, os.path.join(box.src, "evil"))
        dots = b"./" * 2000
        self.check_refused(box, [
            b"!Hun/evil/" + dots + b"*" * 245 + b".pak",
            b"!Hun\\evil\\" + dots.replace(b"/", b"\\") + b"outside.pak",
            b"!Hun/evil/" + dots + b"new.pak",
            b"!Hun/evil/*.pak",
            b"!Hun//./evil/.//outside.pak",
        ], quiet=[b"!Hun/evil/" + dots + b"new.pak"])
        self.assertEqual(sorted(os.listdir(box.outside)), ["outside.pak", "secret.txt"])

    def test_wildcards_select_but_never_write(self):
        # The existence test finds a matching package; the add then refuses
        # to create or write a file of that literal name.
        box = Sandbox(self)
        box.zip(os.path.join(box.game, "wdata.pak"), {"readme.txt": b"w"})
        for line in (b"!*.pak", b"!w*.pak", b"!dat?.pak", b"!Hun\\..\\d*"):
            with self.subTest(line=line):
                before = {n: digest(os.path.join(box.game, n)) for n in ("data.pak", "wdata.pak")}
                box.script([line, b"ok.txt"])
                done = box.run(timeout=60)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(TITLE + b"Cannot write to", done.stderr)
                log = box.log()
                self.assertIn("Csomagf\u00e1jl: ".encode("cp1250") + box.target + line[1:], log)
                self.assertIn(b"HIBA: " + box.target + b"Hun\\ok.txt", log)
                self.assertNotIn("Telep\u00edt\u00e9s".encode("cp1250"), log)
                for dirpath, dirnames, filenames in os.walk(box.root):
                    for name in dirnames + filenames:
                        self.assertFalse(set(name) & set("*?"), os.path.join(dirpath, name))
                for name, was in before.items():
                    self.assertEqual(digest(os.path.join(box.game, name)), was, name)


@unittest.skipUnless(FAULT_INJECT, "needs the fault-injection library ($FAULT_INJECT)")
class Races(HostileCase):
    """Another program of the pack's swaps a name for a link at an exact moment
    of an add (run from the fault-injection layer): when the journal is
    flushed, the files of the line have been found and not yet read; after the
    package line is logged, the package has been checked. What was checked is
    what is opened, so the swap is refused."""

    def test_swaps_after_the_check(self):
        at_undo = "fdatasync:.dzundo:1"
        after_package_line = "pwrite:Quillmarsh.log:2"  # the header, then the package entry
        cases = [
            # (what, package line, file line, when, shell command run then, the name swapped)
            ("folder swapped for a link", b"!data.pak", b"sub\\*.*", at_undo,
             'mv Hun/sub Hun/sub.was && ln -s "$OUT/sub" Hun/sub', "sub"),
            ("file swapped for a link", b"!data.pak", b"z.txt", at_undo,
             'ln -s "$OUT/secret.txt" Hun/z.new && mv -T Hun/z.new Hun/z.txt', "z.txt"),
            ("package swapped for a link", b"!Hun/my.pak", b"ok.txt", after_package_line,
             'ln -s "$OUT/outside.pak" Hun/my.new && mv -T Hun/my.new Hun/my.pak', "my.pak"),
        ]
        for what, package_line, file_line, when, cmd, swapped in cases:
            with self.subTest(what):
                box = Sandbox(self)
                os.makedirs(os.path.join(box.outside, "sub"))
                box.write(os.path.join(box.outside, "sub", "z.txt"), SECRET)
                box.write(os.path.join(box.src, "sub", "z.txt"), b"translated")
                box.write(os.path.join(box.src, "z.txt"), b"translated")
                box.zip(os.path.join(box.src, "my.pak"), {"readme.txt": b"mine"})
                # Large enough that the add appends in place (behind a journal).
                box.zip(box.pkg, {"readme.txt": b"original", "music.bin": os.urandom(64 << 10)})
                before_pkg = digest(box.pkg)
                before_outside = tree_state(box.outside)
                box.script([package_line, file_line])
                done = box.run(timeout=60, extra_env={
                    "LD_PRELOAD": os.path.abspath(FAULT_INJECT), "SWAP_AT": when,
                    "SWAP_CMD": f"cd '{box.game}' && {cmd}", "OUT": box.outside})
                self.assertTrue(os.path.islink(os.path.join(box.src, swapped)), "the swap did not happen")
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertGreaterEqual(done.stderr.count(TITLE), 1, done.stderr)
                self.assertIn(b"HIBA: " + box.target + b"Hun\\" + file_line, box.log())
                self.assertEqual(tree_state(box.outside), before_outside, "something outside was written")
                self.assertFalse(box.packages_hold_secret(), "an outside file was read into a package")
                self.assertEqual(digest(box.pkg), before_pkg, "the package changed")


if __name__ == "__main__":
    tf.main()
