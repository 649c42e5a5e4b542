"""Adds to zip64 packages, read back by independent readers.

A package with zip64 records (Info-ZIP's zip -fz; Info-ZIP, 7-Zip and
Python's zipfile past 65,535 entries; zipfile with zip64 local headers and
descriptors, or with every value in zip64 fields; packages past 4 GiB) is
updated as a classic one is: appended to in place, rewritten when the
replaced space passes half of it. Afterwards it still ends in a zip64 end
record and locator, the engine's own records carry zip64 fields exactly
where their values need them, and the untouched records are as they were.
A classic package stays classic.
"""
import os
import random
import struct
import subprocess
import sys
import unittest

try:
    import zipfixtures as zf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import zipfixtures as zf
import tarnwick_fixtures as tf  # noqa: E402

_rng = random.Random(6464)
MANY = 65_600  # past the classic format's 65,535 entries
ORIGINAL = {
    "data/readme.txt": zf.text_bytes(_rng, 60_000),
    "data/Menu/Title.TXT": zf.text_bytes(_rng, 20_000),
    "data/pic.jpg": zf.noise_bytes(_rng, 30_000),
    "keep/notes.txt": zf.text_bytes(_rng, 8_000),
    "keep/raw.dat": zf.noise_bytes(_rng, 12_000),
    "keep/empty.txt": b"",
}
STORED = {"data/pic.jpg", "keep/raw.dat", "media/blob.jpg"}
COMMENTS = {"data/readme.txt": "Read me first", "keep/raw.dat": "raw sound bank"}
ARCHIVE_COMMENT = b"Quillmarsh package 2.0"
# zipfile writes these with force_zip64: a zip64 local header (and, written
# to a stream, a 64-bit data descriptor), and a central record without one.
FORCED = {"data/readme.txt", "keep/raw.dat", "e/00003"}

# The translated files: spec 1 picks the .txt files below data (replacing
# data/readme.txt, most packages' first entry, and data/Menu/Title.TXT under
# other letter case), spec 2 the picture whatever its case.
SOURCE = {
    "data/readme.txt": zf.text_bytes(_rng, 50_000),
    "data/menu/title.txt": zf.text_bytes(_rng, 23_000),
    "data/new/a.txt": zf.text_bytes(_rng, 70_000),
    "data/new/deep/b.txt": zf.text_bytes(_rng, 5_000),
    "data/new/photo.JPG": zf.noise_bytes(_rng, 40_000),
    "other/skip.txt": b"matches no spec\n",
}
SPECS = ["data\\*.txt", "data/new/*.jpg"]
ADDED = ["data/readme.txt", "data/menu/title.txt", "data/new/a.txt", "data/new/deep/b.txt", "data/new/photo.JPG"]
SPELLED = {"data/menu/title.txt": "data/Menu/Title.TXT"}  # replaced entries keep the package's spelling
REPLACED = {"data/readme.txt", "data/Menu/Title.TXT"}
# The second add replaces an entry of the first one's and brings one more.
SECOND = {"data/new/A.TXT": b"second version\n", "extra.txt": b"x" * 5000}


def writers():
    """(label, maker, many) of each zip64 writer; maker(path, files) writes a package."""
    py_comments = {n: c.encode() for n, c in COMMENTS.items()}
    return [
        # (zip's own later updates, as of comments, drop -fz's zip64 end record.)
        ("infozip -fz", lambda p, f: zf.make_infozip(p, f, STORED, zip64=True), False),
        ("infozip", lambda p, f: zf.make_infozip(p, f, STORED, COMMENTS, ARCHIVE_COMMENT), True),
        ("7zip", lambda p, f: zf.make_7zip(p, f, STORED), True),
        ("python, zip64 local headers", lambda p, f: zf.make_pyzip(p, f, STORED, py_comments, ARCHIVE_COMMENT,
                                                                   force_zip64=FORCED), True),
        ("python, every value zip64", lambda p, f: zf.make_pyzip(p, f, STORED, py_comments, ARCHIVE_COMMENT,
                                                                 descriptors=False, all_zip64=True), False),
    ]


