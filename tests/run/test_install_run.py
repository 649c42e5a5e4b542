"""The real tarnwick program run on real folders.

Each test builds a game folder in a scratch directory, runs the program
headless and checks the exit code, the messages on standard error, the
bytes of Quillmarsh.log and the packages, which are read back with Python's
zipfile and Info-ZIP's unzip. The program is named by $TARNWICK.
"""

import os
import pty
import re
import shutil
import subprocess
import sys
import termios
import unittest
import zipfile

try:
    import tarnwick_fixtures as tf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import tarnwick_fixtures as tf
import zipfixtures as zf  # noqa: E402
from test_check_run import CheckReport  # noqa: E402
import own_texts  # noqa: E402
from own_texts import text, text_bytes  # noqa: E402
from tarnwick_fixtures import (TITLE, GameFolder, failed, installed, log_bytes, make_zip, missing,  # noqa: E402
                               selected, w1250)


def run(args, cwd=None):
    done = tf.run(args, cwd=cwd)
    return done.returncode, done.stderr


def run_game(game, script=b"inst.txt", source=b"Hun\\"):
    return run([script, game.target, source])


def unzip_test(test, path):
    done = subprocess.run(["unzip", "-t", path], capture_output=True)
    test.assertEqual(done.returncode, 0, done.stdout + done.stderr)


class ExampleRun(unittest.TestCase):
    """The documented example run, on a folder of this machine."""

    def test_log_is_the_documented_one(self):
        g = GameFolder(self)
        g.package("data.pak")
        g.write("Hun/text/menu.txt", b"Men\xfc")
        g.write("Hun/sound/intro.wav", b"RIFF")
        g.write("Hun/fonts/main.fnt", b"FNT")
        g.script([b"!data.pak", b"text\\menu.txt", b"!music.pak", b"sound\\intro.wav",
                  b"!data.pak", b"fonts\\main.fnt"])
        rc, err = run_game(g)
        t = g.target
        self.assertEqual(g.log(), log_bytes(b"Hun\\", b"inst.txt", t,
                                            selected(t + b"data.pak") +
                                            installed(t + b"Hun\\text\\menu.txt") +
                                            missing(t + b"music.pak") +
                                            selected(t + b"data.pak") +
                                            installed(t + b"Hun\\fonts\\main.fnt")))
        self.assertEqual(rc, 2)  # music.pak is missing
        self.assertEqual(err, tf.failure_notice(1, t + b"Quillmarsh.log"))
        self.assertEqual(g.members("data.pak"),
                         {"readme.txt": b"original", "text/menu.txt": b"Men\xfc", "fonts/main.fnt": b"FNT"})
        self.assertFalse(os.path.exists(g.path("music.pak")))


