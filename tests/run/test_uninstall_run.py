"""The real tarnwick program's uninstall (--uninstall, and --check
--uninstall) run on real folders.

The library built here gives back only packages that its installs changed,
and finds nothing to give back in one that holds nothing of ours: these
games' data.pak was installed into and its record of the original then
damaged, so it is refused, and fonts.pak never was, which counts as done.
That is what the run's front shows here (the log's entries and bytes, the
messages, the exit code, a package named twice, file lines passed over). A stand-in
library that gives every package back, copied beside a copy of the program,
shows the entries of packages given back. The engine's own giving back is
tested in tests/packages/test_uninstall.py.
"""

import os
import shutil
import sys
import unittest

try:
    import tarnwick_fixtures as tf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import tarnwick_fixtures as tf
from own_texts import text_bytes  # noqa: E402
from tarnwick_fixtures import TITLE, GameFolder, log_bytes, missing, restored, untouched  # noqa: E402
from test_check_run import CheckReport, state  # noqa: E402
from test_install_run import run_on_terminal  # noqa: E402

SOURCE = b"Hun\\"
ABORTING = TITLE + b"DLL Error - Aborting"


def game(test, lines):
    """A game with two packages and a translated file, and the script."""
    g = GameFolder(test)
    g.package("data.pak", {"readme.txt": b"original", "text/menu.txt": b"Menu"})
    g.package("fonts.pak", {"main.fnt": b"FNT"})
    g.write("Hun/a.txt", b"A")
    g.write("Hun/text/b.txt", b"B")
    g.script(lines)
    return g


def without_log(seen):
    return {k: v for k, v in seen.items() if k not in ("Game/Quillmarsh.log", ".", "Game")}


# Refused or missing packages, a file line, a repeat by another case, the
# missing one named again.
REFUSED = [b"!data.pak", b"a.txt", b"!speech.pak", b"!fonts.pak", b"text\\*.txt", b"!DATA.PAK", b"!speech.pak"]


def damaged_install(test, lines):
    """The game with a.txt installed into data.pak, whose record of its
    original is then damaged; the script of lines."""
    g = game(test, [b"!data.pak", b"a.txt"])
    test.assertEqual(tf.run([b"inst.txt", g.target, SOURCE]).returncode, 0)
    tf.damage_keep_record(g.path("data.pak"))
    g.script(lines)
    return g


class RefusedPackages(unittest.TestCase):
    """A package the library will not give back, one with nothing to give
    back, and packages missing."""

    def test_log_messages_exit_code_and_nothing_touched(self):
        g = damaged_install(self, REFUSED)
        before = without_log(state(g.root))
        done = tf.run([b"--uninstall", b"inst.txt", g.target, SOURCE])
        t = g.target
        # Each package once, in the order first named; the file lines leave no entry.
        self.assertEqual(g.log(), log_bytes(SOURCE, b"inst.txt", t, missing(t + b"data.pak") +
                                            missing(t + b"speech.pak") + untouched(t + b"fonts.pak")))
        self.assertEqual(done.returncode, 2, done.stderr)
        lines = done.stderr.split(b"\n")
        # The library's reason and the component's word for the one refused; then the end message.
        self.assertEqual(len(lines), 4, done.stderr)
        self.assertEqual(lines[0], TITLE + text_bytes("kCannotGiveBack", t + b"data.pak", text_bytes("kGiveBackNoKeep")) +
                         b" " + text_bytes("kNotChanged"), done.stderr)
        self.assertEqual(lines[1], ABORTING, done.stderr)
        self.assertEqual(done.stderr[-len(lines[2]) - 1:],
                         tf.failure_notice(2, t + b"Quillmarsh.log", uninstall=True))
        # The packages and the translation are as they were, and nothing was left beside them.
        self.assertEqual(without_log(state(g.root)), before)

    def test_the_check_foretells_the_uninstall_in_either_order_of_options(self):
        g = damaged_install(self, REFUSED)
        before = state(g.root)
        checks = [tf.run([*options, b"inst.txt", g.target, SOURCE])
                  for options in ([b"--check", b"--uninstall"], [b"--uninstall", b"--check"])]
        self.assertEqual(state(g.root), before, checks[0].stdout)  # no log, nothing else
        self.assertEqual(checks[0].stdout, checks[1].stdout)
        check = checks[0]
        self.assertEqual((check.returncode, check.stderr), (2, b""))
        report = CheckReport(check.stdout)
        self.assertEqual(report.exit_code, 2)
        out = check.stdout
        for words in [b"Checking the uninstall of ", b"refused: it is not given back",
                      b"line 2: a.txt\n  passed over: an uninstall leaves file lines alone\n",
                      b"line 3: !speech.pak\n  no such file: nothing to give back\n",
                      b"line 4: !fonts.pak\n  nothing to give back: it holds nothing of this installer's",
                      b"line 6: !DATA.PAK\n  skipped: a line above names this package",
                      b"summary: 7 lines (5 package lines); 0 packages to give back, 0 bytes to write back; "
                      b"2 failures (HIBA)\n",
                      b"exit code 2: the uninstall would finish with HIBA entries in its log\n"]:
            self.assertIn(words, out)

        done = tf.run([b"--uninstall", b"inst.txt", g.target, SOURCE])
        self.assertEqual(done.returncode, report.exit_code)
        self.assertEqual(done.stderr, b"".join(TITLE + m + b"\n" for m in report.messages()), out)
        self.assertEqual(g.log(), log_bytes(SOURCE, b"inst.txt", g.target, report.log_entries()))