def original_files(many):
    """The files of a writer's package: many adds empty entries past the
    classic limit, and a kept stored blob so that their directory (larger
    than their data) is not most of the package: an add then appends."""
    if not many:
        return dict(ORIGINAL)
    return dict(ORIGINAL, **{"media/blob.jpg": BLOB}, **zf.many_empty(MANY))


BLOB = zf.noise_bytes(_rng, 20 << 20)
_packages = {}  # writer label: its pristine package, made once for the run
_work = None


def setUpModule():
    global _work
    _work = zf.work_dir("zip64-")


def tearDownModule():
    zf.remove_work(_work)


def pristine(label):
    """The package of writer `label`, made on first use."""
    if label not in _packages:
        maker, many = next((m, many) for name, m, many in writers() if name == label)
        path = os.path.join(_work, f"original-{len(_packages)}.zip")
        maker(path, original_files(many))
        # What the writer made is a zip64 package that every reader takes.
        made = zf.Package(path)
        failures = zf.readers_report(path, names=list(ORIGINAL)) + ([] if made.zip64 else ["no zip64 end record"])
        if failures:
            raise AssertionError(f"{label} wrote {path} wrong:\n" + "\n".join(failures))
        _packages[label] = path
    return _packages[label]


class Zip64Case(zf.PackageAssertions):
    @classmethod
    def setUpClass(cls):
        zf.zipadd_path()
        cls.work = zf.work_dir("zip64-")
        cls.addClassCleanup(zf.remove_work, cls.work)
        cls.root = os.path.join(cls.work, "source")
        zf.write_tree(cls.root, SOURCE)
        cls.second = os.path.join(cls.work, "second")
        zf.write_tree(cls.second, SECOND)

    def copy_of(self, label, name):
        path = os.path.join(self.work, name)
        zf.sparse_copy(pristine(label), path)
        return path

    def add(self, pkg, root, *specs):
        result = zf.zipadd(pkg, root, *specs)
        self.assertEqual(result.returncode, 0, zf.describe(result))
        self.assertNoLeftovers(pkg)
        return zf.Package(pkg)


class AppendTest(Zip64Case):
    def test_adds_to_each_writers_package(self):
        for n, (label, _, many) in enumerate(writers()):
            with self.subTest(writer=label):
                pkg = self.copy_of(label, f"append-{n}.zip")
                before = zf.Package(pkg, hold=True)
                # The writer made what this test is about.
                self.assertIsNotNone(before.zip64, "the writer wrote no zip64 end record")
                self.assertEqual(before.count, len(original_files(many)))
                inode = os.stat(pkg).st_ino

                after = self.add(pkg, self.root, *SPECS)
                expected = {n: d for n, d in original_files(many).items() if n not in REPLACED}
                expected.update({SPELLED.get(n, n): SOURCE[n] for n in ADDED})
                changed = [SPELLED.get(n, n) for n in ADDED]
                self.assertEqual(os.stat(pkg).st_ino, inode, "package was rewritten, not appended to")
                self.assertZip64Records(after)
                self.assertZip64Fields(after, changed)
                self.assertEqual(zf.summary(pkg), zf.summary_of(expected))
                self.assertReadersPass(pkg, names=changed, expected=expected)
                # Old entries where they were, but for one: when the entry
                # whose record came first is replaced, a small kept entry is
                # copied to the front.
                kept = [e.name for e in before.entries if e.name not in REPLACED]
                self.assertUntouched(before, after, kept, moved=True)
                old, new = before.by_name(), after.by_name()
                moved = [n for n in kept if old[n].offset != new[n].offset]
                first = min(before.entries, key=lambda e: e.offset)
                self.assertEqual([new[n].offset for n in moved], [first.offset] if first.name in REPLACED else [])

                # The next add reads the engine's zip64 directory and keeps
                # the records it wrote, byte for byte.
                first_add = zf.Package(pkg, hold=True)
                again = self.add(pkg, self.second, "*.txt")
                self.assertZip64Records(again)
                self.assertZip64Fields(again, ["data/new/a.txt", "extra.txt"])
                self.assertUntouched(first_add, again, [n for n in expected if n != "data/new/a.txt"])
                expected.update({"data/new/a.txt": SECOND["data/new/A.TXT"], "extra.txt": SECOND["extra.txt"]})
                self.assertReadersPass(pkg, names=["data/new/a.txt", "extra.txt"], expected=expected)
                os.remove(pkg)