class ScriptEdges(unittest.TestCase):
    """How script lines and arguments turn into log entries."""

    @staticmethod
    def cases(t):
        """(name, script bytes, expected log entries for target t, exit code)"""
        d = t + b"data.pak"
        h = t + b"Hun\\"
        return [
            ("LF line ends", b"!data.pak\na.txt\n", selected(d) + installed(h + b"a.txt"), 0),
            ("last line without an end", b"!data.pak\r\na.txt", selected(d) + installed(h + b"a.txt"), 0),
            ("lone CR dropped", b"!data.pak\r\na.\rtxt\r\n", selected(d) + installed(h + b"a.txt"), 0),
            ("Ctrl-Z ends the script", b"!data.pak\r\n\x1aa.txt\r\n!music.pak\r\n", selected(d), 0),
            ("files before any package leave no trace", b"a.txt\r\nb.txt\r\n", [], 0),
            ("empty lines leave no trace", b"\r\n!data.pak\r\n\r\n\r\na.txt\r\n\r\n",
             selected(d) + installed(h + b"a.txt"), 0),
            ("missing package, then an existing one", b"!music.pak\r\na.txt\r\n!data.pak\r\nb.txt\r\n",
             missing(t + b"music.pak") + selected(d) + installed(h + b"b.txt"), 2),
            ("! alone names the folder itself", b"!\r\na.txt\r\n", missing(t), 2),
            ("spaces kept in package names", b"! data.pak\r\na.txt\r\n!my pack.pak \r\nb.txt\r\n",
             missing(t + b" data.pak") + selected(t + b"my pack.pak ") + installed(h + b"b.txt"), 2),
            ("package name without regard to case", b"!DATA.PAK\r\na.txt\r\n",
             selected(t + b"DATA.PAK") + installed(h + b"a.txt"), 0),
            ("a folder is not a package", b"!dir.pak\r\na.txt\r\n", missing(t + b"dir.pak"), 2),
            ("wildcard line logged as written", b"!data.pak\r\nsub\\*.txt\r\n",
             selected(d) + installed(h + b"sub\\*.txt"), 0),
            ("the same line twice: two entries", b"!data.pak\r\na.txt\r\na.txt\r\n",
             selected(d) + installed(h + b"a.txt") * 2, 0),
            ("script bytes kept as written", b"!data.pak\r\n\xe1rv\xedz.txt\r\n",
             selected(d) + installed(h + b"\xe1rv\xedz.txt"), 0),
            ("UTF-8 byte-order mark before the first line", b"\xef\xbb\xbf!data.pak\r\na.txt\r\n",
             selected(d) + installed(h + b"a.txt"), 0),
            ("a dot-file named exactly is added", b"!data.pak\r\n_rels\\.rels\r\n",
             selected(d) + installed(h + b"_rels\\.rels"), 0),
            ("wildcards pass over dot-files", b"!data.pak\r\n_rels\\*\r\n",
             selected(d) + failed(h + b"_rels\\*"), 2),
        ]

    def test_script_lines_to_log_entries(self):
        for i, (name, *_) in enumerate(self.cases(b"")):
            with self.subTest(name):
                g = GameFolder(self)
                g.package("data.pak")
                g.package("my pack.pak ")
                os.makedirs(g.path("dir.pak"))
                for f in (b"a.txt", b"b.txt", b"sub/c.txt", b"\xe1rv\xedz.txt", b"_rels/.rels"):
                    g.write(b"Hun/" + f, b"x")
                _, script, entries, code = self.cases(g.target)[i]
                g.write("Hun/inst.txt", script)
                rc, err = run_game(g)
                self.assertEqual(g.log(), log_bytes(b"Hun\\", b"inst.txt", g.target, entries))
                self.assertEqual(rc, code, err)

    def test_only_the_script_name(self):
        # Empty prefixes: script and log in the current directory.
        g = GameFolder(self)
        g.package("data.pak")
        g.write("a.txt", b"A")
        g.write("inst.txt", b"!data.pak\r\na.txt\r\n")
        rc, err = run([b"inst.txt"], cwd=g.dir)
        self.assertEqual(g.log(), log_bytes(b"", b"inst.txt", b"",
                                            selected(b"data.pak") + installed(b"a.txt")))
        self.assertEqual((rc, err), (0, b""))
        self.assertIn("a.txt", g.members("data.pak"))

    def test_no_arguments_touch_nothing(self):
        g = GameFolder(self)
        before = sorted(os.listdir(g.dir))
        self.assertEqual(run([], cwd=g.dir), (0, b""))
        self.assertEqual(sorted(os.listdir(g.dir)), before)

    def test_second_run_replaces_the_log(self):
        g = GameFolder(self)
        g.package("data.pak")
        g.write("Hun/a.txt", b"A")
        g.script([b"!data.pak", b"a.txt"])
        run_game(g)
        first = g.log()
        g.script([b"!music.pak"])
        self.assertEqual(run_game(g)[0], 2)
        self.assertEqual(g.log(), log_bytes(b"Hun\\", b"inst.txt", g.target, missing(g.target + b"music.pak")))
        self.assertNotEqual(first, g.log())

    def test_paths_longer_than_259_characters(self):
        g = GameFolder(self)
        deep = os.path.join(g.root, *(["d" * 60] * 5), "Game")
        os.makedirs(os.path.join(deep, "Hun", "sub"))
        make_zip(os.path.join(deep, "data.pak"), {"readme.txt": b"x"})
        with open(os.path.join(deep, "Hun", "sub", "long.txt"), "wb") as f:
            f.write(b"L")
        with open(os.path.join(deep, "Hun", "inst.txt"), "wb") as f:
            f.write(b"!data.pak\r\nsub\\long.txt\r\n")
        t = os.fsencode(deep) + b"/"
        self.assertGreater(len(t + b"Hun\\sub\\long.txt"), 259)
        rc, err = run([b"inst.txt", t, b"Hun\\"])
        with open(os.path.join(deep, "Quillmarsh.log"), "rb") as f:
            self.assertEqual(f.read(), log_bytes(b"Hun\\", b"inst.txt", t,
                                                 selected(t + b"data.pak") + installed(t + b"Hun\\sub\\long.txt")))
        self.assertEqual((rc, err), (0, b""))


