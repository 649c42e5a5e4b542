"""Fault injection at the I/O edge: each write, flush, truncate, rename, lock and
close of an add fails in turn, with no space left, an I/O error and access
denied, and the package must come out byte-identical to before (at the latest
after its next opening), or, where the fault hit after the add was durable,
hold the new entry and pass every reader. The same faults hit the real
tarnwick program, which must log the line as HIBA and go on; and the log's
own writes fail, which must stop the run with its message.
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
from tarnwick_fixtures import FOOTER, TITLE  # noqa: E402

# Up to this many calls of each kind are failed, one per run.
CALLS = {"pwrite": 8, "fdatasync": 3, "fsync": 2, "ftruncate": 2, "rename": 1, "copy_file_range": 2, "flock": 4}
# No space left, an I/O error, access denied.
ERRNOS = (28, 5, 13)
# Then a write fails and so does the truncate that would undo it: the
# journal stays behind for the next opening.
PAIRS = ["pwrite:2,ftruncate:1", "fdatasync:2,ftruncate:1", "pwrite:2,fdatasync:2"]


def fault_list():
    return [f"{call}:{n}" for call, count in CALLS.items() for n in range(1, count + 1)] + PAIRS


def fault_env(faults, errno, path=None):
    return zf.injector_env(FAULTS=faults, FAULT_ERRNO=errno, **({"FAULT_PATH": path} if path else {}))


def run_with_fault(archive, root, spec, faults, errno):
    return zf.zipadd(archive, root, spec, env=fault_env(faults, errno))


class FaultChecks(zf.PackageAssertions):

    def assertOriginalOrComplete(self, target, original, after, why, names=()):
        """After a reported failure the package is as before, or, when the
        fault hit only the re-reading after a durable add, complete (names:
        the entries the readers extract; all by default)."""
        with open(target, "rb") as f:
            changed = f.read() != original
        if changed:
            self.assertReadersPass(target, names=names, expected=after)
            self.assertEqual(zf.summary(target), zf.summary_of(after), f"package changed after a failed add: {why}")


class FaultsAtTheIoEdge(FaultChecks):

    def make_package(self, work, entries, old_size=3000, zip64=False):
        """A package of `entries` text files; zip64: with zf.with_zip64_bulk's entries."""
        files = {f"data/file{i:03d}.txt": zf.text_bytes(zf.random.Random(i), 3000) for i in range(entries)}
        files["data/file001.txt"] = zf.text_bytes(zf.random.Random(1), old_size)
        if zip64:
            files = zf.with_zip64_bulk(files)
        pkg = os.path.join(work, "data.pak")
        zf.make_pyzip(pkg, files, {zf.ZIP64_BULK_BLOB})
        return pkg, files

    def check_every_fault(self, entries, new_size, old_size=3000, zip64=False):
        """Runs the same add once per (call, n) fault on a fresh copy of one
        package. On a zip64 package only with no space left (the errno
        changes the message, not the add's way), and the readers extract
        only the new entries."""
        work = self.scratch("faults-")
        pkg, files = self.make_package(work, entries, old_size, zip64)
        root = os.path.join(work, "src")
        new = {"data/file001.txt": zf.text_bytes(zf.random.Random(99), new_size), "new/extra.txt": b"extra" * 50}
        zf.write_tree(root, new)
        original = open(pkg, "rb").read()
        after = dict(files, **new)
        names = list(new) if zip64 else ()
        failed = 0
        cases = [(faults, errno) for faults in fault_list() for errno in (ERRNOS[:1] if zip64 else ERRNOS)]
        for i, (faults, errno) in enumerate(cases):
            with self.subTest(faults=faults, errno=errno):
                target = os.path.join(work, f"case{i}.pak")
                shutil.copyfile(pkg, target)
                result = run_with_fault(target, root, "*.txt", faults, errno)
                # The next opening by the component finishes what the fault left.
                zf.zipadd(target, root, "nothing-matches-this")
                self.assertEqual(zf.leftovers(target), [], zf.describe(result))
                if result.returncode == 0:
                    self.assertReadersPass(target, names=names, expected=after)
                    self.assertEqual(zf.summary(target), zf.summary_of(after))
                else:
                    failed += 1
                    self.assertTrue(zf.messages(result), zf.describe(result))
                    self.assertOriginalOrComplete(target, original, after, zf.describe(result), names)
                if zip64:
                    self.assertZip64Records(zf.Package(target))
                    os.remove(target)
        self.assertGreater(failed, 3, "the faults never hit the add")

    def test_append_in_place(self):
        # A big package and a small add: the add appends behind the journal.
        self.check_every_fault(entries=300, new_size=20000)

    def test_rewrite(self):
        # A small package whose replaced entry is most of it: the add rewrites it.
        self.check_every_fault(entries=3, new_size=2000, old_size=400000)

    def test_append_in_place_zip64(self):
        self.check_every_fault(entries=300, new_size=20000, zip64=True)

    def test_rewrite_zip64(self):
        # 40 MB of text (13 MB deflated) replaced by 2 KB: most of the package.
        self.check_every_fault(entries=3, new_size=2000, old_size=40_000_000, zip64=True)


