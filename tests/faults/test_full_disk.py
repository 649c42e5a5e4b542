"""A full disk for real: a small tmpfs of our own holds the game folder. The
disk is filled up to a chosen amount of free space, then a file is added; the
add either fits and passes every reader, or fails with a message and leaves
the package byte for byte as it was, with no side file. Freeing the space
then lets the same add through. Mounting needs root (or CAP_SYS_ADMIN): where
it is not allowed, the tests skip and say so.
"""
import errno
import os
import subprocess
import sys
import tempfile

try:
    import zipfixtures as zf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import zipfixtures as zf
import tarnwick_fixtures as tf  # noqa: E402
from own_texts import text_bytes  # noqa: E402

DISK = 6 << 20
PAGE = 4096


class FullDisk(zf.PackageAssertions):

    def setUp(self):
        self.mount = tempfile.mkdtemp(prefix="tarnwick-disk-")
        self.addCleanup(os.rmdir, self.mount)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={DISK}", "tmpfs", self.mount],
                              capture_output=True, text=True)
        if done.returncode != 0:
            self.skipTest(f"NOTICE: cannot mount a small tmpfs here ({done.stderr.strip()}); full-disk test skipped")
        self.addCleanup(subprocess.run, ["umount", "-l", self.mount], check=False)

    def fill(self, leave):
        """Fills the disk, then frees about `leave` bytes."""
        filler = os.path.join(self.mount, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        block = b"\xff" * (64 << 10)
        try:
            while os.write(fd, block) > 0:
                pass
        except OSError as e:
            self.assertEqual(e.errno, errno.ENOSPC)
        finally:
            os.close(fd)
        size = os.path.getsize(filler)
        os.truncate(filler, max(0, size - leave))
        return filler

    def test_adds_on_a_full_disk(self):
        game = os.path.join(self.mount, "Game")
        src = os.path.join(game, "Hun")
        files = {f"data/file{i:03d}.txt": zf.text_bytes(zf.random.Random(i), 3000) for i in range(300)}
        new = {"gfx/new.jpg": zf.noise_bytes(zf.random.Random(7), 700 << 10), "data/file001.txt": b"changed"}
        zf.write_tree(src, new)
        pkg = os.path.join(game, "data.pak")
        tried = added = 0
        for leave in (0, PAGE, 16 << 10, 128 << 10, 512 << 10, 800 << 10, 2 << 20):
            with self.subTest(free=leave):
                zf.make_pyzip(pkg, files)
                original = zf.file_digest(pkg)
                filler = self.fill(leave)
                result = zf.zipadd(pkg, src, "*.*")
                tried += 1
                os.remove(filler)
                zf.zipadd(pkg, src, "nothing-matches-this")  # the next opening finishes what was left
                self.assertNoLeftovers(pkg)
                if result.returncode == 0:
                    added += 1
                    self.assertReadersPass(pkg, expected=dict(files, **new))
                    self.assertEqual(zf.summary(pkg), zf.summary_of(dict(files, **new)))
                else:
                    self.assertTrue(zf.messages(result), zf.describe(result))
                    self.assertEqual(zf.file_digest(pkg), original, "package changed on a full disk")
                    # With the space back, the same add goes through.
                    self.assertEqual(zf.zipadd(pkg, src, "*.*").returncode, 0)
                    self.assertReadersPass(pkg, expected=dict(files, **new))
        self.assertGreater(tried - added, 2, "the disk was never too full")
        self.assertGreater(added, 0, "the disk was never free enough")

    def test_installer_log_on_a_full_disk(self):
        # The log shares the full disk: the run stops with the disk-full message.
        game = os.path.join(self.mount, "Game")
        zf.write_tree(os.path.join(game, "Hun"), {"a.txt": b"a" * 100, "inst.txt": b"!data.pak\r\na.txt\r\n"})
        zf.make_pyzip(os.path.join(game, "data.pak"), {"readme.txt": b"r"})
        program = zf.find_program("tarnwick")
        if not program:
            self.skipTest("tarnwick is not built")
        self.fill(0)
        done = tf.run(["inst.txt", game + "/", "Hun\\"], timeout=60, program=program)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stderr, tf.TITLE + b"I/O error 112.\n" + tf.TITLE + game.encode() +
                         b"/Quillmarsh.log: " + text_bytes("kStopDiskFull") + b"\n")


if __name__ == "__main__":
    zf.main()
