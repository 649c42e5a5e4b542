"""Adds to packages written by other zip programs, read back by independent readers.

Each package comes from a different writer (Info-ZIP zip to a file and to a
pipe, 7-Zip, Python's zipfile with data descriptors), so the engine meets the
record layouts real game packages have: stored and deflated entries, data
descriptors, extra fields, entry and archive comments.
"""
import os
import random
import subprocess
import sys

try:
    import zipfixtures as zf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import zipfixtures as zf

_rng = random.Random(2009)
ORIGINAL = {
    "data/readme.txt": zf.text_bytes(_rng, 120_000),
    "data/Menu/Title.TXT": zf.text_bytes(_rng, 30_000),
    "data/pic.jpg": zf.noise_bytes(_rng, 40_000),
    "keep/notes.txt": zf.text_bytes(_rng, 8_000),
    "keep/raw.dat": zf.noise_bytes(_rng, 25_000),
    "keep/empty.txt": b"",
}
STORED = {"data/pic.jpg", "keep/raw.dat"}
COMMENTS = {"data/readme.txt": "Read me first", "keep/raw.dat": "raw sound bank"}
ARCHIVE_COMMENT = b"Quillmarsh package 1.0"

# The translated files; spec 1 picks the .txt files below data (one of them
# replaces data/Menu/Title.TXT under other letter case), spec 2 the picture
# whatever its case, spec 3 an encrypted file through a ? wildcard.
SOURCE = {
    "data/menu/title.txt": zf.text_bytes(_rng, 33_000),
    "data/new/a.txt": zf.text_bytes(_rng, 70_000),
    "data/new/deep/b.txt": zf.text_bytes(_rng, 5_000),
    "data/new/photo.JPG": zf.noise_bytes(_rng, 60_000),
    "data/new/.hidden.txt": b"hidden files are not added\n",
    "secret/secret.txt": zf.text_bytes(_rng, 12_000),
    "other/skip.txt": b"matches no spec\n",
}
SPECS = ["data\\*.txt", "data/new/*.jpg", "secret\\s?cret.txt<Pa55word"]
PASSWORD = "Pa55word"
ADDED = ["data/menu/title.txt", "data/new/a.txt", "data/new/deep/b.txt", "data/new/photo.JPG",
         "secret/secret.txt"]
UNTOUCHED = [n for n in ORIGINAL if n != "data/Menu/Title.TXT"]
# Replaced entries keep the package's spelling of their names.
SPELLED = {"data/menu/title.txt": "data/Menu/Title.TXT"}


def writers():
    """(label, maker) for each writer; maker(path) writes the original package."""
    py_comments = {n: c.encode() for n, c in COMMENTS.items()}
    return [
        ("infozip", lambda p: zf.make_infozip(p, ORIGINAL, STORED, COMMENTS, ARCHIVE_COMMENT)),
        ("infozip-pipe", lambda p: zf.make_infozip(p, ORIGINAL, STORED, stream=True)),
        ("7zip", lambda p: zf.make_7zip(p, ORIGINAL, STORED)),
        ("python", lambda p: zf.make_pyzip(p, ORIGINAL, STORED, py_comments, ARCHIVE_COMMENT)),
    ]


