"""Fault injection at the I/O edge: each write, flush, truncate and rename of an
add fails in turn, and the package must come out byte-identical to before (at
the latest after its next opening), or, where the fault hit after the add was
durable, hold the new entry and pass every reader.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "packages"))
import zipfixtures as zf  # noqa: E402

# Up to this many calls of each kind are failed, one per run.
CALLS = {"pwrite": 8, "fdatasync": 3, "fsync": 2, "ftruncate": 2, "rename": 1, "copy_file_range": 2}
# Then a write fails and so does the truncate that would undo it: the undo
# record stays behind for the next opening.
PAIRS = ["pwrite:2,ftruncate:1", "fdatasync:2,ftruncate:1", "pwrite:2,fdatasync:2"]


def fault_list():
    return [f"{call}:{n}" for call, count in CALLS.items() for n in range(1, count + 1)] + PAIRS


def run_with_fault(archive, root, spec, faults):
    env = dict(os.environ, LD_PRELOAD=os.path.join(zf.build_dir(), "libfault_inject.so"),
               FAULTS=faults, FAULT_ERRNO="28")
    return subprocess.run([zf.zipadd_path(), archive, root, spec], env=env, capture_output=True,
                          text=True, errors="replace", timeout=120)


class FaultsAtTheIoEdge(zf.PackageAssertions):

    def make_package(self, work, entries):
        files = {f"data/file{i:03d}.txt": zf.text_bytes(zf.random.Random(i), 3000) for i in range(entries)}
        pkg = os.path.join(work, "data.pak")
        zf.make_pyzip(pkg, files)
        return pkg, files

    def check_every_fault(self, entries, new_size):
        """Runs the same add once per (call, n) fault on a fresh copy of one package."""
        work = self.scratch("faults-")
        pkg, files = self.make_package(work, entries)
        root = os.path.join(work, "src")
        new = {"data/file001.txt": zf.text_bytes(zf.random.Random(99), new_size), "new/extra.txt": b"extra" * 50}
        zf.write_tree(root, new)
        original = open(pkg, "rb").read()
        after = dict(files, **new)
        failed = 0
        for i, faults in enumerate(fault_list()):
            with self.subTest(faults=faults):
                target = os.path.join(work, f"case{i}.pak")
                shutil.copyfile(pkg, target)
                result = run_with_fault(target, root, "*.txt", faults)
                # The next opening by the component finishes what the fault left.
                zf.zipadd(target, root, "nothing-matches-this")
                self.assertEqual(zf.leftovers(target), [], zf.describe(result))
                if result.returncode == 0:
                    self.assertReadersPass(target)
                    self.assertEqual(zf.summary(target), zf.summary_of(after))
                else:
                    failed += 1
                    self.assertTrue(zf.messages(result), zf.describe(result))
                    self.assertEqual(open(target, "rb").read(), original,
                                     f"package changed after a failed add: {zf.describe(result)}")
        self.assertGreater(failed, 3, "the faults never hit the add")

    def test_append_in_place(self):
        # A big package and a small add: the add appends behind the undo record.
        self.check_every_fault(entries=300, new_size=20000)

    def test_rewrite(self):
        # A small package whose replaced entry is most of it: the add rewrites it.
        self.check_every_fault(entries=3, new_size=400000)


if __name__ == "__main__":
    zf.main()
