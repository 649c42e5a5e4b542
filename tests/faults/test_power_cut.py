"""A simulated power cut before each flush of an add (power_cut.c): the disk
keeps only what was flushed, with the folder's names either as of its last
flush or as they were at the cut. From each such picture the next opening of
the package must leave it as it was before the add or complete, passing every
reader, with no side file. This checks the order of the add's flushes: the
undo record before the package is touched, the new bytes before any old one
is overwritten, the package before the record goes. Once a cut finds the add
complete, no later cut may undo it: with the folder's names as of its last
flush, a cut after the add's last flush of the package loses the record's
removal, and the next opening must keep the finished add.
"""
import os
import shutil
import subprocess
import sys

try:
    import zipfixtures as zf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import zipfixtures as zf

CUT = 77


class PowerCut(zf.PackageAssertions):

    def check_every_cut(self, entries, new_size, old_size=3000, zip64=False):
        """zip64: the package has 65,600 empty entries more (zipfile writes
        zip64 records) and a kept 8 MiB picture; the readers then extract
        only the entries the add changes, and it must keep its zip64 records."""
        work = self.scratch("power-")
        files = {f"data/file{i:03d}.txt": zf.text_bytes(zf.random.Random(i), 3000) for i in range(entries)}
        files["data/file001.txt"] = zf.text_bytes(zf.random.Random(1), old_size)
        if zip64:
            files = zf.with_zip64_bulk(files)
        new = {"data/file001.txt": zf.text_bytes(zf.random.Random(99), new_size), "new/extra.txt": b"extra" * 50}
        extract = list(new) if zip64 else ()
        root = os.path.join(work, "src")
        zf.write_tree(root, new)
        original = os.path.join(work, "data.pak")
        zf.make_pyzip(original, files, {zf.ZIP64_BULK_BLOB})
        before = zf.summary(original)
        after = zf.summary_of(dict(files, **new))
        cuts = 0
        outcomes = set()
        for names in ("synced", "current"):
            done_flushing = False
            finished_at = None  # the first cut that found the add complete
            for at in [str(n) for n in range(1, 50)] + ["end"]:
                if done_flushing and at != "end":
                    continue
                with self.subTest(names=names, at=at):
                    disk = os.path.join(work, f"disk-{names}-{at}")
                    picture = os.path.join(work, f"picture-{names}-{at}")
                    os.makedirs(disk)
                    os.makedirs(picture)
                    pkg = os.path.join(disk, "data.pak")
                    shutil.copyfile(original, pkg)
                    env = dict(os.environ, LD_PRELOAD=os.path.join(zf.build_dir(), "libpower_cut.so"),
                               POWERCUT_DIR=os.path.realpath(disk), POWERCUT_AT=str(at),
                               POWERCUT_OUT=picture, POWERCUT_NAMES=names)
                    done = subprocess.run([zf.zipadd_path(), pkg, root, "*.txt"], env=env, capture_output=True,
                                          text=True, errors="replace", timeout=120)
                    if done.returncode != CUT:
                        # Past the last flush: the add is complete; then cut at its end.
                        self.assertEqual(done.returncode, 0, zf.describe(done))
                        self.assertEqual(zf.summary(pkg), after)
                        done_flushing = True
                        continue
                    cuts += 1
                    # Power back: the next opening of the package.
                    pkg = os.path.join(picture, "data.pak")
                    zf.zipadd(pkg, root, "nothing-matches-this")
                    self.assertNoLeftovers(pkg)
                    self.assertIn(zf.summary(pkg), (before, after), f"cut before flush {at}")
                    outcome = "after" if zf.summary(pkg) == after else "before"
                    outcomes.add(outcome)
                    if outcome == "after" and finished_at is None:
                        finished_at = at
                    if finished_at is not None:
                        self.assertEqual(outcome, "after", f"a cut before flush {at} undid the add that a cut "
                                                           f"before flush {finished_at} found complete")
                    self.assertReadersPass(pkg, names=[n for n in extract if n in files or outcome == "after"],
                                           expected=dict(files, **new) if outcome == "after" else files)
                    if zip64:
                        self.assertZip64Records(zf.Package(pkg))
                        shutil.rmtree(disk)
                        shutil.rmtree(picture)
        self.assertGreater(cuts, 6, "the add made too few flushes to cut")
        self.assertEqual(outcomes, {"before", "after"}, "some cut should land on each side of the add")

    def test_append_in_place(self):
        self.check_every_cut(entries=300, new_size=20000)

    def test_rewrite(self):
        # The replaced entry is most of the package: the add writes it anew.
        self.check_every_cut(entries=3, new_size=2000, old_size=400000)

    def test_append_in_place_zip64(self):
        self.check_every_cut(entries=300, new_size=20000, zip64=True)

    def test_rewrite_zip64(self):
        # 40 MB of text (13 MB deflated) replaced by 2 KB: most of the package.
        self.check_every_cut(entries=3, new_size=2000, old_size=40_000_000, zip64=True)


if __name__ == "__main__":
    zf.main()