class EndOfRun(unittest.TestCase):
    """What the player is told when the script is done: a failure is never
    silent, a clean run is quiet but on a terminal, where a progress line
    moves as a long line works."""

    def game(self):
        g = GameFolder(self)
        g.package("data.pak")
        g.write("Hun/a.txt", b"A")
        g.write("Hun/text/b.txt", b"B")
        g.write("Hun/text/c.txt", b"C")
        return g

    def test_the_last_words_of_a_run(self):
        g = self.game()
        log = g.target + b"Quillmarsh.log"
        summary = TITLE + text_bytes("kInstallDone", 3, 1) + b"\n"
        # (name, script lines, on a terminal, exit code, what standard error ends with)
        for name, lines, terminal, code, last in [
            ("failed lines, no terminal", [b"!data.pak", b"a.txt", b"nothing.txt", b"!music.pak"], False, 2,
             tf.failure_notice(2, log)),
            ("failed lines, a terminal", [b"!data.pak", b"nothing.txt"], True, 2, tf.failure_notice(1, log)),
            ("clean, no terminal", [b"!data.pak", b"a.txt", b"text\\*.txt"], False, 0, b""),
            ("clean, a terminal", [b"!data.pak", b"a.txt", b"text\\*.txt"], True, 0, summary),
        ]:
            with self.subTest(name):
                g.package("data.pak")
                g.script(lines)
                args = [tf.tarnwick_path(), b"inst.txt", g.target, b"Hun\\"]
                rc, err = run_on_terminal(args) if terminal else run(args[1:])
                self.assertEqual(rc, code)
                if not last:
                    self.assertEqual(err, b"")
                else:
                    self.assertTrue(err.endswith(last), err)
                    self.assertEqual(err.count(last), 1, err)

    def test_progress_moves_within_one_long_line(self):
        g = GameFolder(self)
        g.package("data.pak")
        for i in range(20):
            g.write("Hun/big/f%02d.bin" % i, os.urandom(1 << 20))
        g.script([b"!data.pak", b"big\\*.bin"])  # 11 bytes of 24: the long line starts at 45%
        rc, err = run_on_terminal([tf.tarnwick_path(), b"inst.txt", g.target, b"Hun\\"])
        self.assertEqual(rc, 0, err)
        shown = [int(m) for m in re.findall(rb"\r" + re.escape(TITLE) + rb"(\d+)%", err)]
        self.assertEqual(shown, sorted(shown))
        within = [p for p in shown if 45 < p < 100]
        self.assertGreater(len(within), 5, shown)
        self.assertEqual(shown[-1], 100)
        self.assertTrue(err.endswith(TITLE + text_bytes("kInstallDone", 20, 1) + b"\n"), err)


def run_on_terminal(args, env=None):
    """Runs the program headless (in env, os.environ by default) with
    standard error on a terminal of its own; (exit code, what the terminal
    received)."""
    main, secondary = pty.openpty()
    attrs = termios.tcgetattr(secondary)
    attrs[1] &= ~termios.ONLCR  # the bytes as written
    termios.tcsetattr(secondary, termios.TCSANOW, attrs)
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=secondary,
                               env=tf.headless_env(env))
    os.close(secondary)
    received = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:  # the terminal closed with the program
            break
        if not chunk:
            break
        received += chunk
    os.close(main)
    return process.wait(120), received


class IoFailures(unittest.TestCase):
    """A failed open, write or close stops the run with its message."""

    def assertStopped(self, rc, err, message, path, cause):
        """The box's text, then the file that failed and the likely cause
        (the entry cause of the texts' table, with its arguments)."""
        self.assertEqual(rc, 1)
        self.assertEqual(err, TITLE + message + b"\n" + TITLE + path + b": " + text_bytes(*cause) + b"\n")

    def test_missing_script_leaves_the_old_log(self):
        g = GameFolder(self)
        g.write("Quillmarsh.log", b"earlier run")
        rc, err = run_game(g, script=b"nothing.txt")
        self.assertStopped(rc, err, b"File not found.", g.target + b"Hun/nothing.txt", ["kStopScriptMissing"])
        self.assertEqual(g.log(), b"earlier run")

    def test_missing_target_folder(self):
        g = GameFolder(self)
        rc, err = run([b"inst.txt", g.target + b"Nowhere\\", b"Hun\\"])
        self.assertStopped(rc, err, b"Invalid filename.", g.target + b"Nowhere/Hun/inst.txt",
                           ["kStopScriptFolderMissing"])

    def test_folders_without_their_trailing_separator(self):
        g = GameFolder(self)
        g.script([b"!data.pak"])
        for args, path, cause in [
                ([b"inst.txt", g.target[:-1], b"Hun\\"], g.target[:-1] + b"Hun/inst.txt",
                 ["kStopTargetUnseparated", g.target[:-1], b"/"]),
                ([b"inst.txt", g.target, b"Hun"], g.target + b"Huninst.txt", ["kStopSourceUnseparated", b"Hun", b"\\"]),
        ]:
            with self.subTest(args=args):
                rc, err = run(args)
                self.assertStopped(rc, err, b"File not found." if b"Huninst" in path else b"Invalid filename.", path,
                                   cause)
                check = tf.run([b"--check", *args])
                self.assertIn(b"\nwhy: " + path + b": " + text_bytes(*cause) + b"\n", check.stdout)

    def test_script_that_is_a_folder(self):
        g = GameFolder(self)
        os.makedirs(g.path("Hun/inst.txt"))
        rc, err = run_game(g)
        self.assertStopped(rc, err, b"File access denied.", g.target + b"Hun/inst.txt", ["kStopScriptIsFolder"])
        self.assertFalse(os.path.exists(g.path("Quillmarsh.log")))

    def test_log_path_that_is_a_folder(self):
        g = GameFolder(self)
        g.script([b"!data.pak"])
        os.makedirs(g.path("Quillmarsh.log"))
        rc, err = run_game(g)
        self.assertStopped(rc, err, b"File access denied.", g.target + b"Quillmarsh.log",
                           ["kStopLogNotPlain", b"Quillmarsh.log"])

    def test_unwritable_target_folder(self):
        g = GameFolder(self)
        g.package("data.pak")
        g.script([b"!data.pak"])
        os.chmod(g.root, 0o755)
        for p in (g.dir, g.path("Hun")):
            os.chmod(p, 0o555)
        self.addCleanup(os.chmod, g.dir, 0o755)
        done = tf.run([b"inst.txt", g.target, b"Hun\\"], timeout=60, prefix=tf.unprivileged(self))
        self.assertStopped(done.returncode, done.stderr, b"File access denied.", g.target + b"Quillmarsh.log",
                           ["kStopGameFolderLocked", g.target[:-1]])
        self.assertFalse(os.path.exists(g.path("Quillmarsh.log")))