class RewriteTest(Zip64Case):
    def test_compaction_reclaims_what_installs_added(self):
        # The original's replaced entry stays where it is, for an uninstall:
        # the first add appends. What an install added and a later add
        # replaced is reclaimed: that add writes the package anew from the
        # original directory's start on (the original's records copied as
        # they lie, the added ones moved, their offsets in their 32-bit field
        # or their zip64 extra field).
        big = zf.noise_bytes(_rng, 24 << 20)
        cases = [
            ("python, zip64 descriptors", dict(zf.many_empty(MANY), **{"media/big.jpg": big}),
             lambda p, f: zf.make_pyzip(p, f, {"media/big.jpg"}, force_zip64=FORCED | {"media/big.jpg"})),
            ("python, every value zip64", dict(ORIGINAL, **{"media/big.jpg": big}),
             lambda p, f: zf.make_pyzip(p, f, STORED | {"media/big.jpg"}, descriptors=False, all_zip64=True)),
        ]
        for n, (label, files, make) in enumerate(cases):
            with self.subTest(writer=label):
                pkg = os.path.join(self.work, f"rewrite-{n}.zip")
                make(pkg, files)
                original = zf.Package(pkg, hold=True)
                self.assertIsNotNone(original.zip64)
                src = os.path.join(self.work, f"rewrite-src-{n}")
                zf.write_tree(src, {"media/BIG.JPG": b"small now"})
                inode = os.stat(pkg).st_ino
                first = self.add(pkg, src, "media\\*.jpg")
                self.assertEqual(os.stat(pkg).st_ino, inode, "the original's space was reclaimed")
                self.assertGreater(first.size, original.size - len(big))
                # An install adds a large file; the next replaces it.
                zf.write_tree(src, {"media/new.jpg": big})
                grown = self.add(pkg, src, "media\\new.jpg")
                zf.write_tree(src, {"media/new.jpg": b"small too"})
                after = self.add(pkg, src, "media\\new.jpg")
                self.assertNotEqual(os.stat(pkg).st_ino, inode, "the package was appended to, not compacted")
                self.assertLess(after.size, grown.size - len(big) + (1 << 20), "the replaced space stayed")
                self.assertZip64Records(after)
                self.assertZip64Fields(after, ["media/big.jpg"])
                kept = [name for name in files if name != "media/big.jpg"]
                self.assertUntouched(original, after, kept, moved=True)
                expected = dict(files, **{"media/big.jpg": b"small now", "media/new.jpg": b"small too"})
                self.assertEqual(zf.summary(pkg), zf.summary_of(expected))
                self.assertReadersPass(pkg, names=["media/big.jpg", "media/new.jpg"] + kept[:3], expected=expected)
                os.remove(pkg)


