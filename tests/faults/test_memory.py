"""The real program under valgrind: one install run that takes every path a
good and a bad pack takes (append, rewrite, wildcard, password, a replaced
entry, a missing package, a line that matches nothing, a line climbing out,
a package that is not a zip), with no invalid access and no leak. Skipped
where valgrind is not installed.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "packages"))
import zipfixtures as zf  # noqa: E402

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
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        log = os.path.join(work, "valgrind.log")
        done = subprocess.run(["valgrind", "-q", f"--log-file={log}"] + LEAKS + [program, "inst.txt", game + "/", "Hun\\"],
                              env=env, capture_output=True, timeout=600)
        with open(log, errors="replace") as f:
            report = f.read()
        self.assertEqual(report, "", "valgrind found errors")
        self.assertEqual(done.returncode, 2, done.stderr)  # the HIBA lines (99 would be valgrind's)
        self.assertReadersPass(os.path.join(game, "data.pak"), password="secret", expected=dict(files, **added))
        self.assertEqual(zf.summary(os.path.join(game, "small.pak"))["big.txt"][1], len(b"small now"))


if __name__ == "__main__":
    zf.main()