class FailuresAndSafeguards(unittest.TestCase):
    """A failed line, a stray package name and a password are each reported, never hidden."""

    def test_failed_adds_are_logged_as_errors(self):
        g = GameFolder(self)
        g.package("data.pak")
        g.write("bad.pak", b"not a zip at all, and long enough to hold an end record")
        g.write("Hun/a.txt", b"A")
        g.script([b"!data.pak", b"nothing\\*.txt", b"a.txt", b"!bad.pak", b"a.txt"])
        rc, err = run_game(g)
        t, h = g.target, g.target + b"Hun\\"
        self.assertEqual(g.log(), log_bytes(b"Hun\\", b"inst.txt", t,
                                            selected(t + b"data.pak") + failed(h + b"nothing\\*.txt") +
                                            installed(h + b"a.txt") +
                                            selected(t + b"bad.pak") + failed(h + b"a.txt")))
        self.assertEqual(rc, 2)
        self.assertIn(TITLE + b"This archive is not a valid Zip archive\n", err)
        self.assertEqual(g.members("data.pak"), {"readme.txt": b"original", "a.txt": b"A"})

    def test_password_is_masked(self):
        g = GameFolder(self)
        g.package("data.pak")
        g.write("Hun/a.txt", b"secret text " * 20)
        g.script([b"!data.pak", b"a.txt<Pw0rd", b"missing.txt<Pw0rd"])
        rc, err = run_game(g)
        h = g.target + b"Hun\\"
        self.assertEqual(g.log(), log_bytes(b"Hun\\", b"inst.txt", g.target,
                                            selected(g.target + b"data.pak") + installed(h + b"a.txt<***") +
                                            failed(h + b"missing.txt<***")))
        self.assertEqual(rc, 2)
        self.assertNotIn(b"Pw0rd", err)
        with zipfile.ZipFile(g.path("data.pak")) as z:
            info = z.getinfo("a.txt")
            self.assertTrue(info.flag_bits & 1, "a.txt is not encrypted")
            self.assertEqual(z.read(info, pwd=b"Pw0rd"), b"secret text " * 20)

    def test_packages_outside_the_target_are_refused(self):
        g = GameFolder(self)
        g.package("data.pak")
        outside = os.path.join(g.root, "other.pak")
        make_zip(outside, {"keep.txt": b"k"})
        with open(outside, "rb") as f:
            before = f.read()
        g.write("Hun/a.txt", b"A")
        o = os.fsencode(outside)
        lines = [b"!..\\other.pak", b"!../other.pak", b"!" + o, b"!C:\\Game\\data.pak", b"!Hun\\..\\..\\other.pak"]
        g.script([x for line in lines for x in (line, b"a.txt")] + [b"!Hun\\..\\data.pak", b"a.txt"])
        rc, err = run_game(g)
        t = g.target
        entries = [e for line in lines for e in missing(t + line[1:])]
        entries += selected(t + b"Hun\\..\\data.pak") + installed(t + b"Hun\\a.txt")
        self.assertEqual(g.log(), log_bytes(b"Hun\\", b"inst.txt", t, entries))
        self.assertEqual(rc, 2)
        reasons = ["kNameClimbs", "kNameClimbs", "kNameAbsolute", "kNameDrive", "kNameClimbs"]
        self.assertEqual(err.splitlines()[:-1], [TITLE + text_bytes("kPackageRefused", text_bytes(why), t + line[1:])
                                                 for why, line in zip(reasons, lines)])
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertIn("a.txt", g.members("data.pak"))


def held_open(test, path, prefix=()):
    """Another program (the game, still running, behind prefix) holding path
    open for reading, as long as the test runs."""
    holder = subprocess.Popen([*prefix, sys.executable, "-c", "import sys, time; f = open(sys.argv[1], 'rb'); "
                               "print('holding', flush=True); time.sleep(600)", path], stdout=subprocess.PIPE)
    test.addCleanup(holder.stdout.close)
    test.addCleanup(holder.wait)
    test.addCleanup(holder.kill)
    test.assertEqual(holder.stdout.readline(), b"holding\n")
    return holder


