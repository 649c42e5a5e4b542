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


class InstallOnTightDisk:
    """A game of two packages, one of 300 entries, and a script of three
    file lines into it and one into the other; judge() holds a run to what
    a player must be able to rely on, however full the disk was."""

    PACKAGES = {"gfx.pak": {f"data/file{i:03d}.txt": zf.text_bytes(zf.random.Random(i), 3000) for i in range(300)},
                "data.pak": {f"data/file{i:03d}.txt": zf.text_bytes(zf.random.Random(i), 2000) for i in range(20)}}
    # The file lines, each with the package it goes into and what it adds.
    LINES = [(b"gfx.pak", b"gfx\\*.jpg", {f"gfx/pic{i:02d}.jpg": zf.noise_bytes(zf.random.Random(100 + i), 4096)
                                          for i in range(60)}),
             (b"gfx.pak", b"text\\*.txt", {f"text/t{i}.txt": zf.text_bytes(zf.random.Random(200 + i), 20000)
                                           for i in range(8)}),
             (b"gfx.pak", b"data\\file001.txt", {"data/file001.txt": b"changed"}),
             (b"data.pak", b"data\\file002.txt", {"data/file002.txt": b"changed too"})]

    def make_game(self, game):
        """The game at game (a path), its packages as new; returns their bytes."""
        src = os.path.join(game, "Hun")
        for _, _, files in self.LINES:
            zf.write_tree(src, files)
        script, selected = [], None
        for package, line, _ in self.LINES:
            if package != selected:
                script.append(b"!" + package)
                selected = package
            script.append(line)
        with open(os.path.join(src, "inst.txt"), "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in script))
        originals = {}
        for name, files in self.PACKAGES.items():
            path = os.path.join(game, name)
            for left in [path] + zf.leftovers(path):
                if os.path.exists(left):
                    os.remove(left)
            zf.make_pyzip(path, files)
            originals[name] = tf.read_bytes(path)
        return originals

    def judge(self, game, done, originals):
        """Every reader opens every package and finds in it exactly what the
        log says was installed; a package none of whose lines went in is
        byte for byte as it was; the exit code and the end message agree
        with the log; and the run never blamed a crash for its own disk."""
        target = os.fsencode(game) + b"/"
        what = zf.describe(done)
        self.assertNotIn(b"the program was stopped or the power failed", done.stderr, what)
        self.assertLessEqual(done.stderr.count("Nincs elég hely".encode()), len(self.PACKAGES), what)
        log = tf.read_bytes(os.path.join(game, "Quillmarsh.log")) if done.returncode != 1 else b""
        entries = log.split(b"\r\n")
        went_in = {name: {} for name in self.PACKAGES}
        failed = 0
        for package, line, files in self.LINES:
            path = target + b"Hun\\" + line
            if tf.installed(path)[0] in entries:
                went_in[package.decode()].update(files)
            elif done.returncode != 1:
                self.assertIn(tf.failed(path)[0], entries, what)
                failed += 1
        for name, files in self.PACKAGES.items():
            path = os.path.join(game, name)
            with self.subTest(package=name):
                self.assertEqual(zf.leftovers(path), [], what)
                if done.returncode == 1:
                    # A run its log stopped: what went in is not logged; the package reads whole all the same.
                    self.assertReadersPass(path)
                    continue
                self.assertReadersPass(path, expected=dict(files, **went_in[name]))
                if not went_in[name]:
                    self.assertEqual(tf.read_bytes(path), originals[name], "a package nothing went into changed")
        if done.returncode == 1:
            return None
        self.assertEqual(done.returncode, 2 if failed else 0, what)
        notice = tf.failure_notice(failed, target + b"Quillmarsh.log")
        self.assertEqual(done.stderr.endswith(notice), failed > 0, what)
        return failed


class FullDisk(zf.PackageAssertions, InstallOnTightDisk):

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

    def test_install_swept_over_the_free_space(self):
        # From no room at all to enough, a step at a time: each run is judged
        # as it left the disk.
        program = zf.find_program("tarnwick")
        if not program:
            self.skipTest("tarnwick is not built")
        game = os.path.join(self.mount, "Game")
        outcomes = []
        for leave in (0, 8 << 10, 64 << 10, 160 << 10, 240 << 10, 320 << 10, 400 << 10, 480 << 10, 560 << 10,
                      640 << 10, 800 << 10, 3 << 20):
            with self.subTest(free=leave):
                originals = self.make_game(game)
                log = os.path.join(game, "Quillmarsh.log")
                if os.path.exists(log):
                    os.remove(log)
                filler = self.fill(leave)
                done = tf.run(["inst.txt", game + "/", "Hun\\"], timeout=120, program=program)
                os.remove(filler)
                outcomes.append(self.judge(game, done, originals))
        self.assertIn(0, outcomes, "the disk was never free enough")
        self.assertIn(len(self.LINES), outcomes, "the disk never refused every line")
        self.assertTrue(any(0 < n < len(self.LINES) for n in outcomes if n is not None), outcomes)

    def test_compaction_without_room_appends(self):
        # A package most of which an earlier install's replaced entry holds
        # dead would be written anew whole; with room only to append, it is
        # appended to.
        pkg = os.path.join(self.mount, "data.pak")
        src = os.path.join(self.mount, "src")
        files = {f"data/file{i:03d}.txt": zf.text_bytes(zf.random.Random(i), 3000) for i in range(20)}
        zf.make_pyzip(pkg, files)
        live = zf.noise_bytes(zf.random.Random(2), 600 << 10)
        zf.write_tree(src, {"big.bin": zf.noise_bytes(zf.random.Random(1), 1400 << 10), "live.bin": live})
        self.assertEqual(zf.zipadd(pkg, src, "*.bin").returncode, 0)
        zf.write_tree(src, {"big.bin": b"small now"})
        filler = self.fill(256 << 10)
        result = zf.zipadd(pkg, src, "big.bin")
        os.remove(filler)
        self.assertEqual(result.returncode, 0, zf.describe(result))
        self.assertNoLeftovers(pkg)
        self.assertReadersPass(pkg, expected=dict(files, **{"big.bin": b"small now", "live.bin": live}))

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


class DiskFilledMeanwhile(zf.PackageAssertions, InstallOnTightDisk):
    """Another program fills the disk while the run writes: the n-th write
    to a package or its journal says "no space left", and so does the next
    (a close is tried twice), for every n until a run meets none."""

    def test_each_write_failing_in_turn(self):
        program = zf.find_program("tarnwick")
        if not program:
            self.skipTest("tarnwick is not built")
        work = self.scratch("tarnwick-filled-")
        game = os.path.join(work, "Game")
        clean = False
        for n in range(1, 400):
            with self.subTest(write=n):
                originals = self.make_game(game)
                env = tf.injector_env(FAULTS=f"pwrite:{n},pwrite:{n + 1}", FAULT_PATH=".pak")
                done = tf.run(["inst.txt", game + "/", "Hun\\"], timeout=120, program=program, env=env)
                failed = self.judge(game, done, originals)
            if failed == 0:
                clean = True
                break
        self.assertTrue(clean, "every run met a failing write")


if __name__ == "__main__":
    zf.main()