# ------------------------------------------------------ the real program

class FaultsThroughTheInstaller(FaultChecks):
    """tarnwick with the faults aimed at one package (FAULT_PATH): the failed
    line is reported and logged as HIBA, the run goes on to the next package,
    and the package is as before (or holds the add, when the fault came after
    it was durable). Then faults aimed at the log: the run stops there with the
    I/O error's message and exit code 1, and the log has no footer."""

    def game(self):
        work = self.scratch("faults-run-")
        game = os.path.join(work, "Game")
        files = {f"data/file{i:03d}.txt": zf.text_bytes(zf.random.Random(i), 3000) for i in range(300)}
        os.makedirs(os.path.join(game, "Hun"))
        zf.make_pyzip(os.path.join(game, "data.pak"), files)
        zf.make_pyzip(os.path.join(game, "other.pak"), {"readme.txt": b"r"})
        zf.write_tree(os.path.join(game, "Hun"), {"new/a.txt": b"new a" * 400, "new/b.txt": b"new b" * 900,
                                                   "extra.txt": b"extra"})
        with open(os.path.join(game, "Hun", "inst.txt"), "wb") as f:
            f.write(b"!data.pak\r\nnew\\*.txt\r\n!other.pak\r\nextra.txt\r\n")
        return game, files

    def run_tarnwick(self, game, env):
        program = zf.find_program("tarnwick")
        if not program:
            self.skipTest("tarnwick is not built")
        return tf.run([b"inst.txt", os.fsencode(game) + b"/", b"Hun\\"], env=env, program=program)

    def test_package_faults_are_logged_and_the_run_goes_on(self):
        game, files = self.game()
        pkg = os.path.join(game, "data.pak")
        original = open(pkg, "rb").read()
        line = os.fsencode(game) + b"/Hun\\new\\*.txt"
        failed = 0
        for faults in fault_list():
            for errno in ERRNOS:
                with self.subTest(faults=faults, errno=errno):
                    with open(pkg, "wb") as f:
                        f.write(original)
                    zf.make_pyzip(os.path.join(game, "other.pak"), {"readme.txt": b"r"})
                    done = self.run_tarnwick(game, fault_env(faults, errno, path="data.pak"))
                    zf.zipadd(pkg, os.path.join(game, "Hun"), "nothing-matches-this")  # the next opening
                    with open(os.path.join(game, "Quillmarsh.log"), "rb") as f:
                        log = f.read()
                    self.assertIn(FOOTER, log, "the run did not reach its end")
                    self.assertIn("extra.txt", zf.summary(os.path.join(game, "other.pak")), "the run stopped")
                    self.assertEqual(zf.leftovers(pkg), [])
                    after = dict(files, **{"new/a.txt": b"new a" * 400, "new/b.txt": b"new b" * 900})
                    if b"HIBA: " + line in log:
                        failed += 1
                        self.assertEqual(done.returncode, 2)
                        self.assertIn(TITLE, done.stderr, "no message")
                        self.assertOriginalOrComplete(pkg, original, after, done.stderr)
                    else:
                        self.assertEqual(done.returncode, 0, done.stderr)
                        self.assertReadersPass(pkg, expected=after)
                        self.assertEqual(len(zf.summary(pkg)), len(files) + 2)
        self.assertGreater(failed, 20, "the faults never hit the add")

    def test_log_faults_stop_the_run(self):
        messages = {28: b"I/O error 112.", 5: b"I/O error 1117.", 13: b"File access denied."}
        # Taking the log (its lock, its emptying), then the header, the
        # package entry, the file entry, the package entry, the file entry,
        # the footer: six writes, then the close.
        faults = ["flock:1", "ftruncate:1"] + [f"pwrite:{n}" for n in range(1, 7)] + ["close:1"]
        for fault in faults:
            for errno, message in messages.items():
                with self.subTest(fault=fault, errno=errno):
                    game, _ = self.game()
                    with open(os.path.join(game, "Quillmarsh.log"), "wb") as f:
                        f.write(b"an earlier run's log\r\n")  # to be emptied
                    done = self.run_tarnwick(game, fault_env(fault, errno, path="Quillmarsh.log"))
                    self.assertEqual(done.returncode, 1, done.stderr)
                    # The box's text, then the log named as the file that failed.
                    box, hint = done.stderr.split(b"\n")[:2]
                    self.assertEqual((box, done.stderr.count(b"\n")), (TITLE + message, 2), done.stderr)
                    self.assertTrue(hint.startswith(TITLE + os.fsencode(game) + b"/Quillmarsh.log: "), hint)
                    with open(os.path.join(game, "Quillmarsh.log"), "rb") as f:
                        log = f.read()
                    if fault != "close:1":
                        self.assertNotIn(FOOTER, log)
                    added = "extra.txt" in zf.summary(os.path.join(game, "other.pak"))
                    # The run stops at the failed write: the second add runs
                    # only when the failed write came after it.
                    self.assertEqual(added, fault in ("pwrite:5", "pwrite:6", "close:1"), fault)


if __name__ == "__main__":
    zf.main()