class GivenBack(unittest.TestCase):
    """A stand-in library that gives every package back, beside a copy of
    the program: what the run logs and says of packages given back."""

    def setUp(self):
        fake = os.path.join(tf.build_dir(), "tests", "zipmaster", "fake_delzip_scripted", "libDelZip179.so")
        if not os.path.exists(fake):
            self.skipTest("the stand-in library is not built: " + fake)
        self.g = game(self, [b"!data.pak", b"a.txt", b"!fonts.pak", b"!DATA.PAK"])
        folder = os.path.join(self.g.root, "program")
        os.makedirs(folder)
        self.program = shutil.copy(tf.tarnwick_path(), folder)
        shutil.copy(fake, folder)
        self.requests = os.path.join(self.g.root, "requests.log")
        self.env = dict(os.environ, FAKE_DZ_LOG=self.requests, FAKE_DZ_EVENTS="R:10:20")

    def asked(self):
        with open(self.requests) as f:
            return [line.rstrip("\n").split("|", 1)[1] for line in f]

    def test_each_package_is_given_back_once(self):
        g, t = self.g, self.g.target
        check = tf.run([b"--check", b"--uninstall", b"inst.txt", t, SOURCE], env=self.env, program=self.program)
        self.assertEqual(check.returncode, 0, check.stdout)
        self.assertIn(b"line 1: !data.pak\n  give back: 10 bytes written back, to its original 20 bytes\n"
                      b"  log:\n  log: " + "Visszaállítás: ".encode() + t + b"data.pak\n  log:\n", check.stdout)
        self.assertIn(b"2 packages to give back, 20 bytes to write back; 0 failures", check.stdout)
        packages = [os.fsencode(g.path(name)) for name in ("data.pak", "fonts.pak")]
        self.assertEqual(self.asked(), ["plan-restore|%s" % os.fsdecode(p) for p in packages])

        os.remove(self.requests)
        rc, err = run_on_terminal([self.program, b"--uninstall", b"inst.txt", t, SOURCE], env=self.env)
        self.assertEqual(rc, 0, err)
        self.assertEqual(g.log(), log_bytes(SOURCE, b"inst.txt", t, restored(t + b"data.pak") +
                                            restored(t + b"fonts.pak")))
        self.assertTrue(err.endswith(TITLE + text_bytes("kUninstallDone", 2) + b"\n"), err)
        self.assertEqual(self.asked(), ["restore|%s" % os.fsdecode(p) for p in packages])


if __name__ == "__main__":
    unittest.main()
