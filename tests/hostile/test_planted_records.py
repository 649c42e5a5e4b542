"""A pack can ship a package of its own and name it in its script. Here its
keep and origin records, every check sum and hash valid, claim an original
of 1 GiB of zeros in a package of about 1.5 MB (tests/tools/plantclaim).
The uninstall's check, the uninstall and an install into it each run in
bounded memory, refuse the claim with its reason (the install takes the
package as it is for its original), never grow the package, and leave it
one its readers open. The programs are named by $TARNWICK and $PLANTCLAIM
or found in the build folder.
"""
import os
import random
import subprocess
import sys
import tempfile

try:
    import tarnwick_fixtures as tf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import tarnwick_fixtures as tf
import zipfixtures as zf  # noqa: E402
from own_texts import parts  # noqa: E402

CLAIM = 1 << 30
MOST_RSS = 256 << 20


def run_measured(args):
    """Runs the program headless on args; returns its exit code, standard
    output and error, and its own peak resident memory in bytes."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([tf.tarnwick_path(), *args], env=tf.headless_env(), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read(), err.read(), usage.ru_maxrss * 1024


class PlantedClaim(zf.PackageAssertions):

    def test_records_claiming_a_gigabyte(self):
        plant = os.environ.get("PLANTCLAIM") or tf.find_program("plantclaim")
        if not plant:
            self.skipTest("plantclaim is not built")
        work = self.scratch("planted-")
        game = os.path.join(work, "Game")
        hun = os.path.join(game, "Hun")
        pkg = os.path.join(game, "data.pak")
        rng = random.Random(3)
        files = {f"data/e{i:02d}.txt": zf.text_bytes(rng, 2000) for i in range(20)}
        os.makedirs(game)
        zf.make_pyzip(pkg, files)
        added = {"data/e03.txt": b"forditas", "data/new.txt": b"uj fajl"}
        zf.write_tree(hun, dict(added, **{
            "inst.txt": b"!data.pak\r\ndata\\e03.txt\r\n", "more.txt": b"!data.pak\r\ndata\\new.txt\r\n"}))
        target = os.fsencode(game) + b"/"
        done = tf.run([b"inst.txt", target, b"Hun\\"])
        self.assertEqual(done.returncode, 0, done.stderr)
        subprocess.run([plant, pkg, str(CLAIM)], check=True)
        with open(pkg, "rb") as f:
            planted = f.read()
        self.assertLess(len(planted), 2 << 20)
        expected = dict(files, **{"data/e03.txt": added["data/e03.txt"]})
        self.assertReadersPass(pkg, expected=expected)
        reason = parts("kGiveBackOverclaims")[0]

        def measured(args):
            code, out, err, rss = run_measured([*args, target, b"Hun\\"])
            self.assertLess(rss, MOST_RSS, f"{args}: peak memory {rss >> 20} MiB")
            return code, out, err

        with self.subTest("the uninstall's check"):
            code, out, err = measured([b"--check", b"--uninstall", b"inst.txt"])
            self.assertEqual(code, 2, err)
            self.assertIn(reason, out)
            with open(pkg, "rb") as f:
                self.assertEqual(f.read(), planted)
        with self.subTest("the uninstall"):
            code, out, err = measured([b"--uninstall", b"inst.txt"])
            self.assertEqual(code, 2, err)
            self.assertIn(reason, err)
            with open(os.path.join(game, "Quillmarsh.log"), "rb") as f:
                self.assertIn(b"HIBA: " + os.fsencode(pkg), f.read())
            with open(pkg, "rb") as f:
                self.assertEqual(f.read(), planted)
        with self.subTest("an install into it, then its uninstall"):
            code, out, err = measured([b"more.txt"])
            self.assertEqual(code, 0, err)
            self.assertLess(os.path.getsize(pkg), len(planted) + (64 << 10))
            self.assertReadersPass(pkg, expected=dict(expected, **{"data/new.txt": added["data/new.txt"]}))
            # The package as it was is its original now.
            code, out, err = measured([b"--uninstall", b"more.txt"])
            self.assertEqual(code, 0, err)
            with open(pkg, "rb") as f:
                self.assertEqual(f.read(), planted)


if __name__ == "__main__":
    zf.main()
