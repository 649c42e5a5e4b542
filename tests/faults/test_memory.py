"""The real program under valgrind: one install run that takes every path a
good and a bad pack takes (append, rewrite, wildcard, password, a replaced
entry, a missing package, a line that matches nothing, a line climbing out,
a package that is not a zip), with no invalid access and no leak. Skipped
where valgrind is not installed.
"""
import os
import shutil
import sys

try:
    import zipfixtures as zf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import zipfixtures as zf
import tarnwick_fixtures as tf  # noqa: E402

LEAKS = ["--leak-check=full", "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99"]


class UnderValgrind(zf.PackageAssertions):

    def test_install_run(self):
        if not shutil.which("valgrind"):
            self.skipTest("NOTICE: valgrind is not installed; memory check skipped")
        program = zf.find_program("tarnwick")
        if not program:
            self.skipTest("tarnwick is not built")
        work = self.scratch("valgrind-")
        game = os.path.join(work, "Game")
        files = {f"data/file{i:03d}.txt": zf.text_bytes(zf.random.Random(i), 3000) for i in range(50)}
        os.makedirs(game)
        zf.make_pyzip(os.path.join(game, "data.pak"), files)
        zf.make_pyzip(os.path.join(game, "small.pak"), {"big.txt": zf.text_bytes(zf.random.Random(5), 200000)})
        with open(os.path.join(game, "bad.pak"), "wb") as f:
            f.write(b"not a zip archive, but long enough to have held an end record")
        added = {"text/menu.txt": b"menu " * 300, "text/help.txt": b"help " * 200, "gfx/title.jpg": os.urandom(5000),
                 "data/file003.txt": b"replaced"}
        zf.write_tree(os.path.join(game, "Hun"), dict(added, **{
            "big.txt": b"small now",
            "inst.txt": b"\r\n".join([b"!data.pak", b"text\\*.*", b"gfx\\title.jpg", b"data\\file003.txt",
                                      b"text\\menu.txt<secret", b"nothing\\*.txt", b"..\\..\\escape.txt",
                                      b"!small.pak", b"big.txt", b"!missing.pak", b"a.txt",
                                      b"!bad.pak", b"text\\help.txt"]) + b"\r\n"}))
        log = os.path.join(work, "valgrind.log")
        done = tf.run(["inst.txt", game + "/", "Hun\\"], timeout=600, program=program,
                      prefix=["valgrind", "-q", f"--log-file={log}"] + LEAKS)
        with open(log, errors="replace") as f:
            report = f.read()
        self.assertEqual(report, "", "valgrind found errors")
        self.assertEqual(done.returncode, 2, done.stderr)  # the HIBA lines (99 would be valgrind's)
        self.assertReadersPass(os.path.join(game, "data.pak"), password="secret", expected=dict(files, **added))
        self.assertEqual(zf.summary(os.path.join(game, "small.pak"))["big.txt"][1], len(b"small now"))


if __name__ == "__main__":
    zf.main()