class InstallerTest(Zip64Case):
    def test_install_run_into_a_zip64_package(self):
        program = zf.find_program("tarnwick")
        if not program:
            self.skipTest("tarnwick is not built")
        game = tf.GameFolder(self)
        pkg = game.path("data.pak")
        zf.sparse_copy(pristine("7zip"), pkg)
        before = zf.Package(pkg, hold=True)
        game.write("Hun/data/menu/title.txt", SOURCE["data/menu/title.txt"])
        game.write("Hun/new/a.txt", SOURCE["data/new/a.txt"])
        game.write("Hun/e/00042", b"replaces an empty entry\n")
        game.script([b"!data.pak", b"data\\menu\\*.txt", b"new\\a.txt", b"e\\00042"])
        done = tf.run([b"inst.txt", game.target, b"Hun\\"], program=program)
        self.assertEqual(done.returncode, 0, done.stderr)
        t = game.target
        self.assertEqual(game.log(), tf.log_bytes(b"Hun\\", b"inst.txt", t, tf.selected(t + b"data.pak")
                                                  + tf.installed(t + b"Hun\\data\\menu\\*.txt")
                                                  + tf.installed(t + b"Hun\\new\\a.txt")
                                                  + tf.installed(t + b"Hun\\e\\00042")))
        expected = {n: d for n, d in original_files(True).items() if n not in ("data/Menu/Title.TXT", "e/00042")}
        changed = {"data/Menu/Title.TXT": SOURCE["data/menu/title.txt"], "new/a.txt": SOURCE["data/new/a.txt"],
                   "e/00042": b"replaces an empty entry\n"}
        expected.update(changed)
        after = zf.Package(pkg)
        self.assertZip64Records(after)
        self.assertZip64Fields(after, list(changed))
        self.assertUntouched(before, after, [n for n in expected if n not in changed], moved=True)
        self.assertReadersPass(pkg, names=list(changed), expected=expected)
        self.assertNoLeftovers(pkg)


class ClassicTest(Zip64Case):
    def test_classic_packages_stay_classic(self):
        # zip64 local headers and descriptors, but a classic end: the add
        # writes no zip64 record and no zip64 field it does not need.
        cases = [
            ("python, zip64 local headers", original_files(False),
             lambda p, f: zf.make_pyzip(p, f, STORED, force_zip64=FORCED)),
            ("python, 65,535 entries after the add", dict(ORIGINAL, **zf.many_empty(65_535 - len(ORIGINAL) - 3)),
             lambda p, f: zf.make_pyzip(p, f, STORED, descriptors=False, extra=False)),
        ]
        for n, (label, files, make) in enumerate(cases):
            with self.subTest(writer=label):
                pkg = os.path.join(self.work, f"classic-{n}.zip")
                make(pkg, files)
                before = zf.Package(pkg, hold=True)
                self.assertClassic(before)
                after = self.add(pkg, self.root, *SPECS)
                self.assertClassic(after)
                changed = [SPELLED.get(n, n) for n in ADDED]
                self.assertZip64Fields(after, changed)
                expected = {n: d for n, d in files.items() if n not in REPLACED}
                expected.update({SPELLED.get(n, n): SOURCE[n] for n in ADDED})
                self.assertUntouched(before, after, [n for n in files if n not in REPLACED], moved=True)
                self.assertReadersPass(pkg, names=changed, expected=expected)
                os.remove(pkg)


