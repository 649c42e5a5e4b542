"""Adds to packages that other tools wrote, kept in testdata/ as they came out.

Generating a fixture hides what it is; these are the bytes other tools write
(see testdata/README.md). Each gets a replacement and a new entry through the
zipadd driver, and every reader then sees exactly what it should.
"""
import os
import shutil
import sys
import zipfile

try:
    import zipfixtures as zf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import zipfixtures as zf

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata")


class GoldenPackages(zf.PackageAssertions):

    def add_to(self, name, files, *specs):
        work = self.scratch("golden-")
        pkg = os.path.join(work, name)
        shutil.copyfile(os.path.join(DATA, name), pkg)
        with zipfile.ZipFile(pkg) as z:
            before = {i.filename: z.read(i) for i in z.infolist()}
        src = os.path.join(work, "src")
        zf.write_tree(src, files)
        result = zf.zipadd(pkg, src, *specs)
        self.assertEqual(result.returncode, 0, zf.describe(result))
        self.assertNoLeftovers(pkg)
        return pkg, before

    def test_adds_to_other_tools_packages(self):
        new = {"readme.txt": b"translated readme\n", "new.txt": b"a new file\n" * 40}
        for name in ("infozip.zip", "7zip.zip"):
            with self.subTest(name):
                pkg, before = self.add_to(name, new, "readme.txt", "new.txt")
                expected = dict(before)
                expected.update(new)  # readme.txt replaced where the package had it
                self.assertReadersPass(pkg, expected=expected)

    def test_names_a_windows_tool_wrote(self):
        # Matched across \ and /, and kept as the package spells them. (Info-ZIP
        # warns about such names, before an add as after it: zipfile judges.)
        pkg, before = self.add_to("python-backslash-names.zip",
                                  {"text/menu.txt": b"new menu\r\n", "readme.txt": b"new readme\r\n"},
                                  "text\\menu.txt", "readme.txt")
        with zipfile.ZipFile(pkg) as z:
            self.assertEqual(z.namelist(), ["text\\", "text\\menu.txt", "README.TXT"])
            self.assertEqual(z.read("text\\menu.txt"), b"new menu\r\n")
            self.assertEqual(z.read("README.TXT"), b"new readme\r\n")
            self.assertEqual(z.comment, b"made on Windows")


if __name__ == "__main__":
    zf.main()