def held_notice(paths, uninstall=False):
    """The last words of a run that another program's open package stopped
    before it began."""
    name = ("kUninstall" if uninstall else "kInstall") + ("HeldOne" if len(paths) == 1 else "HeldMany")
    return TITLE + text_bytes(name, b", ".join(paths)) + b"\n"


def held_entries(path):
    return [b"", b"HIBA: " + path, w1250(text("kLogHeld")),
            b""]


class ThePlayersMachine(unittest.TestCase):
    """What a player's machine brings: the game still running, holding its
    packages open, and a pack unpacked outside the game's folder."""

    def game(self):
        g = GameFolder(self)
        g.package("data.pak")
        g.package("fonts.pak", {"main.fnt": b"FNT"})
        g.write("Hun/a.txt", b"A")
        g.write("Hun/main.fnt", b"new font")
        return g

    def test_a_package_the_game_holds_open_stops_the_run_before_it_writes(self):
        lines = [b"!data.pak", b"a.txt", b"!fonts.pak", b"main.fnt", b"!music.pak", b"a.txt"]
        # (name, options, the packages held)
        for name, options, held in [("install, the second package held", [], ["fonts.pak"]),
                                    ("install, both held", [], ["data.pak", "fonts.pak"]),
                                    ("uninstall of an install", [b"--uninstall"], ["data.pak"])]:
            with self.subTest(name):
                g = self.game()
                g.script(lines)
                if options:
                    self.assertEqual(run_game(g)[0], 2)  # installed; music.pak is missing
                before = {k: v for k, v in tf.snapshot(g.dir).items() if k != "Quillmarsh.log"}
                for package in held:
                    held_open(self, g.path(package))
                # The check foretells it, writing nothing.
                check = tf.run([b"--check"] + options + [b"inst.txt", g.target, b"Hun\\"])
                report = CheckReport(check.stdout)
                self.assertEqual((check.returncode, report.exit_code), (2, 2), check.stdout)
                rc, err = run(options + [b"inst.txt", g.target, b"Hun\\"])
                t = g.target
                self.assertEqual(g.log(), log_bytes(b"Hun\\", b"inst.txt", t,
                                                    [e for p in held for e in held_entries(t + p.encode())]))
                self.assertEqual({k: v for k, v in tf.snapshot(g.dir).items() if k != "Quillmarsh.log"}, before)
                self.assertEqual(rc, 2)
                self.assertEqual(err, held_notice([t + p.encode() for p in held], bool(options)))
                self.assertEqual(err, b"".join(TITLE + m + b"\n" for m in report.messages()), check.stdout)
                self.assertEqual(g.log(), log_bytes(b"Hun\\", b"inst.txt", t, report.log_entries()), check.stdout)

    def test_a_package_of_another_owner_is_found_held_too(self):
        # No lease for a file of another owner: the open files of this
        # user's processes are looked through instead.
        prefix = tf.unprivileged(self)
        if not prefix:
            self.skipTest("needs root, to give the package another owner than the run's")
        g = self.game()
        g.script([b"!data.pak", b"a.txt"])
        for folder, dirs, files in os.walk(g.root):
            os.chmod(folder, 0o777)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o666)
        before = tf.read_bytes(g.path("data.pak"))
        held_open(self, g.path("data.pak"), prefix)
        done = tf.run([b"inst.txt", g.target, b"Hun\\"], prefix=prefix)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(done.stderr, held_notice([g.target + b"data.pak"]))
        self.assertEqual(tf.read_bytes(g.path("data.pak")), before)

    def test_packages_held_that_the_run_would_not_write_are_no_obstacle(self):
        g = self.game()
        # fonts.pak has no file line under it; the wildcard names only what a run never writes.
        g.script([b"!fonts.pak", b"!data.pak", b"a.txt", b"!font?.pak", b"main.fnt"])
        held_open(self, g.path("fonts.pak"))
        rc, err = run_game(g)
        self.assertEqual(rc, 2, err)  # the wildcard's line fails as ever
        self.assertEqual(g.members("data.pak"), {"readme.txt": b"original", "a.txt": b"A"})

    def test_the_pack_unpacked_outside_the_games_folder(self):
        # Run from Downloads (the pack's folder as the source, the one above
        # as the game's), or from the folder Explorer's "Extract all" makes.
        for name, folders in [("Downloads", ["Downloads"]), ("Extract all", ["Downloads", "Pack"])]:
            for options in ([], [b"--uninstall"]):
                with self.subTest(name, options=options):
                    g = GameFolder(self)
                    g.package("data.pak")
                    downloads = os.path.join(g.root, *folders)
                    os.makedirs(os.path.join(downloads, "Pack"))
                    with open(os.path.join(downloads, "Pack", "inst.txt"), "wb") as f:
                        f.write(b"!data.pak\r\na.txt\r\n!fonts.pak\r\nmain.fnt\r\n")
                    target = os.fsencode(downloads) + b"/"
                    rc, err = run(options + [b"inst.txt", target, b"Pack\\"])
                    log = os.path.join(downloads, "Quillmarsh.log")
                    self.assertEqual(tf.read_bytes(log), log_bytes(b"Pack\\", b"inst.txt", target,
                                                                   missing(target + b"data.pak") +
                                                                   missing(target + b"fonts.pak")))
                    self.assertEqual(rc, 2)
                    name = "kUninstallWrongFolder" if options else "kInstallWrongFolder"
                    self.assertEqual(err, TITLE + text_bytes(name, os.fsencode(downloads), b"data.pak",
                                                             os.fsencode(log)) + b"\n")