class AddTest(zf.PackageAssertions):
    @classmethod
    def setUpClass(cls):
        cls.zipadd = zf.zipadd_path()
        cls.work = zf.work_dir("adds-")
        cls.addClassCleanup(zf.remove_work, cls.work)
        cls.root = os.path.join(cls.work, "source")
        zf.write_tree(cls.root, SOURCE)

    def test_adds_to_each_writers_package(self):
        # The replacing file takes the name as the package spells it.
        expected = {n: d for n, d in ORIGINAL.items() if n in UNTOUCHED}
        expected.update({SPELLED.get(n, n): SOURCE[n] for n in ADDED})
        for label, make in writers():
            with self.subTest(writer=label):
                pkg = os.path.join(self.work, f"{label}.zip")
                make(pkg)
                before = zf.Package(pkg, hold=True)
                inode = os.stat(pkg).st_ino

                result = zf.zipadd(pkg, self.root, *SPECS)
                self.assertEqual(result.returncode, 0, zf.describe(result))
                self.assertNoLeftovers(pkg)

                self.assertReadersPass(pkg, PASSWORD, expected=expected)
                self.assertContents(pkg, expected, PASSWORD)
                after = zf.Package(pkg)
                # Appended in place: same file, old entries where they were,
                # but for one: when the entry whose record came first is
                # replaced, a small kept entry is copied to the front.
                self.assertEqual(os.stat(pkg).st_ino, inode, "package was rewritten, not appended to")
                self.assertUntouched(before, after, UNTOUCHED, moved=True)
                old, new = before.by_name(), after.by_name()
                moved = [n for n in UNTOUCHED if old[n].offset != new[n].offset]
                self.assertLessEqual(len(moved), 1, moved)
                front = min(e.offset for e in before.entries)
                replaced_first = min(before.entries, key=lambda e: e.offset).name not in UNTOUCHED
                self.assertEqual([new[n].offset for n in moved], [front] if replaced_first else [])

                entries = {e.name.lower(): e for e in after.entries}
                self.assertEqual(entries["data/new/photo.jpg"].method, 0, ".JPG is stored")
                self.assertEqual(entries["data/new/a.txt"].method, 8, "text is deflated")
                self.assertLess(entries["data/new/a.txt"].csize, len(SOURCE["data/new/a.txt"]) // 2)
                self.assertTrue(entries["secret/secret.txt"].flags & 1, "secret.txt is encrypted")
                self.assertFalse(entries["data/new/a.txt"].flags & 1, "only the <password line is encrypted")
                shown = subprocess.run(["unzip", "-P", PASSWORD, "-p", pkg, "secret/secret.txt"],
                                       capture_output=True)
                self.assertEqual(shown.stdout, SOURCE["secret/secret.txt"], shown.stderr)

    def test_engine_output_survives_the_next_add(self):
        # The second add must keep the records the first one wrote, byte for byte.
        pkg = os.path.join(self.work, "twice.zip")
        zf.make_pyzip(pkg, ORIGINAL, STORED, descriptors=False)
        self.assertEqual(zf.zipadd(pkg, self.root, SPECS[0]).returncode, 0)
        first = zf.Package(pkg, hold=True)
        again = os.path.join(self.work, "again")
        zf.write_tree(again, {"data/new/A.TXT": b"second version\n", "extra.txt": b"x" * 5000})
        result = zf.zipadd(pkg, again, "*.txt")
        self.assertEqual(result.returncode, 0, zf.describe(result))
        keep = [e.name for e in first.entries if e.name.lower() != "data/new/a.txt"]
        self.assertUntouched(first, zf.Package(pkg), keep)
        expected = {n: d for n, d in ORIGINAL.items() if n in UNTOUCHED}
        expected.update({SPELLED.get(n, n): SOURCE[n] for n in ADDED[:3]})
        expected.update({"data/new/a.txt": b"second version\n", "extra.txt": b"x" * 5000})
        self.assertReadersPass(pkg, expected=expected)
        self.assertContents(pkg, expected)

    def test_a_reinstall_writes_nothing(self):
        """The same files again leave their entries as they are: not a byte
        is written, and the add still counts them. A file that changed (its
        bytes, even at the same size and date) is replaced, alone."""
        pkg = os.path.join(self.work, "reinstall.zip")
        zf.make_7zip(pkg, ORIGINAL, STORED)
        specs = SPECS[:2]
        self.assertEqual(zf.zipadd(pkg, self.root, *specs).returncode, 0)
        first = zf.Package(pkg, hold=True)
        digest, stamp = zf.file_digest(pkg), os.stat(pkg).st_mtime_ns
        again = zf.zipadd(pkg, self.root, *specs)
        self.assertEqual(again.returncode, 0, zf.describe(again))
        self.assertEqual((zf.file_digest(pkg), os.stat(pkg).st_mtime_ns), (digest, stamp), "the package was written")
        self.assertNoLeftovers(pkg)

        changed = os.path.join(self.work, "changed")
        zf.write_tree(changed, {n: SOURCE[n] for n in ADDED[:4]})
        edited = bytearray(SOURCE["data/new/a.txt"])
        edited[100] ^= 1  # same size; the date set back below
        zf.write_tree(changed, {"data/new/a.txt": bytes(edited)})
        for name in ADDED[:4]:
            st = os.stat(os.path.join(self.root, name))
            os.utime(os.path.join(changed, name), ns=(st.st_atime_ns, st.st_mtime_ns))
        os.chmod(os.path.join(changed, "data/new/a.txt"), os.stat(os.path.join(self.root, "data/new/a.txt")).st_mode)
        result = zf.zipadd(pkg, changed, *specs)
        self.assertEqual(result.returncode, 0, zf.describe(result))
        keep = [e.name for e in first.entries if e.name != "data/new/a.txt"]
        self.assertUntouched(first, zf.Package(pkg), keep)
        expected = {n: d for n, d in ORIGINAL.items() if n in UNTOUCHED}
        expected.update({SPELLED.get(n, n): SOURCE[n] for n in ADDED[:4]})
        expected["data/new/a.txt"] = bytes(edited)
        self.assertReadersPass(pkg, expected=expected)
        self.assertContents(pkg, expected)

    def test_a_large_directory_is_no_reason_to_rewrite(self):
        """Empty entries with long names: the directory is most of the
        package. An add appends all the same; only replaced data counts."""
        pkg = os.path.join(self.work, "many.zip")
        names = {f"folder/{i:05d}-{'n' * 60}.txt": b"" for i in range(3000)}
        zf.make_pyzip(pkg, names)
        inode = os.stat(pkg).st_ino
        result = zf.zipadd(pkg, self.root, "data\\new\\deep\\*.txt")
        self.assertEqual(result.returncode, 0, zf.describe(result))
        self.assertEqual(os.stat(pkg).st_ino, inode, "the package was written anew")
        expected = dict(names, **{"data/new/deep/b.txt": SOURCE["data/new/deep/b.txt"]})
        self.assertEqual(zf.summary(pkg), zf.summary_of(expected))

    def test_spec_outside_the_root_is_refused(self):
        pkg = os.path.join(self.work, "outside.zip")
        zf.make_pyzip(pkg, ORIGINAL, STORED, descriptors=False)
        digest = zf.file_digest(pkg)
        # Files that exist, so a spec that slipped through would add something.
        zf.write_tree(self.work, {"escape.txt": b"outside the root\n"})
        nested = os.path.join(self.root, "data")
        cases = [
            (self.root, "../escape.txt"),
            (self.root, "..\\escape.txt"),
            (nested, "new/../../../escape.txt"),
            (self.root, os.path.join(self.work, "escape.txt")),
            (self.root, "C:\\escape.txt"),
            (self.root, "c:escape.txt"),
        ]
        for root, spec in cases:
            with self.subTest(spec=spec):
                self.assertRefused(zf.zipadd(pkg, root, spec), pkg, digest)

    def test_spec_matching_nothing_writes_nothing(self):
        pkg = os.path.join(self.work, "nothing.zip")
        zf.make_pyzip(pkg, ORIGINAL, STORED)
        digest = zf.file_digest(pkg)
        result = zf.zipadd(pkg, self.root, "data\\*.none")
        self.assertEqual(result.returncode, 2, zf.describe(result))
        self.assertEqual(zf.file_digest(pkg), digest)
        self.assertNoLeftovers(pkg)

    def test_package_behind_a_symbolic_link_stays_behind_it(self):
        # The replaced entry is most of the package, so the add rewrites it:
        # the new package must replace the file the link points to, not the link.
        real = os.path.join(self.work, "store", "linked.zip")
        os.makedirs(os.path.dirname(real), exist_ok=True)
        zf.make_pyzip(real, {"data/menu/title.txt": zf.text_bytes(random.Random(5), 400_000)})
        os.chmod(real, 0o640)
        link = os.path.join(self.work, "linked.zip")
        os.symlink(real, link)
        result = zf.zipadd(link, self.root, "data\\menu\\title.txt")
        self.assertEqual(result.returncode, 0, zf.describe(result))
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.stat(real).st_mode & 0o777, 0o640)
        self.assertEqual(zf.summary(real), zf.summary_of({"data/menu/title.txt": SOURCE["data/menu/title.txt"]}))
        self.assertReadersPass(real, expected={"data/menu/title.txt": SOURCE["data/menu/title.txt"]})
        self.assertNoLeftovers(real)

    def test_encrypted_file_that_deflate_would_grow(self):
        # Several blocks of noise are deflated first, then written again stored:
        # the encryption header must be written anew with them.
        root = os.path.join(self.work, "noise-src")
        noise = zf.noise_bytes(random.Random(9), 3_500_000)
        zf.write_tree(root, {"sound/bank.dat": noise})
        pkg = os.path.join(self.work, "noise.zip")
        zf.make_pyzip(pkg, {"keep.txt": b"kept"})
        result = zf.zipadd(pkg, root, "sound\\bank.dat<Pa55word")
        self.assertEqual(result.returncode, 0, zf.describe(result))
        expected = {"keep.txt": b"kept", "sound/bank.dat": noise}
        self.assertReadersPass(pkg, password="Pa55word", expected=expected)
        self.assertContents(pkg, expected, password="Pa55word")


if __name__ == "__main__":
    zf.main()
