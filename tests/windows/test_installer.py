"""tarnwick.exe under Wine, in Xvfb with Openbox and without a display.

The demo install must give the log and packages that the Linux program
gives on the same demo; a target folder passed in quotes keeps its trailing
backslash (box_probe.exe starts the program on an exact command line); a
missing script shows the error box and leaves the window up until it is
closed; without DelZip179.dll every file line says so in a message window
and is logged as failed; links and hard links a translation pack brings
(made from Linux: Wine shows a POSIX link as the plain file or folder it
leads to, and makes no link of its own) never steer a write, a removal or a
read outside the game. box_probe.exe, run in the same Wine prefix, reads
the boxes (texts, buttons, which standard icon) and presses their buttons;
another one holds Wine's desktop from the start, so that no program waits
for it to come up (see wine_desktop.hold_desktop).

    python3 tests/windows/test_installer.py [WINDOWS_BUILD [LINUX_BUILD]]

or with $WINDOWS_BUILD (tarnwick.exe, DelZip179.dll, box_probe.exe) and
$LINUX_BUILD (tarnwick, libDelZip179.so; only the comparison needs it). One
Wine prefix in a scratch folder serves every case; its server is stopped
at the end.
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import types
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
try:
    import tarnwick_fixtures as tf
except ImportError:  # run by hand or by make: ctest would put tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(HERE, "..", "common"))
    import tarnwick_fixtures as tf
from tarnwick_fixtures import (CAPTION, TITLE, demo_entries, demo_log, failed, installed, log_bytes, missing,  # noqa: E402
                               packages_of, selected, snapshot, w1250)
from own_texts import text, text_bytes  # noqa: E402
from wine_desktop import hold_desktop, windows_path  # noqa: E402
from xsession import CEILING, XSession  # noqa: E402

WINDOWS_BUILD = os.environ.get("WINDOWS_BUILD", "")
LINUX_BUILD = os.environ.get("LINUX_BUILD", "")

scratch = None
wine_env = None
session = None
desktop_holder = None
# How long box_probe waits for a window: a ceiling only a hang reaches.
WAIT_MS = str(CEILING * 1000)


def setUpModule():
    global scratch, wine_env, session, desktop_holder
    build = os.path.abspath(WINDOWS_BUILD) if WINDOWS_BUILD else ""
    needed = ["tarnwick.exe", "DelZip179.dll", "box_probe.exe", "file_holder.exe"]
    if not build or not all(os.path.exists(os.path.join(build, f)) for f in needed):
        raise unittest.SkipTest("WINDOWS_BUILD does not hold " + ", ".join(needed))
    for tool in ("wine", "wineserver", "Xvfb", "openbox", "unzip"):
        if not shutil.which(tool):
            raise unittest.SkipTest(tool + " is not installed")
    scratch = tempfile.mkdtemp(prefix="test_installer.")
    unittest.addModuleCleanup(shutil.rmtree, scratch, True)
    wine_env = tf.headless_env()
    # A Hungarian system: its ANSI code page is Windows-1250.
    wine_env.update(WINEPREFIX=os.path.join(scratch, "prefix"), WINEDEBUG="-all",
                    WINEDLLOVERRIDES="mshtml=,mscoree=", LANG="hu_HU.UTF-8", LC_ALL="hu_HU.UTF-8")
    # The program with its library, and the program alone.
    for folder, files in (("bin", needed), ("nolib", ["tarnwick.exe"])):
        os.makedirs(os.path.join(scratch, folder))
        for f in files:
            shutil.copy(os.path.join(build, f), os.path.join(scratch, folder, f))
    # One X session and one Wine server for every case, the server started
    # before the first program and stopped before the X server goes.
    session = XSession(types.SimpleNamespace(addCleanup=unittest.addModuleCleanup), window_manager=True)
    os.makedirs(wine_env["WINEPREFIX"])
    unittest.addModuleCleanup(stop_wine)
    subprocess.run(["wineserver", "-p"], env=wine_env, check=True)
    subprocess.run(["wineboot", "-i"], env=environment(True), cwd=scratch, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=CEILING)
    desktop_holder = hold_desktop(environment(True), os.path.join(scratch, "bin", "box_probe.exe"), scratch)


def stop_wine():
    subprocess.run(["wineserver", "-k"], env=wine_env, check=False)
    subprocess.run(["wineserver", "-w"], env=wine_env, check=False)
    if desktop_holder:
        desktop_holder.wait()


def environment(display):
    return dict(wine_env, DISPLAY=session.display) if display else wine_env


def wine(program, *args, display=False, timeout=CEILING, cwd=None):
    """Runs a program of the scratch folder under Wine, in the scratch folder
    or cwd; (exit code, stdout, stderr).

    Its output goes to files, not pipes: a helper process that Wine starts
    on the way (its desktop, its services) inherits them and keeps a pipe
    open long after the program has ended."""
    with tempfile.TemporaryFile(dir=scratch) as out, tempfile.TemporaryFile(dir=scratch) as err:
        rc = subprocess.run(["wine", os.path.join(scratch, program), *args], env=environment(display), cwd=cwd or scratch,
                            stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return rc, out.read(), err.read()


def start(program, *args):
    """Starts a program of the scratch folder under Wine on the display,
    with the trace of its window's steps."""
    handle, err_path = tempfile.mkstemp(prefix="stderr.", dir=scratch)
    env = dict(environment(True), TARNWICK_TRACE=windows_path(err_path + ".trace"))
    with os.fdopen(handle, "wb") as err:
        process = subprocess.Popen(["wine", os.path.join(scratch, program), *args], env=env,
                                   cwd=scratch, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    process.err_path = err_path
    return process


def steps(process):
    try:
        with open(process.err_path + ".trace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def trace(process):
    """The window's steps but the progress line's."""
    return [s for s in steps(process) if not s.startswith("drawn ")]


def drawn(process):
    """The widths the progress line was drawn at, in order."""
    return [int(s.split()[1]) for s in steps(process) if s.startswith("drawn ")]


# The window's steps in a whole run: shown where designed, moved to the
# top-left corner, closed.
WHOLE_RUN = ["shown 333 148", "activated", "moved 333 10", "moved 10 10", "closed"]


def stopped(process, timeout=CEILING):
    """Waits for a started program; (exit code, its messages on stderr)."""
    try:
        rc = process.wait(timeout)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    with open(process.err_path, "rb") as f:
        return rc, messages(f.read())


def without_last_words(rc, said, game):
    """The messages of a run but its last words, which are checked: the end
    notice after a run with HIBA entries, the hint beside a stop error."""
    if rc == 2:
        assert said and said[-1] == notice(game, log_of(game).count(b"\r\nHIBA: ")), said
        return said[:-1]
    if rc == 1:
        assert len(said) >= 2 and said[-1].startswith(TITLE + windows_path(game).encode()), said
        return said[:-1]
    return said


def box_seen(box):
    """What box_probe saw of a box and did to it."""
    return {k: box.get(k) for k in ("caption", "owner", "text", "button", "icon", "pressed")}


def notice(game, failed_lines, uninstall=False):
    """The message at the end of a run (an uninstall) whose log holds HIBA entries."""
    return tf.failure_notice(failed_lines, (windows_path(game) + "\\Quillmarsh.log").encode(), "cp1250",
                             uninstall)[:-1]


def messages(stderr):
    """The program's own messages, without whatever Wine adds."""
    return [line for line in stderr.splitlines() if line.startswith(TITLE)]


def probe(*args, display=True):
    """box_probe.exe's answer: (exit code, {key: [values]})."""
    rc, out, err = wine("bin/box_probe.exe", *args, display=display, timeout=2 * CEILING)
    facts = {"messages": messages(err)}  # those of a program it ran
    for line in out.decode("latin-1").splitlines():
        key, _, value = line.partition(" ")
        facts.setdefault(key, []).append(value)
    return rc, facts


def demo_game(name):
    """A copy of the demo game with its packages built, at <scratch>/<name>/Game."""
    return tf.demo_game(os.path.join(scratch, name))


def log_of(game):
    path = os.path.join(game, "Quillmarsh.log")
    return tf.read_bytes(path) if os.path.exists(path) else None


class Checks(unittest.TestCase):
    def assertInstalled(self, game):
        """The demo's translation is in its packages, which unzip accepts."""
        tf.check_demo_installed(self, game)


class DemoInstall(Checks):
    def test_same_log_and_packages_as_the_linux_program(self):
        linux = os.path.abspath(LINUX_BUILD) if LINUX_BUILD else ""
        if not os.path.exists(os.path.join(linux, "tarnwick")):
            self.skipTest("LINUX_BUILD does not hold tarnwick")
        game = demo_game("linux")
        done = tf.run(["telepit.txt", game + "/", "Hun\\"], cwd=scratch, program=os.path.join(linux, "tarnwick"))
        # speech.pak is missing
        self.assertEqual((done.returncode, done.stderr), (2, tf.failure_notice(1, os.fsencode(game) + b"/Quillmarsh.log")))
        linux_target = os.fsencode(game) + b"/"
        linux_log, linux_packages = log_of(game), packages_of(game)
        self.assertEqual(linux_log, demo_log(linux_target, demo_entries(linux_target, lambda p: [
            w1250("Telepítés: ") + p])))

        for display in (False, True):
            with self.subTest(display=display):
                game = demo_game("windows-display" if display else "windows-headless")
                target = windows_path(game) + "\\"
                if display:
                    program = start("bin/tarnwick.exe", "telepit.txt", target, "Hun\\")
                    try:  # the window at the end, after the banner has closed
                        seen, box = probe("box", CAPTION, WAIT_MS, "&OK")
                        self.assertEqual(seen, 0, box)
                        seen_box = box_seen(box)
                        # wrapped lines, joined; in the system's bytes, which box_probe prints
                        seen_box["text"] = [t.replace("|", " ").encode("latin-1") for t in seen_box["text"]]
                        self.assertEqual(seen_box, {
                            "caption": [CAPTION], "owner": [CAPTION], "button": ["&OK"], "icon": ["stop"],
                            "pressed": ["&OK"], "text": [text_bytes("kInstallFailed", 1, (target + "Quillmarsh.log")
                                                                    .encode("cp1250"), encoding="cp1250")]})
                    except BaseException:
                        program.kill()
                        raise
                    rc, err = stopped(program)
                    self.assertEqual(trace(program), WHOLE_RUN)
                else:
                    rc, _, stderr = wine("bin/tarnwick.exe", "telepit.txt", target, "Hun\\")
                    err = messages(stderr)
                self.assertEqual((rc, err), (2, [notice(game, 1)]))
                self.assertEqual(log_of(game), linux_log.replace(linux_target, target.encode()))
                self.assertEqual(packages_of(game), linux_packages)
                self.assertInstalled(game)


class Uninstall(Checks):
    def test_packages_never_installed_or_missing_are_logged_and_left_alone(self):
        # The demo's packages were never installed into: each has nothing to
        # give back (speech.pak is missing), and --check --uninstall says so first.
        game = demo_game("uninstall")
        target = windows_path(game) + "\\"
        before = snapshot(game)
        rc, out, err = wine("bin/tarnwick.exe", "--uninstall", "--check", "telepit.txt", target, "Hun\\")
        self.assertEqual((rc, messages(err)), (2, []), out)
        self.assertIn(b"summary: 7 lines (3 package lines); 0 packages to give back", out)
        self.assertEqual(snapshot(game), before)
        rc, _, err = wine("bin/tarnwick.exe", "--uninstall", "telepit.txt", target, "Hun\\")
        said = messages(err)
        self.assertEqual((rc, said), (2, [notice(game, 1, uninstall=True)]), said)
        t = target.encode()
        self.assertEqual(log_of(game), log_bytes(b"Hun\\", b"telepit.txt", t, tf.untouched(t + b"data.pak") +
                                                 missing(t + b"speech.pak") + tf.untouched(t + b"fonts.pak")))
        after = snapshot(game)
        del after["Quillmarsh.log"]
        self.assertEqual(after, before)

    def test_installs_given_back_byte_for_byte(self):
        # The demo installed twice (the second a reinstall over the first),
        # then uninstalled by the same script: data.pak and fonts.pak come
        # back byte for byte, speech.pak is missing.
        game = demo_game("give-back")
        target = windows_path(game) + "\\"
        before = snapshot(game)
        for _ in range(2):
            rc, _, err = wine("bin/tarnwick.exe", "telepit.txt", target, "Hun\\")
            self.assertEqual((rc, messages(err)), (2, [notice(game, 1)]))
        self.assertInstalled(game)
        installed = snapshot(game)
        for name in ("data.pak", "fonts.pak"):
            self.assertNotEqual(installed[name], before[name], name)
        rc, out, err = wine("bin/tarnwick.exe", "--uninstall", "--check", "telepit.txt", target, "Hun\\")
        self.assertEqual((rc, messages(err)), (2, []), out)
        self.assertIn(b"; 2 packages to give back", out)
        self.assertEqual(snapshot(game), installed)
        rc, _, err = wine("bin/tarnwick.exe", "--uninstall", "telepit.txt", target, "Hun\\")
        self.assertEqual((rc, messages(err)[-1:]), (2, [notice(game, 1, uninstall=True)]), err)
        t = target.encode()
        self.assertEqual(log_of(game), log_bytes(b"Hun\\", b"telepit.txt", t, tf.restored(t + b"data.pak") +
                                                 missing(t + b"speech.pak") + tf.restored(t + b"fonts.pak")))
        after = snapshot(game)
        del after["Quillmarsh.log"]
        self.assertEqual(after, before)


class CommandLine(Checks):
    # The raw command lines: {exe} the program, {target} the game folder
    # (with a blank in it) without its trailing backslash.
    CASES = [
        ("quoted with its trailing backslash", '{exe} telepit.txt "{target}\\" Hun\\'),
        ("quoted pieces run together, tabs", '"{exe}"\t"telepit.txt"  {head}"{tail}\\"\t"Hun\\"'),
    ]

    def test_quoted_target_keeps_its_trailing_backslash(self):
        for i, (name, form) in enumerate(self.CASES):
            with self.subTest(name):
                game = demo_game("quoted %d/x y" % i)
                target = windows_path(game)
                head, tail = target.split(" ", 1)
                line = form.format(exe=windows_path(os.path.join(scratch, "bin", "tarnwick.exe")), target=target,
                                   head=head, tail=" " + tail)
                command = os.path.join(scratch, "command%d.txt" % i)
                with open(command, "wb") as f:
                    f.write(line.encode())
                rc, facts = probe("run", windows_path(command), WAIT_MS, display=False)
                self.assertEqual((rc, facts.get("exit")), (0, ["2"]), facts)
                self.assertIn(w1250("Célkönyvtár: ") + target.encode() + b"\\\r\n", log_of(game))
                self.assertInstalled(game)


class ErrorBox(Checks):
    def test_missing_script_box_then_the_window_stays_until_closed(self):
        game = demo_game("missing-script")
        target = windows_path(game) + "\\"
        hint = target.encode("cp1250") + b"Hun\\nothing.txt: " + text_bytes("kStopScriptMissing", encoding="cp1250")
        program = start("bin/tarnwick.exe", "nothing.txt", target, "Hun\\")
        try:
            rc, box = probe("box", CAPTION, WAIT_MS, "OK")
            self.assertEqual(rc, 0, box)
            self.assertEqual(box_seen(box), {"caption": [CAPTION], "owner": [CAPTION], "text": ["File not found."],
                                             "button": ["OK"], "icon": ["stop"], "pressed": ["OK"]})
            # Right after it, the script that is missing and what to do.
            rc, box = probe("box", CAPTION, WAIT_MS, "&OK")
            self.assertEqual(rc, 0, box)
            self.assertEqual((box["icon"], box["pressed"]), (["information"], ["&OK"]))
            self.assertEqual(" ".join(box["text"]).replace("|", " ").encode("latin-1"), hint)
            rc, window = probe("window", "Quillmarsh", WAIT_MS)
            self.assertEqual(rc, 0, window)
            self.assertEqual((window["visible"], window["enabled"]), (["1"], ["1"]))
            self.assertEqual(window["frame"][0].split()[:2], ["10", "10"])
            self.assertIsNone(program.poll(), "the program ended before its window was closed")
            self.assertEqual(trace(program), WHOLE_RUN[:-1])
            self.assertEqual(probe("close", "Quillmarsh")[0], 0)
        except BaseException:
            program.kill()  # a box left open would hold it
            raise
        rc, err = stopped(program)
        self.assertEqual((rc, err), (1, [TITLE + b"File not found.", TITLE + hint]))
        self.assertEqual(trace(program), WHOLE_RUN)  # closed by us, after the box
        self.assertIsNone(log_of(game))

    def test_silent_switch_opens_no_window(self):
        # /S (or --silent): neither the end notice nor a stop waits in a
        # window; what they say goes to standard error.
        game = demo_game("silent")
        target = windows_path(game) + "\\"
        hint = target.encode("cp1250") + b"Hun\\nothing.txt: " + text_bytes("kStopScriptMissing", encoding="cp1250")
        for args, rc, said in [(["/S", "telepit.txt", target, "Hun\\"], 2, [notice(game, 1)]),
                               (["/S", "--uninstall", "telepit.txt", target, "Hun\\"], 2,
                                [notice(game, 1, uninstall=True)]),
                               (["--silent", "nothing.txt", target, "Hun\\"], 1,
                                [TITLE + b"File not found.", TITLE + hint])]:
            with self.subTest(args=args):
                program = start("bin/tarnwick.exe", *args)
                self.assertEqual(stopped(program), (rc, said))
                self.assertEqual(trace(program), [])

    def test_missing_script_headless(self):
        game = demo_game("missing-script-headless")
        rc, _, stderr = wine("bin/tarnwick.exe", "nothing.txt", windows_path(game) + "\\", "Hun\\")
        self.assertEqual((rc, without_last_words(rc, messages(stderr), game)), (1, [TITLE + b"File not found."]))
        self.assertIsNone(log_of(game))


class Scripts(Checks):
    """Scripts as translators save them, on a Hungarian system (code page
    Windows-1250; Wine keeps names in UTF-8 on the disk below it)."""

    def test_names_whatever_the_script_encoding(self):
        title, font = "gfx\\Főcím.png", "fonts\\Címsor.fnt"
        lines = ["!data.pak", title, font]
        # (how it is saved, the script's bytes)
        for i, (saved, script) in enumerate([
                ("ANSI (Windows-1250)", "".join(l + "\r\n" for l in lines).encode("cp1250")),
                ("UTF-8", "".join(l + "\r\n" for l in lines).encode()),
                ("UTF-8 with its mark", "\ufeff".encode() + "".join(l + "\r\n" for l in lines).encode()),
                ("Unicode (UTF-16 LE)", "\ufeff".encode("utf-16-le") + "".join(l + "\r\n" for l in lines).encode("utf-16-le")),
                ("UTF-16 BE", "\ufeff".encode("utf-16-be") + "".join(l + "\r\n" for l in lines).encode("utf-16-be"))]):
            with self.subTest(saved):
                g = PackGame("script-%d" % i)
                # A package whose names carry the UTF-8 flag (Python's zipfile sets it).
                with zipfile.ZipFile(g.package, "w") as z:
                    z.writestr("fonts/Címsor.fnt", b"old font")
                for name, data in (("gfx/Főcím.png", b"title"), ("fonts/Címsor.fnt", b"new font")):
                    os.makedirs(os.path.dirname(os.path.join(g.src, name)), exist_ok=True)
                    g.write(os.path.join(g.src, name), data)
                g.write(os.path.join(g.src, "telepit.txt"), script)
                self.assertEqual(g.run(), (0, []))
                # The log is in the system's code page but where the script's
                # bytes are UTF-8, which it keeps as written.
                logged = "utf-8" if saved.startswith("UTF-8") else "cp1250"
                self.assertIn(w1250("Telepítés: ") + g.target + b"Hun\\" + title.encode(logged) + b"\r\n",
                              g.read_log())
                # Replaced, not added beside: the game would go on reading the old entry.
                self.assertEqual(g.entries(), {"fonts/Címsor.fnt": b"new font", "gfx/Főcím.png": b"title"})
                check_rc, out, _ = wine("bin/tarnwick.exe", "--check", "telepit.txt", g.target.decode(), "Hun\\")
                self.assertEqual(check_rc, 0, out)
                self.assertIn(b"script encoding: " + (b"UTF-16" if "UTF-16" in saved else b""), out)

    def test_a_letter_the_code_page_lacks_is_logged_as_a_question_mark(self):
        g = PackGame("script-lacking")
        lines = ["!data.pak", "ma\u00f1ana.txt", "a.txt"]  # no n with a tilde in Windows-1250
        g.write(os.path.join(g.src, "telepit.txt"),
                "\ufeff".encode("utf-16-le") + "".join(l + "\r\n" for l in lines).encode("utf-16-le"))
        rc, _ = g.run()
        self.assertEqual(rc, 2)
        t = g.target
        self.assertEqual(g.read_log(), g.expected_log(selected(t + b"data.pak") + failed(t + b"Hun\\ma?ana.txt") +
                                                      installed(t + b"Hun\\a.txt")))

    def test_help(self):
        for option in ("--help", "-h", "/?"):
            with self.subTest(option):
                rc, out, _ = wine("bin/tarnwick.exe", option)
                self.assertEqual(rc, 0)
                self.assertIn(b"tarnwick --check SCRIPT TARGETDIR SOURCESUBDIR", out)
                self.assertIn("Kilépési kód".encode("cp1250"), out)

    def test_progress_moves_within_one_long_line(self):
        g = PackGame("progress")
        for i in range(10):
            g.write(os.path.join(g.src, "f%02d.bin" % i), os.urandom(2 << 20))
        g.script([b"!data.pak", b"f*.bin"])  # the long line starts 11 bytes of 19 in
        program = start("bin/tarnwick.exe", "telepit.txt", g.target.decode(), "Hun\\")
        rc, err = stopped(program)
        self.assertEqual((rc, err), (0, []))
        start_width = 115 * 11 // 19
        within = [w for w in drawn(program) if start_width < w < 115]
        self.assertGreaterEqual(len(within), 2, drawn(program))
        self.assertEqual(drawn(program), sorted(drawn(program)))


class HeldOpen(Checks):
    """The game still running: it holds a package open, sharing nothing."""

    def test_nothing_is_written_and_the_player_is_told_to_close_it(self):
        g = PackGame("held")
        with zipfile.ZipFile(os.path.join(g.game, "fonts.pak"), "w") as z:
            z.writestr("main.fnt", b"FNT")
        g.script([b"!fonts.pak", b"a.txt", b"!data.pak", b"a.txt"])
        before = snapshot(g.game)
        out_path = os.path.join(g.root, "holder.out")
        with open(out_path, "wb") as out:
            holder = subprocess.Popen(["wine", os.path.join(scratch, "bin", "file_holder.exe"), "hold",
                                       windows_path(g.package), "600"], env=wine_env, cwd=scratch,
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        while b"holding" not in tf.read_bytes(out_path):
            self.assertIsNone(holder.poll(), tf.read_bytes(out_path))
            time.sleep(0.05)
        rc, _, err = wine("bin/tarnwick.exe", "telepit.txt", g.target.decode(), "Hun\\")
        t = g.target
        self.assertEqual(g.read_log(), g.expected_log(
            [b"", b"HIBA: " + t + b"data.pak",
             w1250("A játék vagy egy másik program nyitva tartja, ezért semmi sem változott."), b""]))
        self.assertEqual(rc, 2)
        self.assertEqual(messages(err), [TITLE + text_bytes("kInstallHeldOne", t + b"data.pak", encoding="cp1250")])
        after = snapshot(g.game)
        del after["Quillmarsh.log"]
        self.assertEqual(after, before)


class FullDisk(Checks):
    """The game on a disk with too little room for the translation: the
    system's free space (GetDiskFreeSpaceExW) refuses the package before a
    byte is written, with one message."""

    def test_the_package_is_refused_once_and_left_as_it_was(self):
        mount = tempfile.mkdtemp(dir=scratch)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", mount], capture_output=True)
        if done.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", mount], check=False)
        game = os.path.join(mount, "Game")
        os.makedirs(os.path.join(game, "Hun"))
        package = os.path.join(game, "data.pak")
        with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(50):
                z.writestr(f"text/t{i}.txt", b"original %d " % i * 50)
        for name in ("a.bin", "b.bin"):
            PackGame.write(os.path.join(game, "Hun", name), os.urandom(600 << 10))
        PackGame.write(os.path.join(game, "Hun", "telepit.txt"), b"!data.pak\r\na.bin\r\nb.bin\r\n")
        before = tf.read_bytes(package)
        filler = os.path.join(mount, "filler")
        with open(filler, "wb") as f:
            f.truncate(0)
            block = os.urandom(64 << 10)
            try:
                while True:
                    f.write(block)
                    f.flush()
            except OSError:
                pass
        os.truncate(filler, os.path.getsize(filler) - (256 << 10))
        target = (windows_path(game) + "\\").encode()
        rc, _, err = wine("bin/tarnwick.exe", "telepit.txt", target.decode(), "Hun\\")
        os.remove(filler)
        self.assertEqual(rc, 2, err)
        told = messages(err)
        self.assertEqual(len(told), 2, told)  # the refusal, then the end message
        self.assertTrue(told[0].startswith(TITLE + w1250("Nincs elég hely a lemezen a csomag (") + target), told)
        self.assertEqual(tf.read_bytes(package), before)
        self.assertEqual(sorted(os.listdir(game)), ["Hun", "Quillmarsh.log", "data.pak"])
        self.assertEqual(log_of(game), log_bytes(b"Hun\\", b"telepit.txt", target, selected(target + b"data.pak") +
                                                 failed(target + b"Hun\\a.bin") + failed(target + b"Hun\\b.bin")))


class NoLibrary(Checks):
    """Without DelZip179.dll beside the program each add fails on its own."""

    FILE_LINES = 3  # under the demo's two packages that exist

    def check_run(self, game, rc, err, before):
        target = (windows_path(game) + "\\").encode()
        self.assertEqual(rc, 2)
        self.assertEqual(err, [TITLE + b"Failed to load DelZip179.dll"] * self.FILE_LINES +
                         [notice(game, self.FILE_LINES + 1)])  # and speech.pak
        self.assertEqual(log_of(game), demo_log(target, demo_entries(target, failed)))
        self.assertEqual(packages_of(game), before)

    def test_a_message_window_for_each_file_line(self):
        game = demo_game("nolib")
        before = packages_of(game)
        program = start("nolib/tarnwick.exe", "telepit.txt", windows_path(game) + "\\", "Hun\\")
        try:
            for i in range(self.FILE_LINES):
                rc, box = probe("box", CAPTION, WAIT_MS, "OK")
                self.assertEqual(rc, 0, (i, box))
                self.assertEqual(box_seen(box), {"caption": [CAPTION], "owner": [CAPTION],
                                                 "text": ["Failed to load DelZip179.dll"], "button": ["&OK"],
                                                 "icon": ["stop"], "pressed": ["&OK"]}, i)
            self.assertEqual(probe("box", CAPTION, WAIT_MS, "&OK")[0], 0)  # the end of the run
        except BaseException:
            program.kill()  # a box left open would hold it
            raise
        rc, err = stopped(program)
        self.check_run(game, rc, err, before)
        self.assertEqual(trace(program), WHOLE_RUN)

    def test_headless(self):
        game = demo_game("nolib-headless")
        before = packages_of(game)
        rc, _, stderr = wine("nolib/tarnwick.exe", "telepit.txt", windows_path(game) + "\\", "Hun\\")
        self.check_run(game, rc, messages(stderr), before)

    def test_never_from_the_current_folder(self):
        """Started from the pack's folder, which brings a DelZip179.dll of its
        own (a genuine one here: loaded, it would add every file), the
        program looks in its own folder and the system's alone."""
        game = demo_game("nolib-planted")
        src = os.path.join(game, "Hun")
        shutil.copy(os.path.join(scratch, "bin", "DelZip179.dll"), src)
        before = packages_of(game)
        rc, _, stderr = wine("nolib/tarnwick.exe", "telepit.txt", windows_path(game) + "\\", "Hun\\", cwd=src)
        self.check_run(game, rc, messages(stderr), before)
        rc, out, _ = wine("nolib/tarnwick.exe", "--version", cwd=src)
        self.assertEqual((rc, out.splitlines()[1:]), (1, [b"DelZip179.dll: not found"]))


class PackGame:
    """<scratch>/<name>/Game/ with data.pak (keep.bin, and big.bin, most of
    the package) and the source folder Hun/ (a.txt, sub/b.txt, a small
    big.bin, keep.bin), beside <scratch>/<name>/outside/ holding secret.txt and x.pak."""

    SECRET = b"outside file: never write me\r\n"

    def __init__(self, name):
        self.root = os.path.join(scratch, name)
        self.game = os.path.join(self.root, "Game")
        self.src = os.path.join(self.game, "Hun")
        self.outside = os.path.join(self.root, "outside")
        self.secret = os.path.join(self.outside, "secret.txt")
        self.log = os.path.join(self.game, "Quillmarsh.log")
        self.package = os.path.join(self.game, "data.pak")
        self.target = (windows_path(self.game) + "\\").encode()
        os.makedirs(os.path.join(self.src, "sub"))
        os.makedirs(self.outside)
        for path, data in ((self.secret, self.SECRET), (os.path.join(self.src, "a.txt"), b"translated a"),
                           (os.path.join(self.src, "sub", "b.txt"), b"translated b"),
                           (os.path.join(self.src, "big.bin"), b"a small big.bin"),
                           (os.path.join(self.src, "keep.bin"), b"a translated keep.bin")):
            self.write(path, data)
        with zipfile.ZipFile(self.package, "w", zipfile.ZIP_STORED) as z:
            z.writestr("keep.bin", os.urandom(3000))
            z.writestr("big.bin", os.urandom(20000))  # replacing it rewrites the package
        with zipfile.ZipFile(os.path.join(self.outside, "x.pak"), "w") as z:
            z.writestr("keep.bin", b"the player's own package")

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    def script(self, lines):
        self.write(os.path.join(self.src, "telepit.txt"), b"".join(line + b"\r\n" for line in lines))

    def run(self, lines=None):
        """Runs the script (of these lines, when given) headless: (exit code,
        messages)."""
        if lines is not None:
            self.script(lines)
        rc, _, stderr = wine("bin/tarnwick.exe", "telepit.txt", self.target.decode(), "Hun\\")
        return rc, without_last_words(rc, messages(stderr), self.game)

    def read_log(self):
        return log_of(self.game)

    def expected_log(self, entries):
        return log_bytes(b"Hun\\", b"telepit.txt", self.target, entries)

    def entries(self, package=None):
        with zipfile.ZipFile(package or self.package) as z:
            return {i.filename: z.read(i) for i in z.infolist()}


class PackLinks(Checks):
    """What a translation pack can bring at the names the installer writes
    and reads: POSIX links made from Linux, which Wine shows as the plain
    files and folders they lead to (a dangling one as nothing at all), and
    hard links. Wine makes no link of its own (CreateSymbolicLinkA reports
    success and makes nothing; mklink /J fails), so Windows' own links and
    junctions are not seen here. Each case runs headless on a PackGame;
    nothing outside the game is ever written, created or removed."""

    def assertOutsideUntouched(self, g, before):
        self.assertEqual(snapshot(g.outside), before, "a file outside the game was written, created or removed")

    def test_the_log_is_never_written_through_another_name(self):
        cases = [
            ("a link to an outside file", lambda g: os.symlink(g.secret, g.log)),
            ("a link to an outside file not yet there", lambda g: os.symlink(os.path.join(g.outside, "new"), g.log)),
            ("a link spelled in another case", lambda g: os.symlink(g.secret, os.path.join(g.game, "quillmarsh.LOG"))),
            ("a link to nothing spelled in another case",
             lambda g: os.symlink(os.path.join(g.outside, "new"), os.path.join(g.game, "quillmarsh.LOG"))),
            ("a hard link to an outside file", lambda g: os.link(g.secret, g.log)),
            ("a FIFO", lambda g: os.mkfifo(g.log)),
        ]
        for i, (what, make) in enumerate(cases):
            with self.subTest(what):
                g = PackGame("log-%d" % i)
                make(g)
                g.script([b"!data.pak", b"a.txt"])
                before = snapshot(g.root)
                self.assertEqual(g.run(), (1, [TITLE + b"File access denied."]))
                self.assertEqual(snapshot(g.root), before, "a file was written, created or removed")

    def test_side_files_are_never_written_through(self):
        """NAME.dzundo (an add appending in place) and NAME.dztmp (an add
        that replaces the first entry where no kept entry fits in its place,
        which rewrites the package).
        Whatever is at the name is cleared and the add goes on, as on
        Linux: a leftover file (a journal that does not belong is set
        aside with a message), and a link, unread, which Wine shows as the
        file it leads to (or as nothing at all) and would remove that file
        instead of itself."""
        cases = [
            (".dzundo", b"a.txt", "a leftover file", lambda g, side: PackGame.write(side, b"junk")),
            (".dzundo", b"a.txt", "a link to an outside file", lambda g, side: os.symlink(g.secret, side)),
            (".dzundo", b"a.txt", "a link to nothing", lambda g, side: os.symlink(os.path.join(g.outside, "new"), side)),
            (".dztmp", b"keep.bin", "a leftover file", lambda g, side: PackGame.write(side, b"junk")),
            (".dztmp", b"keep.bin", "a link to an outside file", lambda g, side: os.symlink(g.secret, side)),
            (".dztmp", b"keep.bin", "a link to nothing",
             lambda g, side: os.symlink(os.path.join(g.outside, "new"), side)),
        ]
        for i, (suffix, line, what, make) in enumerate(cases):
            with self.subTest(suffix + " as " + what):
                g = PackGame("side-%d" % i)
                side = g.package + suffix
                make(g, side)
                before, package = snapshot(g.outside), os.stat(g.package).st_ino
                rc, err = g.run([b"!data.pak", line])
                self.assertOutsideUntouched(g, before)
                path = g.target + b"Hun\\" + line
                # A leftover record proves nothing: it is set aside, and the
                # player is told.
                told = [] if suffix == ".dztmp" or what != "a leftover file" else [
                    TITLE + text_bytes("kRecoverySetAside", g.target + b"data.pak.dzundo", g.target + b"data.pak",
                                       encoding="cp1250")]
                self.assertEqual((rc, err), (0, told))
                self.assertEqual(g.read_log(), g.expected_log(selected(g.target + b"data.pak") + installed(path)))
                self.assertEqual(g.entries()[line.decode()], tf.read_bytes(os.path.join(g.src, line.decode())))
                self.assertEqual(sorted(os.listdir(g.game)), ["Hun", "Quillmarsh.log", "data.pak"])
                if suffix == ".dztmp":  # rewritten: a new file renamed over the package (which keeps
                    self.assertNotEqual(os.stat(g.package).st_ino, package)  # the original whole after it)

    def test_package_lines(self):
        """A package reached through a link inside the source folder is
        refused; one whose name holds a wildcard is never written or
        created; a link the player keeps in the game folder is followed."""
        t = lambda g, rel: g.target + rel  # noqa: E731
        cases = [
            ("through a link inside the source folder", lambda g: os.symlink(g.outside, os.path.join(g.src, "evil")),
             [b"!Hun\\evil\\x.pak", b"a.txt"], 2,
             lambda g: missing(t(g, b"Hun\\evil\\x.pak")),
             lambda g: [TITLE + text_bytes("kPackageRefused", text_bytes("kReachGuardedLink", encoding="cp1250"),
                                           t(g, b"Hun\\evil\\x.pak"), encoding="cp1250")]),
            ("a wildcard while data.pak exists", None, [b"!dat?.pak", b"a.txt", b"!data.pa*", b"a.txt"], 2,
             lambda g: (selected(t(g, b"dat?.pak")) + failed(t(g, b"Hun\\a.txt")) + selected(t(g, b"data.pa*")) +
                        failed(t(g, b"Hun\\a.txt"))),
             lambda g: [line for name in (b"dat?.pak", b"data.pa*") for line in (
                 TITLE + b"Cannot write to " + t(g, name),
                 TITLE + text_bytes("kPackageUnreachable", t(g, name), text_bytes("kReachWildcard", encoding="cp1250"),
                                    encoding="cp1250"))]),
            ("through the player's link in the game folder", lambda g: os.symlink(g.outside, os.path.join(g.game, "moved")),
             [b"!moved\\x.pak", b"a.txt"], 0,
             lambda g: selected(t(g, b"moved\\x.pak")) + installed(t(g, b"Hun\\a.txt")),
             lambda g: []),
        ]
        for i, (what, make, lines, rc, entries, err) in enumerate(cases):
            with self.subTest(what):
                g = PackGame("package-%d" % i)
                if make:
                    make(g)
                before, package = snapshot(g.outside), tf.read_bytes(g.package)
                self.assertEqual(g.run(lines), (rc, err(g)))
                self.assertEqual(g.read_log(), g.expected_log(entries(g)))
                self.assertEqual(tf.read_bytes(g.package), package)
                names = [n for _, _, files in os.walk(g.root) for n in files]
                self.assertFalse([n for n in names if "?" in n or "*" in n], names)
                if rc == 0:
                    self.assertEqual(g.entries(os.path.join(g.outside, "x.pak"))["a.txt"], b"translated a")
                else:
                    self.assertOutsideUntouched(g, before)

    def test_file_lines(self):
        """A link in the source folder that leads outside it is refused
        (named alone, or met by a wildcard); a link to a folder is not
        searched; a link to a file inside the source folder is added."""
        leads_outside = lambda g, name: [  # noqa: E731
            TITLE + text_bytes("kNothingAdded", text_bytes("kLeadsOutside", g.target + b"Hun\\" + name, g.target + b"Hun",
                                                           encoding="cp1250"), encoding="cp1250"),
            TITLE + b"DLL Error - Aborting"]
        secret_link = lambda g: os.symlink(g.secret, os.path.join(g.src, "link.txt"))  # noqa: E731
        cases = [
            ("a link to an outside file", secret_link, b"link.txt", 2, lambda g: leads_outside(g, b"link.txt"), None),
            ("a wildcard meeting it", secret_link, b"*.txt", 2, lambda g: leads_outside(g, b"link.txt"), None),
            ("a link to an outside folder", lambda g: os.symlink(g.outside, os.path.join(g.src, "evil")), b"*.txt", 0,
             lambda g: [], {"a.txt": b"translated a", "sub/b.txt": b"translated b",
                            "telepit.txt": b"!data.pak\r\n*.txt\r\n"}),
            ("a link to a file inside", lambda g: os.symlink(os.path.join(g.src, "sub", "b.txt"),
                                                            os.path.join(g.src, "in.txt")),
             b"in.txt", 0, lambda g: [], {"in.txt": b"translated b"}),
        ]
        for i, (what, make, line, rc, err, added) in enumerate(cases):
            with self.subTest(what):
                g = PackGame("file-%d" % i)
                make(g)
                before, old = snapshot(g.outside), g.entries()
                self.assertEqual(g.run([b"!data.pak", line]), (rc, err(g)))
                path = g.target + b"Hun\\" + line
                self.assertEqual(g.read_log(), g.expected_log(
                    selected(g.target + b"data.pak") + (installed(path) if rc == 0 else failed(path))))
                self.assertOutsideUntouched(g, before)
                now = g.entries()
                self.assertEqual([k for k, v in now.items() if v == PackGame.SECRET], [], "the secret was added")
                if added is None:
                    self.assertEqual(now, old)
                else:
                    self.assertEqual({k: v for k, v in now.items() if old.get(k) != v}, added)


def in_console(*command):
    """A command line of cmd run under Wine in a pseudo-terminal, which Wine
    makes the console of cmd: what the console shows, read back from the
    terminal in the locale's UTF-8."""
    master, slave = os.openpty()
    proc = subprocess.Popen(["wine", "cmd", "/c", *command], env=wine_env, cwd=scratch, stdin=slave, stdout=slave,
                            stderr=slave, start_new_session=True)
    os.close(slave)
    shown = b""
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 1)
            if not ready:
                if proc.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's last user has closed it
                break
            if not chunk:
                break
            shown += chunk
        return proc.wait(timeout=CEILING), shown
    finally:
        os.close(master)


class Console(Checks):
    """The program's own commands started from a command prompt, as the
    guide says (`start /wait tarnwick.exe --check ...`), write to its console
    in letters, whatever the console's code page; redirected they keep the
    ANSI code page's bytes (CommandLine's and the archives' tests)."""

    def test_help_and_check_in_a_console_read_as_text(self):
        g = PackGame("console")
        g.write(os.path.join(g.src, "\u00e1rv\u00edz.txt"), b"translated")
        g.script([b"!data.pak", "\u00e1rv\u00edz.txt".encode("cp1250"), b"a.txt"])
        program = windows_path(os.path.join(scratch, "bin", "tarnwick.exe"))
        for args, says in (
                (["--help"], ["Kilépési kód: 0, ha nem volt hiba"]),
                (["--check", "telepit.txt", g.target.decode(), "Hun\\"],
                 ["line 2: árvíz.txt", "new árvíz.txt: compressed", "translation: " + text("kCheckNotInstalled", 2, 0)])):
            with self.subTest(args[0]):
                rc, shown = in_console("start", "/wait", program, *args)
                self.assertEqual(rc, 0, shown)
                shown = shown.decode("utf-8")  # strict
                for words in says:
                    self.assertIn(words, shown)


class LikeLinux(Checks):
    """Where the Windows program once did otherwise than the Linux one."""

    def test_check_shows_an_earlier_add_to_the_package_named_in_another_case(self):
        g = PackGame("check-case")
        g.script([b"!data.pak", b"a.txt", b"!DATA.PAK", b"a.txt"])
        rc, out, _ = wine("bin/tarnwick.exe", "--check", "telepit.txt", g.target.decode(), "Hun\\")
        lines = out.replace(b"\r\n", b"\n").splitlines()
        self.assertEqual(rc, 0, out)
        self.assertEqual(lines[lines.index(b"line 4: a.txt") + 1], b"  replace a.txt (added by line 2): compressed, 12 bytes")

    def test_a_dot_file_named_exactly_is_added(self):
        """Wine marks a dot-file hidden; a line that spells it out adds it
        all the same, and wildcards pass over it."""
        g = PackGame("dot-file")
        os.makedirs(os.path.join(g.src, "_rels"))
        g.write(os.path.join(g.src, "_rels", ".rels"), b"relationships")
        g.write(os.path.join(g.src, ".hidden.txt"), b"hidden")
        self.assertEqual(g.run([b"!data.pak", b"_rels\\.rels", b"*.txt"]), (0, []))
        added = set(g.entries()) - {"keep.bin", "big.bin"}
        self.assertEqual(added, {"_rels/.rels", "a.txt", "sub/b.txt", "telepit.txt"})
        self.assertEqual(g.entries()["_rels/.rels"], b"relationships")


if __name__ == "__main__":
    for name in ("WINDOWS_BUILD", "LINUX_BUILD"):
        if len(sys.argv) > 1 and os.path.isdir(sys.argv[1]):
            globals()[name] = sys.argv.pop(1)
    unittest.main(verbosity=2)