def cp1250_package(path, members):
    """A package whose names are in Windows-1250 without the UTF-8 flag, as
    Windows tools write them."""
    stand_ins = {name: name.encode("cp1250").decode("ascii", "replace").replace("\ufffd", "_") for name in members}
    make_zip(path, {stand_ins[name]: data for name, data in members.items()})
    with open(path, "rb") as f:
        data = f.read()
    for name, stand_in in stand_ins.items():
        data = data.replace(stand_in.encode(), name.encode("cp1250"))
    with open(path, "wb") as f:
        f.write(data)


class PackagesReadBack(unittest.TestCase):
    """What the adds leave in the packages, checked by independent readers."""

    def test_adds_replace_store_and_compress(self):
        g = GameFolder(self)
        g.package("data.pak", {"text/menu.txt": b"Menu", "gfx/logo.jpg": b"old"})
        g.package("Sound.PAK", {"readme.txt": b"r"})
        menu = "Menü\r\n".encode("cp1250") * 50
        g.write("Hun/text/menu.txt", menu)
        g.write("Hun/text/help/help.txt", b"Help " * 100)
        g.write("Hun/gfx/logo.jpg", bytes(range(256)) * 8)
        g.write("Hun/voice/intro.wav", b"RIFF" + b"\0" * 400)
        g.script([b"!data.pak", b"text\\*.*", b"gfx\\logo.jpg", b"!sound.pak", b"voice\\intro.wav"])
        rc, err = run_game(g)
        self.assertEqual((rc, err), (0, b""))
        for name in ("data.pak", "Sound.PAK"):
            unzip_test(self, g.path(name))
        self.assertEqual(g.members("data.pak"), {"text/menu.txt": menu, "gfx/logo.jpg": bytes(range(256)) * 8,
                                                 "text/help/help.txt": b"Help " * 100})
        with zipfile.ZipFile(g.path("data.pak")) as z:
            self.assertEqual(z.getinfo("gfx/logo.jpg").compress_type, zipfile.ZIP_STORED)
            self.assertEqual(z.getinfo("text/menu.txt").compress_type, zipfile.ZIP_DEFLATED)
            self.assertEqual(len(z.infolist()), 3)  # replaced, not duplicated
        self.assertEqual(g.members("Sound.PAK")["voice/intro.wav"], b"RIFF" + b"\0" * 400)

    def test_names_replaced_across_encodings(self):
        """An entry stored in UTF-8 (flagged) is replaced by a file a Windows-1250
        script names, and one stored in Windows-1250 by a file a UTF-8 script
        names: every reader lists each name once, with the new bytes, and a
        new name takes the package's way of storing names."""
        for name, package, script_name, added in [
                ("UTF-8 entries, a Windows-1250 script", "utf8", "cp1250", "utf8"),
                ("Windows-1250 entries, a UTF-8 script", "cp1250", "utf8", "cp1250")]:
            with self.subTest(name):
                g = GameFolder(self)
                old = "fonts/Címsor.fnt"
                if package == "utf8":
                    make_zip(g.path("data.pak"), {old: b"old font", "readme.txt": b"r"})
                else:
                    cp1250_package(g.path("data.pak"), {old: b"old font", "readme.txt": b"r"})
                g.write("Hun/fonts/Címsor.fnt", b"new font")
                g.write("Hun/fonts/Dőlt.fnt", b"italic")
                g.script([b"!data.pak", "fonts\\Címsor.fnt".encode(script_name), "fonts\\Dőlt.fnt".encode(script_name)])
                rc, err = run_game(g)
                self.assertEqual((rc, err), (0, b""))
                def stored(text):
                    return text if added == "utf8" else text.encode("cp1250").decode("cp437")
                expected = {stored(old): b"new font", "readme.txt": b"r", stored("fonts/Dőlt.fnt"): b"italic"}
                if added == "utf8":  # the readers' listings compare names as text
                    self.assertEqual(zf.readers_report(g.path("data.pak"), expected=expected), [])
                self.assertEqual(g.members("data.pak"), expected)
                with zipfile.ZipFile(g.path("data.pak")) as z:
                    flags = {i.filename: bool(i.flag_bits & 0x800) for i in z.infolist()}
                self.assertEqual(flags[stored("fonts/Dőlt.fnt")], added == "utf8")


