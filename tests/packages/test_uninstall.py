"""Giving packages back: the real program installs a translation (again, and
then a second version of it) into packages other tools wrote, and its
uninstall must then give each package back byte for byte; a package it never
installed into (or gave back already) has nothing to give back and is left
byte-identical; `--check --uninstall`
foretells what the uninstall does; a package the game updated since is
refused and the others given back.
"""
import hashlib
import os
import random
import re
import subprocess
import sys
import unittest

try:
    import tarnwick_fixtures as tf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import tarnwick_fixtures as tf
import zipfixtures as zf  # noqa: E402
from own_texts import parts, text_bytes  # noqa: E402
from tarnwick_fixtures import log_bytes, missing, restored, untouched  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "run"))
from test_check_run import CheckReport  # noqa: E402

SOURCE = b"Hun\\"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Uninstall(unittest.TestCase):

    def setUp(self):
        self.work = zf.work_dir("uninstall-")
        self.addCleanup(zf.remove_work, self.work)
        self.game = os.path.join(self.work, "Game")
        self.hun = os.path.join(self.game, "Hun")
        os.makedirs(self.hun)
        self.target = os.fsencode(self.game) + b"/"
        rng = random.Random(7)
        # data.pak from Info-ZIP, large beside what an install replaces in it
        # (the installs append to it); fonts.pak from 7-Zip, small beside
        # the font each version replaces (the adds may write it anew);
        # speech.pak never installed into.
        zf.make_infozip(self.path("data.pak"), {
            "text/menu.txt": zf.text_bytes(rng, 4000), "text/help.txt": zf.text_bytes(rng, 3000),
            "gfx/title.jpg": zf.noise_bytes(rng, 20000), "sound/intro.wav": zf.noise_bytes(rng, 200000)},
            stored=[".jpg"])
        zf.make_7zip(self.path("fonts.pak"), {"fonts/main.fnt": zf.noise_bytes(rng, 500)})
        zf.make_infozip(self.path("speech.pak"), {"speech/a.wav": zf.noise_bytes(rng, 3000)})
        # voice.pak, a zip64 package (Info-ZIP's zip64 records throughout).
        zf.make_infozip(self.path("voice.pak"), {"voice/a.txt": zf.text_bytes(rng, 5000),
                                                 "voice/b.txt": zf.text_bytes(rng, 6000)}, zip64=True)
        self.original = {name: sha256(self.path(name))
                         for name in ("data.pak", "fonts.pak", "speech.pak", "voice.pak")}
        self.rng = rng

    def path(self, name):
        return os.path.join(self.game, name)

    def translation(self, version):
        """The translation's files, version 1 or 2 (other texts, a bigger
        font, a file the first did not have)."""
        files = {"text/menu.txt": b"Men\xfc v%d\r\n" % version * 50, "gfx/title.jpg": zf.noise_bytes(self.rng, 9000),
                 "fonts/main.fnt": zf.noise_bytes(self.rng, 500 * version * version)}
        if version == 2:
            files["text/credits.txt"] = b"K\xf6sz\xf6net\r\n" * 30
        files["voice/a.txt"] = b"Hang v%d\r\n" % version * 40
        zf.write_tree(self.hun, files)
        lines = [b"!data.pak", b"text\\*.txt", b"gfx\\title.jpg", b"!fonts.pak", b"fonts\\main.fnt",
                 b"!voice.pak", b"voice\\a.txt"]
        with open(os.path.join(self.hun, "telepit.txt"), "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in lines))

    def run_program(self, *options, script=b"telepit.txt"):
        return tf.run([*options, script, self.target, SOURCE], timeout=600)

    def install(self):
        done = self.run_program()
        self.assertEqual(done.returncode, 0, done.stderr)
        # What an install keeps for the uninstall is invisible: every reader
        # lists and extracts exactly the package's entries.
        for name in ("data.pak", "fonts.pak", "voice.pak"):
            failures = zf.readers_report(self.path(name))
            self.assertEqual(failures, [], name + "\n" + "\n".join(failures))

    def uninstall_script(self, lines):
        with open(os.path.join(self.hun, "eltavolit.txt"), "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in lines))

    def check_then_uninstall(self, lines):
        """--check --uninstall, then --uninstall, of a script of lines; the
        check changed nothing and foretold the uninstall's exit code,
        messages and log. Returns the check's report and the uninstall."""
        self.uninstall_script(lines)
        before = tf.snapshot(self.game)
        check = self.run_program(b"--check", b"--uninstall", script=b"eltavolit.txt")
        self.assertEqual(tf.snapshot(self.game), before, check.stdout)
        report = CheckReport(check.stdout)
        self.assertEqual((report.exit_code, check.stderr), (check.returncode, b""), check.stdout)

        done = self.run_program(b"--uninstall", script=b"eltavolit.txt")
        self.assertEqual(done.returncode, check.returncode, done.stderr + b"\n" + check.stdout)
        self.assertEqual(done.stderr, b"".join(tf.TITLE + m + b"\n" for m in report.messages()), check.stdout)
        with open(self.path("Quillmarsh.log"), "rb") as f:
            self.assertEqual(f.read(), log_bytes(SOURCE, b"eltavolit.txt", self.target, report.log_entries()))
        for name in ("data.pak", "fonts.pak", "speech.pak"):
            self.assertEqual(zf.leftovers(self.path(name)), [], name)
        return report, done

    def test_installs_given_back_byte_for_byte(self):
        self.translation(1)
        self.install()
        self.install()  # a reinstall: the same again
        self.translation(2)
        self.install()  # the second version over the first
        for name in ("data.pak", "fonts.pak"):
            self.assertNotEqual(sha256(self.path(name)), self.original[name], name)

        t = self.target
        report, done = self.check_then_uninstall([b"!data.pak", b"text\\*.txt", b"!fonts.pak", b"!DATA.PAK",
                                                  b"!voice.pak"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(report.log_entries(),
                         restored(t + b"data.pak") + restored(t + b"fonts.pak") + restored(t + b"voice.pak"))
        for name in ("data.pak", "fonts.pak", "speech.pak", "voice.pak"):
            self.assertEqual(sha256(self.path(name)), self.original[name], name)
        # What the check said it would give back: each package's original size.
        originals = [int(n) for n in re.findall(rb"to its original (\d+) bytes?", report.out)]
        self.assertEqual(originals, [os.path.getsize(self.path(n)) for n in ("data.pak", "fonts.pak", "voice.pak")])

        # Given back, a package holds nothing of ours: a second uninstall has
        # nothing to give back, leaves it as it is, and counts it as done.
        report, done = self.check_then_uninstall([b"!data.pak"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(report.log_entries(), untouched(t + b"data.pak"))
        self.assertEqual(sha256(self.path("data.pak")), self.original["data.pak"])

    def test_a_package_never_installed_has_nothing_to_give_back(self):
        self.translation(1)
        self.install()
        t = self.target
        report, done = self.check_then_uninstall([b"!speech.pak", b"!data.pak", b"!missing.pak"])
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(report.log_entries(),
                         untouched(t + b"speech.pak") + restored(t + b"data.pak") + missing(t + b"missing.pak"))
        self.assertEqual(sha256(self.path("speech.pak")), self.original["speech.pak"])
        self.assertEqual(sha256(self.path("data.pak")), self.original["data.pak"])
        self.assertNotEqual(sha256(self.path("fonts.pak")), self.original["fonts.pak"])  # not named: still installed


    def test_a_package_the_game_updated_since_is_refused_the_others_given_back(self):
        self.translation(1)
        self.install()
        # The game's update: Info-ZIP adds a file to data.pak (it writes the
        # archive anew), and appends bytes to voice.pak after its end record.
        extra = os.path.join(self.work, "patch")
        zf.write_tree(extra, {"text/patch.txt": b"1.0.1\r\n"})
        subprocess.run(["zip", "-q", self.path("data.pak"), "text/patch.txt"], cwd=extra, check=True)
        with open(self.path("voice.pak"), "ab") as f:
            f.write(b"patched by the game")
        updated = {name: sha256(self.path(name)) for name in ("data.pak", "voice.pak")}
        t = self.target
        report, done = self.check_then_uninstall([b"!data.pak", b"!fonts.pak", b"!voice.pak"])
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(report.log_entries(),
                         missing(t + b"data.pak") + restored(t + b"fonts.pak") + missing(t + b"voice.pak"))
        self.assertIn(text_bytes("kGiveBackChanged"), done.stderr)
        self.assertEqual(done.stderr.count(parts("kGiveBackChanged")[0].split(b". Az ")[-1]), 2, done.stderr)
        self.assertEqual({name: sha256(self.path(name)) for name in ("data.pak", "voice.pak")}, updated)
        self.assertEqual(sha256(self.path("fonts.pak")), self.original["fonts.pak"])


if __name__ == "__main__":
    tf.main()