class BrokenRecordsTest(Zip64Case):
    """zip64 records that lie. The base package (zipfile with every value in
    zip64 fields, its end record saying 0xFFFF / 0xFFFFFFFF throughout, so
    that nothing but the zip64 records tells where the directory is) takes an
    add; each broken copy is refused with every byte left as it was."""

    def base(self):
        path = os.path.join(self.work, "broken-base.zip")
        zf.make_pyzip(path, ORIGINAL, STORED, descriptors=False, extra=False, all_zip64=True)
        with open(path, "rb") as f:
            data = bytearray(f.read())
        pkg = zf.Package(path)
        struct.pack_into("<HHII", data, pkg.end_at + 8, 0xFFFF, 0xFFFF, zf.WIDE, zf.WIDE)
        return bytes(data), pkg

    def test_broken_zip64_records_are_refused(self):
        data, pkg = self.base()
        z = pkg.zip64
        first, second = pkg.entries[0], pkg.entries[1]
        self.assertEqual((first.wide, second.wide), (["usize", "csize"], ["usize", "csize", "offset"]))
        # Where the fields lie: in the zip64 end record and locator, and in
        # the second entry's central record (its zip64 extra field's data
        # starts 4 bytes into its extra block, the offset 16 bytes after).
        second_at = pkg.cd_offset + len(first.central)
        second_extra = second_at + 46 + len(second.name.encode()) + 4

        def patched(*changes):
            out = bytearray(data)
            for at, fmt, *values in changes:
                struct.pack_into(fmt, out, at, *values)
            return bytes(out)

        cases = {
            "the locator points past the end": patched((z.locator_at + 8, "<Q", len(data) + 100)),
            "the locator points to no zip64 end record": patched((z.locator_at + 8, "<Q", second.offset)),
            "the zip64 end record counts an entry less": patched((z.at + 24, "<QQ", z.count - 1, z.count - 1)),
            "the directory lies past the end": patched((z.at + 48, "<Q", 1 << 40)),
            "the directory starts inside it": patched((z.at + 48, "<Q", z.cd_offset + 46)),
            "a wide offset with no value for it": patched((pkg.cd_offset + 42, "<I", zf.WIDE)),
            "a wide size with no zip64 extra field": patched((second_extra - 4, "<H", 0x6666)),
            "an entry past the end": patched((second_extra + 16, "<Q", 1 << 40)),
            "a size past the end": patched((second_extra + 8, "<Q", 1 << 40)),
        }
        src = os.path.join(self.work, "broken-src")
        zf.write_tree(src, {"new.txt": b"a new file\n"})
        with self.subTest("as written"):
            pkg_path = os.path.join(self.work, "broken-0.zip")
            with open(pkg_path, "wb") as f:
                f.write(data)
            self.assertReadersPass(pkg_path, expected=ORIGINAL)
            self.add(pkg_path, src, "new.txt")
            self.assertReadersPass(pkg_path, expected=dict(ORIGINAL, **{"new.txt": b"a new file\n"}))
        for n, (label, broken) in enumerate(cases.items(), 1):
            with self.subTest(label):
                pkg_path = os.path.join(self.work, f"broken-{n}.zip")
                with open(pkg_path, "wb") as f:
                    f.write(broken)
                self.assertRefused(zf.zipadd(pkg_path, src, "new.txt"), pkg_path, zf.file_digest(pkg_path))


# ------------------------------------------------------------- past 4 GiB

BIG_NAME = "big/zeros.bin"
SMALL = {"small/a.txt": zf.text_bytes(_rng, 20_000), "small/b.dat": zf.noise_bytes(_rng, 3000),
         "small/c.txt": zf.text_bytes(_rng, 7000)}


