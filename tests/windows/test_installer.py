"""tarnwick.exe under Wine, in Xvfb with Openbox and without a display.

The demo install must give the log and packages that the Linux program
gives on the same demo; a target folder passed in quotes keeps its trailing
backslash (box_probe.exe starts the program on an exact command line); a
missing script shows the error box and leaves the window up until it is
closed; without DelZip179.dll every file line says so in a message window
and is logged as failed. box_probe.exe, run in the same Wine prefix, reads
the boxes (texts, buttons, which standard icon) and presses their buttons.

    python3 tests/windows/test_installer.py [WINDOWS_BUILD [LINUX_BUILD]]

or with $WINDOWS_BUILD (tarnwick.exe, DelZip179.dll, box_probe.exe) and
$LINUX_BUILD (tarnwick, libDelZip179.so; only the comparison needs it). One
Wine prefix in a scratch folder serves every case; its server is stopped
at the end.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import types
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "examples", "demo")
sys.path.insert(0, os.path.join(HERE, "..", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "run"))
from test_install_run import failed, log_bytes, missing, selected, w1250  # noqa: E402
from test_window import XSession  # noqa: E402

WINDOWS_BUILD = os.environ.get("WINDOWS_BUILD", "")
LINUX_BUILD = os.environ.get("LINUX_BUILD", "")
TITLE = "QUILLMARSH APPLICATION"
MESSAGE_PREFIX = TITLE.encode() + b": "

scratch = None
wine_env = None
session = None


def windows_path(path):
    """The path as Wine's programs see it: this system's root is drive Z:."""
    return "Z:" + path.replace("/", "\\")


def setUpModule():
    global scratch, wine_env, session
    build = os.path.abspath(WINDOWS_BUILD) if WINDOWS_BUILD else ""
    needed = ["tarnwick.exe", "DelZip179.dll", "box_probe.exe"]
    if not build or not all(os.path.exists(os.path.join(build, f)) for f in needed):
        raise unittest.SkipTest("WINDOWS_BUILD does not hold " + ", ".join(needed))
    for tool in ("wine", "wineserver", "Xvfb", "openbox", "unzip"):
        if not shutil.which(tool):
            raise unittest.SkipTest(tool + " is not installed")
    scratch = tempfile.mkdtemp(prefix="test_installer.")
    unittest.addModuleCleanup(shutil.rmtree, scratch, True)
    wine_env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    wine_env.update(WINEPREFIX=os.path.join(scratch, "prefix"), WINEDEBUG="-all",
                    WINEDLLOVERRIDES="mshtml=,mscoree=")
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
                   stderr=subprocess.DEVNULL, timeout=180)


def stop_wine():
    subprocess.run(["wineserver", "-k"], env=wine_env, check=False)
    subprocess.run(["wineserver", "-w"], env=wine_env, check=False)


def environment(display):
    return dict(wine_env, DISPLAY=session.display) if display else wine_env


def wine(program, *args, display=False, timeout=60):
    """Runs a program of the scratch folder under Wine; (exit code, stdout, stderr).

    Its output goes to files, not pipes: a helper process that Wine starts
    on the way (its desktop, its services) inherits them and keeps a pipe
    open long after the program has ended."""
    with tempfile.TemporaryFile(dir=scratch) as out, tempfile.TemporaryFile(dir=scratch) as err:
        rc = subprocess.run(["wine", os.path.join(scratch, program), *args], env=environment(display), cwd=scratch,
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


def trace(process):
    try:
        with open(process.err_path + ".trace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


# The window's steps in a whole run: shown where designed, moved to the
# top-left corner, closed.
WHOLE_RUN = ["shown 333 148", "activated", "moved 333 10", "moved 10 10", "closed"]


def stopped(process, timeout=30):
    """Waits for a started program; (exit code, its messages on stderr)."""
    try:
        rc = process.wait(timeout)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    with open(process.err_path, "rb") as f:
        return rc, messages(f.read())


def box_seen(box):
    """What box_probe saw of a box and did to it."""
    return {k: box.get(k) for k in ("caption", "owner", "text", "button", "icon", "pressed")}


def messages(stderr):
    """The program's own messages, without whatever Wine adds."""
    return [line for line in stderr.splitlines() if line.startswith(MESSAGE_PREFIX)]


def probe(*args, display=True):
    """box_probe.exe's answer: (exit code, {key: [values]})."""
    rc, out, err = wine("bin/box_probe.exe", *args, display=display)
    facts = {"messages": messages(err)}  # those of a program it ran
    for line in out.decode("latin-1").splitlines():
        key, _, value = line.partition(" ")
        facts.setdefault(key, []).append(value)
    return rc, facts


def demo_game(name):
    """A copy of the demo game with its packages built, at <scratch>/<name>/Game."""
    game = os.path.join(scratch, name, "Game")
    shutil.copytree(os.path.join(DEMO, "Game"), game)
    packages = os.path.join(DEMO, "packages")
    for package in sorted(os.listdir(packages)):
        root = os.path.join(packages, package)
        files = sorted(os.path.join(folder, f) for folder, _, names in os.walk(root) for f in names)
        with zipfile.ZipFile(os.path.join(game, package + ".pak"), "w", zipfile.ZIP_DEFLATED) as z:
            for path in files:
                z.write(path, os.path.relpath(path, root))
    return game


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def log_of(game):
    path = os.path.join(game, "Quillmarsh.log")
    return read_file(path) if os.path.exists(path) else None


def packages_of(game):
    """Each package's entries: name, CRC, method and data, in directory order."""
    contents = {}
    for name in sorted(n for n in os.listdir(game) if n.endswith(".pak")):
        with zipfile.ZipFile(os.path.join(game, name)) as z:
            contents[name] = [(i.filename, i.CRC, i.compress_type, z.read(i)) for i in z.infolist()]
    return contents