def check_game(game, script=b"inst.txt", source=b"Hun\\"):
    """tarnwick --check on the game: its exit code, and its file lines as
    (new or replace, the name as the check prints it), and its notes."""
    done = tf.run([b"--check", script, game.target, source])
    files = [(what, re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m[1], 16)]), name))  # as the terminal shows it
             for what, name in re.findall(rb"^  (new|replace|installed) (.*): (?:stored|compressed)", done.stdout,
                                          re.M)]
    notes = re.findall(rb"^  note: (.*)$", done.stdout, re.M)
    return done.returncode, files, notes


def raw_entries(path):
    """{name as stored (bytes): (UTF-8 flag, CRC-32)} from the package's directory."""
    return {e.name.encode("utf-8" if e.flags & 0x800 else "cp437"): (bool(e.flags & 0x800), e.crc)
            for e in zf.Package(path).entries}


class PackageNameSpellings(unittest.TestCase):
    """Packages whose names are spelled otherwise than the translation's files:
    in a DOS code page without the UTF-8 flag, as Windows' compressed folders
    and older zip tools write them."""

    def assertEveryReaderReads(self, path, contents):
        """Each reader lists as many entries as `contents` has and extracts
        exactly those bytes, without a complaint; how it spells the names is
        its own affair (none of them knows the code page)."""
        for reader, (count, extracted, ok) in zf.readers_blind(path).items():
            with self.subTest(reader=reader):
                self.assertEqual((count, extracted, ok), (len(contents), sorted(contents), True))

    def test_dos_852_names_are_replaced(self):
        """A file named in UTF-8 or in Windows-1250 replaces the entry that
        the package names in DOS 852: one entry with the new bytes, under the
        package's own name bytes; a new name is stored in 852 too, in the
        package's spelling of its folder."""
        crc = zf.zlib.crc32
        for encoding in ("utf-8", "cp1250"):
            with self.subTest(source_names=encoding):
                g = GameFolder(self)
                zf.dos_code_page_zip(g.path("data.pak"), {"Szöveg/Főmenü.txt": b"angol", "Szöveg/Súgó.txt": b"help",
                                                          "readme.txt": b"r"})
                g.write(b"Hun/" + "szöveg/főmenü.txt".encode(encoding), b"magyar")
                g.write(b"Hun/" + "szöveg/új.txt".encode(encoding), b"uj")
                g.script([b"!data.pak", "szöveg\\*.txt".encode(encoding)])
                rc, files, notes = check_game(g)
                # shown in the package's code page's letters
                self.assertEqual((rc, files), (0, [(b"replace", "Szöveg/Főmenü.txt".encode()),
                                                   (b"new", "Szöveg/új.txt".encode())]))
                self.assertEqual(run_game(g), (0, b""))
                self.assertEqual(raw_entries(g.path("data.pak")), {
                    b"Sz\x94veg/F\x8bmen\x81.txt": (False, crc(b"magyar")),
                    b"Sz\x94veg/S\xa3g\xa2.txt": (False, crc(b"help")), b"readme.txt": (False, crc(b"r")),
                    b"Sz\x94veg/\xa3j.txt": (False, crc(b"uj"))})
                self.assertEveryReaderReads(g.path("data.pak"), [b"magyar", b"help", b"r", b"uj"])
                # A reinstall finds both entries holding the files: nothing is written.
                before = tf.read_bytes(g.path("data.pak"))
                self.assertEqual(check_game(g)[1], [(b"installed", "Szöveg/Főmenü.txt".encode()),
                                                    (b"installed", "Szöveg/új.txt".encode())])
                self.assertEqual(run_game(g), (0, b""))
                self.assertEqual(tf.read_bytes(g.path("data.pak")), before)

    def test_names_that_fit_no_code_page(self):
        """A package whose names mix code pages is read in none of them: the
        check says so, its entries are matched only by their bytes, and a new
        name goes in beside them in UTF-8, marked so."""
        g = GameFolder(self)
        zf.dos_code_page_zip(g.path("data.pak"), {"Szöveg/Főmenü.txt".encode("cp852"): b"angol",
                                                  "Régi/Főcím.txt".encode("cp1250"): b"old"})
        g.write("Hun/szöveg/főmenü.txt", b"magyar")
        g.script([b"!data.pak", "szöveg\\főmenü.txt".encode()])
        rc, files, notes = check_game(g)
        self.assertEqual((rc, files), (0, [(b"new", "szöveg/főmenü.txt".encode())]))
        self.assertEqual(len([n for n in notes if b"fit no code page" in n]), 1, notes)
        self.assertEqual(run_game(g), (0, b""))
        self.assertEqual(raw_entries(g.path("data.pak")), {
            "Szöveg/Főmenü.txt".encode("cp852"): (False, zf.zlib.crc32(b"angol")),
            "Régi/Főcím.txt".encode("cp1250"): (False, zf.zlib.crc32(b"old")),
            "szöveg/főmenü.txt".encode(): (True, zf.zlib.crc32(b"magyar"))})
        self.assertEveryReaderReads(g.path("data.pak"), [b"angol", b"old", b"magyar"])


    def test_new_files_follow_the_packages_folder_spelling(self):
        """New files go into the folders as the package spells them (the
        longest one it holds), and the check shows the names so."""
        g = GameFolder(self)
        make_zip(g.path("data.pak"), {"Gfx/title.png": b"t", "Gfx/Menu/start.png": b"s", "readme.txt": b"r"})
        for name in ("gfx/ikonok/kard.png", "gfx/ikonok/pajzs.png", "gfx/menu/uj.png"):
            g.write("Hun/" + name, name.encode())
        g.script([b"!data.pak", b"gfx\\ikonok\\*.png", b"GFX\\MENU\\uj.png"])
        rc, files, _ = check_game(g)
        names = [b"Gfx/ikonok/kard.png", b"Gfx/ikonok/pajzs.png", b"Gfx/Menu/uj.png"]
        self.assertEqual((rc, files), (0, [(b"new", n) for n in names]))
        self.assertEqual(run_game(g), (0, b""))
        expected = {"Gfx/title.png": b"t", "Gfx/Menu/start.png": b"s", "readme.txt": b"r",
                    "Gfx/ikonok/kard.png": b"gfx/ikonok/kard.png", "Gfx/ikonok/pajzs.png": b"gfx/ikonok/pajzs.png",
                    "Gfx/Menu/uj.png": b"gfx/menu/uj.png"}
        self.assertEqual(zf.readers_report(g.path("data.pak"), expected=expected), [])