class LargeTest(Zip64Case):
    """Packages of a stored entry of zeros written as a hole: one past 4 GiB
    (the entry's own sizes, and the later entries' offsets, in zip64 fields),
    one of exactly 0xFFFFFFFF bytes. The readers extract every entry but the
    zeros (which a stream reader still reads through)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.big = os.path.join(cls.work, "past-4gib.zip")
        if not zf.make_sparse_zip64(cls.big, SMALL, big_size=(1 << 32) + (1 << 20)):
            raise unittest.SkipTest("the file system keeps no sparse files; a 4 GiB package would take minutes")
        cls.edge = os.path.join(cls.work, "edge.zip")
        # A first install's data starts past the package's end, after its
        # token record (58 bytes: a dead local header holding the token).
        zf.make_sparse_zip64(cls.edge, SMALL, total=zf.WIDE - 58)

    def add_to_large(self, source, name):
        """Copies `source`, adds a new file and a replacement of small/a.txt;
        checks what every large package must keep; returns (Package, new entries)."""
        pkg = os.path.join(self.work, name)
        zf.sparse_copy(source, pkg)
        before = zf.Package(pkg, hold=[n for n in SMALL])
        big_header = before.local_header(before.by_name()[BIG_NAME])
        new = {"small/a.txt": zf.text_bytes(_rng, 9000), "new/pic.jpg": zf.noise_bytes(_rng, 50_000),
               "new/text.txt": zf.text_bytes(_rng, 30_000)}
        src = os.path.join(self.work, name + "-src")
        zf.write_tree(src, new)
        after = self.add(pkg, src, "small\\a.txt", "new\\*.*")
        self.addCleanup(os.remove, pkg)
        changed = ["small/a.txt", "new/pic.jpg", "new/text.txt"]
        expected = dict(SMALL, **{BIG_NAME: None, "small/a.txt": new["small/a.txt"],
                                  "new/pic.jpg": new["new/pic.jpg"], "new/text.txt": new["new/text.txt"]})
        self.assertZip64Records(after)
        self.assertZip64Fields(after, changed)
        self.assertUntouched(before, after, ["small/b.dat", "small/c.txt"])
        old_big, new_big = before.by_name()[BIG_NAME], after.by_name()[BIG_NAME]
        self.assertEqual(new_big.central, old_big.central, "central record of the zeros")
        self.assertEqual(after.local_header(new_big), big_header, "local header of the zeros")
        summary = zf.summary(pkg)
        self.assertEqual(summary.pop(BIG_NAME), (old_big.crc, old_big.usize))
        self.assertEqual(summary, zf.summary_of({n: d for n, d in expected.items() if n != BIG_NAME}))
        self.assertReadersPass(pkg, names=[n for n in expected if n != BIG_NAME], expected=expected)
        return after, [after.by_name()[n] for n in changed]

    def test_add_to_a_package_past_4gib(self):
        before = zf.Package(self.big)
        self.assertEqual(before.by_name()[BIG_NAME].wide, ["usize", "csize"])
        self.assertEqual([before.by_name()[n].wide for n in SMALL], [["offset"]] * len(SMALL))
        _, added = self.add_to_large(self.big, "past-4gib-add.zip")
        for e in added:
            self.assertGreater(e.offset, zf.WIDE, e.name)

    def test_new_entry_at_offset_0xffffffff(self):
        # The package ends 58 bytes short of 0xFFFFFFFF: the first new entry
        # is written there, after the token record, an offset its 32-bit
        # field cannot hold (0xFFFFFFFF sends readers to the zip64 extra
        # field).
        before = zf.Package(self.edge)
        self.assertEqual(os.path.getsize(self.edge), zf.WIDE - 58)
        self.assertEqual([e.wide for e in before.entries], [[]] * len(before.entries))
        _, added = self.add_to_large(self.edge, "edge-add.zip")
        self.assertEqual(min(e.offset for e in added), zf.WIDE, "the new entries do not start past the token record")

    def test_file_of_0xffffffff_bytes(self):
        # A sparse file of 0xFFFFFFFF zeros, deflated into a small zip64
        # package: its size needs the zip64 fields, in the central record and
        # in the local header. unzip alone inflates it, once.
        src = os.path.join(self.work, "huge-src")
        os.makedirs(os.path.join(src, "data"))
        with open(os.path.join(src, "data", "huge.txt"), "wb") as f:
            f.truncate(zf.WIDE)
        pkg = self.copy_of("infozip -fz", "huge-add.zip")
        before = zf.Package(pkg, hold=True)
        after = self.add(pkg, src, "data\\huge.txt")
        self.addCleanup(os.remove, pkg)
        huge = after.by_name()["data/huge.txt"]
        self.assertEqual((huge.usize, huge.crc, huge.method), (zf.WIDE, zf.zeros_crc32(zf.WIDE), 8))
        self.assertLess(huge.csize, 64 << 20)
        self.assertZip64Records(after)
        self.assertZip64Fields(after, ["data/huge.txt"])
        self.assertUntouched(before, after, list(ORIGINAL))
        expected = dict(ORIGINAL, **{"data/huge.txt": None})
        self.assertReadersPass(pkg, names=list(ORIGINAL), expected=expected)
        tested = subprocess.run(["unzip", "-tqq", pkg, "data/huge.txt"], capture_output=True, text=True)
        self.assertEqual((tested.returncode, tested.stdout + tested.stderr), (0, ""))


if __name__ == "__main__":
    zf.main()