def demo_log(target, entries):
    return log_bytes(b"Hun\\", b"telepit.txt", target, entries)


def demo_entries(target, line_entry):
    """The demo's log entries, each file line logged with line_entry."""
    return (selected(target + b"data.pak") + line_entry(target + b"Hun\\text\\*.txt") +
            line_entry(target + b"Hun\\gfx\\title.jpg") + missing(target + b"speech.pak") +
            selected(target + b"fonts.pak") + line_entry(target + b"Hun\\fonts\\main.fnt"))


class Checks(unittest.TestCase):
    def assertReadersAccept(self, game):
        for name in os.listdir(game):
            if name.endswith(".pak"):
                done = subprocess.run(["unzip", "-t", os.path.join(game, name)], capture_output=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def assertInstalled(self, game):
        """The demo's translation is in its packages."""
        hun = os.path.join(game, "Hun")
        with zipfile.ZipFile(os.path.join(game, "data.pak")) as z:
            for name in ("text/menu.txt", "text/credits.txt", "text/help.txt", "gfx/title.jpg"):
                self.assertEqual(z.read(name), read_file(os.path.join(hun, name)), name)
            self.assertEqual(z.getinfo("gfx/title.jpg").compress_type, zipfile.ZIP_STORED)
        with zipfile.ZipFile(os.path.join(game, "fonts.pak")) as z:
            self.assertEqual(z.read("fonts/main.fnt"), read_file(os.path.join(hun, "fonts", "main.fnt")))


class DemoInstall(Checks):
    def test_same_log_and_packages_as_the_linux_program(self):
        linux = os.path.abspath(LINUX_BUILD) if LINUX_BUILD else ""
        if not os.path.exists(os.path.join(linux, "tarnwick")):
            self.skipTest("LINUX_BUILD does not hold tarnwick")
        game = demo_game("linux")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run([os.path.join(linux, "tarnwick"), "telepit.txt", game + "/", "Hun\\"], env=env,
                              cwd=scratch, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual((done.returncode, done.stderr), (2, b""))  # speech.pak is missing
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
                    rc, err = stopped(program)
                    self.assertEqual(trace(program), WHOLE_RUN)
                else:
                    rc, _, stderr = wine("bin/tarnwick.exe", "telepit.txt", target, "Hun\\")
                    err = messages(stderr)
                self.assertEqual((rc, err), (2, []))
                self.assertEqual(log_of(game), linux_log.replace(linux_target, target.encode()))
                self.assertEqual(packages_of(game), linux_packages)
                self.assertReadersAccept(game)
                self.assertInstalled(game)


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
                rc, facts = probe("run", windows_path(command), "60000", display=False)
                self.assertEqual((rc, facts.get("exit")), (0, ["2"]), facts)
                self.assertIn(w1250("Célkönyvtár: ") + target.encode() + b"\\\r\n", log_of(game))
                self.assertInstalled(game)


class ErrorBox(Checks):
    def test_missing_script_box_then_the_window_stays_until_closed(self):
        game = demo_game("missing-script")
        target = windows_path(game) + "\\"
        program = start("bin/tarnwick.exe", "nothing.txt", target, "Hun\\")
        try:
            rc, box = probe("box", TITLE, "30000", "OK")
            self.assertEqual(rc, 0, box)
            self.assertEqual(box_seen(box), {"caption": [TITLE], "owner": [TITLE], "text": ["File not found."],
                                             "button": ["OK"], "icon": ["stop"], "pressed": ["OK"]})
            rc, window = probe("window", "Quillmarsh", "5000")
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
        self.assertEqual((rc, err), (1, [MESSAGE_PREFIX + b"File not found."]))
        self.assertEqual(trace(program), WHOLE_RUN)  # closed by us, after the box
        self.assertIsNone(log_of(game))

    def test_missing_script_headless(self):
        game = demo_game("missing-script-headless")
        rc, _, stderr = wine("bin/tarnwick.exe", "nothing.txt", windows_path(game) + "\\", "Hun\\")
        self.assertEqual((rc, messages(stderr)), (1, [MESSAGE_PREFIX + b"File not found."]))
        self.assertIsNone(log_of(game))


class NoLibrary(Checks):
    """Without DelZip179.dll beside the program each add fails on its own."""

    FILE_LINES = 3  # under the demo's two packages that exist

    def check_run(self, game, rc, err, before):
        target = (windows_path(game) + "\\").encode()
        self.assertEqual(rc, 2)
        self.assertEqual(err, [MESSAGE_PREFIX + b"Failed to load DelZip179.dll"] * self.FILE_LINES)
        self.assertEqual(log_of(game), demo_log(target, demo_entries(target, failed)))
        self.assertEqual(packages_of(game), before)

    def test_a_message_window_for_each_file_line(self):
        game = demo_game("nolib")
        before = packages_of(game)
        program = start("nolib/tarnwick.exe", "telepit.txt", windows_path(game) + "\\", "Hun\\")
        try:
            for i in range(self.FILE_LINES):
                rc, box = probe("box", TITLE, "30000", "OK")
                self.assertEqual(rc, 0, (i, box))
                self.assertEqual(box_seen(box), {"caption": [TITLE], "owner": [TITLE],
                                                 "text": ["Failed to load DelZip179.dll"], "button": ["&OK"],
                                                 "icon": ["stop"], "pressed": ["&OK"]}, i)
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


if __name__ == "__main__":
    for name in ("WINDOWS_BUILD", "LINUX_BUILD"):
        if len(sys.argv) > 1 and os.path.isdir(sys.argv[1]):
            globals()[name] = sys.argv.pop(1)
    unittest.main(verbosity=2)