class OwnCommands(unittest.TestCase):
    """tarnwick --version, and first arguments that only look like it."""

    def test_version_of_the_program_and_its_library(self):
        g = GameFolder(self)
        before = tf.snapshot(g.root)
        done = tf.run([b"--version"], cwd=g.dir)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, b"tarnwick %s\nlibDelZip179.so 179\n" % tf.program_version().encode(), b""))
        self.assertEqual(tf.snapshot(g.root), before)  # no log, nothing else

    def test_version_without_a_usable_library(self):
        g = GameFolder(self)
        alone = os.path.join(g.root, "alone")
        os.makedirs(alone)
        shutil.copy(tf.tarnwick_path(), alone)
        program = os.path.join(alone, "tarnwick")
        head = b"tarnwick %s\n" % tf.program_version().encode()
        for what, library, line in [
            ("none beside it", None, b"libDelZip179.so: not found\n"),
            ("a damaged one", b"not a library",
             b"libDelZip179.so: cannot be used: " + os.fsencode(alone) + b"/libDelZip179.so\n"),
        ]:
            with self.subTest(what):
                if library is not None:
                    g.write(os.path.join(alone, "libDelZip179.so"), library)
                done = tf.run([b"--version"], cwd=g.dir, program=program)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (1, head + line, b""))
                self.assertFalse(os.path.exists(g.path("Quillmarsh.log")))

    def test_the_tests_read_every_text_of_the_table(self):
        # Each entry the program has (the Hu enum) is one the tests parse, in
        # the enum's order, so that no text escapes the tests' reading.
        with open(os.path.join(tf.REPOSITORY, "text", "own_text.h"), encoding="utf-8") as f:
            enum = f.read().split("enum class Hu {", 1)[1].split("kEnd,", 1)[0]
        names = re.findall(r"^\s*(k\w+),", enum, re.M)
        self.assertEqual(list(own_texts.TEXTS), names)

    def test_help(self):
        for option in (b"--help", b"-h"):
            with self.subTest(option):
                g = GameFolder(self)
                done = tf.run([option, b"inst.txt", g.target, b"Hun\\"], cwd=g.dir)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                usage = done.stdout.decode()
                self.assertEqual(usage, text("kUsage"))
                for words in ("tarnwick SCRIPT TARGETDIR SOURCESUBDIR", "tarnwick --check SCRIPT TARGETDIR "
                              "SOURCESUBDIR", "tarnwick --uninstall SCRIPT TARGETDIR SOURCESUBDIR",
                              "tarnwick --check --uninstall SCRIPT", "eltávolítja a magyarítást",
                              "removes the translation", "--silent", "--version", "Kilépési kód: 0, ha nem volt hiba",
                              "Exit code", "a végén \\ jellel", "with its trailing separator"):
                    self.assertIn(words, usage)
                self.assertEqual(os.listdir(g.dir), ["Hun"])  # no log

    def test_other_first_arguments_are_script_names(self):
        for name in (b"--Version", b"-version", b"--version.txt", b"--check-x", b"--Help", b"-h.txt"):
            with self.subTest(name):
                g = GameFolder(self)
                g.package("data.pak")
                g.write("a.txt", b"A")
                g.write(name, b"!data.pak\r\na.txt\r\n")
                done = tf.run([name], cwd=g.dir)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
                self.assertEqual(g.log(), log_bytes(b"", name, b"", selected(b"data.pak") + installed(b"a.txt")))


if __name__ == "__main__":
    unittest.main()
