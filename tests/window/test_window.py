"""tarnwick's window in a real X server.

Each test starts its own Xvfb (and, in the Openbox suite, a window manager),
runs the program on a game folder with DISPLAY set, and looks at the window
from outside: xdotool finds windows and presses keys, xprop and xwininfo
read captions, hints and frames, ImageMagick's import takes screenshots.
The window's own steps (first position, activation, moves, close) happen
within a millisecond and are read from the trace the program writes when
TARNWICK_TRACE names a file. Runs are compared with the same run without a
display. The program is named by $TARNWICK.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest
import zipfile

try:
    import tarnwick_fixtures as tf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import tarnwick_fixtures as tf
from own_texts import parts, text_bytes  # noqa: E402
from tarnwick_fixtures import GameFolder, make_zip  # noqa: E402
from xsession import CEILING, PROGRESS_COLOUR, SCREEN_H, SCREEN_W, XSession, banner_picture, wait_for  # noqa: E402


WINDOW_MODULE = "libtarnwick-window.so"
# All a run without a display may load: the C library, the C++ runtime, zlib
# and the companion library.
HEADLESS_LIBRARIES = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libz.so.1", "libDelZip179.so"}


class Installer:
    """tarnwick running on a game folder in an X session."""

    def __init__(self, test, session, game, script=b"inst.txt", injected=None, options=()):
        """injected: settings of the fault injector to run the program under;
        options: what comes before the script's name (--uninstall)."""
        self.trace_path = os.path.join(game.root, "trace")
        self.err_path = os.path.join(game.root, "stderr")
        env = dict(session.env, TARNWICK_TRACE=self.trace_path)
        if injected:
            env = tf.injector_env(env, **injected)
        with open(self.err_path, "wb") as err:
            self.process = subprocess.Popen([tf.tarnwick_path(), *options, script, game.target, b"Hun\\"], env=env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        test.addCleanup(self.kill)

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.kill()
        self.process.wait()

    def steps(self):
        try:
            with open(self.trace_path) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def trace(self):
        """The window's steps but the progress line's."""
        return [s for s in self.steps() if not s.startswith("drawn ")]

    def drawn(self):
        """The widths the progress line was drawn at, in order."""
        return [int(s.split()[1]) for s in self.steps() if s.startswith("drawn ")]

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def wait_for_step(self, step, timeout=CEILING):
        wait_for("the step " + step, lambda: step in self.trace() or self.process.poll() is not None, timeout,
                 interval=0.002)
        if step not in self.trace():
            raise AssertionError("the program ended before " + step + ": " + repr(self.trace()))

    def wait(self, timeout=CEILING):
        return self.process.wait(timeout)

    def stopped(self):
        """Whether the program is held (stopped by a signal)."""
        with open("/proc/%d/stat" % self.process.pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "T"


def long_run_game(test):
    """A game folder whose run takes a second or two: 60 adds to a package
    of 20,000 entries, whose directory is read twice for each."""
    g = GameFolder(test)
    make_zip(g.path("data.pak"), {"base/%05d.txt" % i: b"" for i in range(20000)})
    lines = [b"!data.pak"]
    for i in range(60):
        g.write("Hun/text/t%02d.txt" % i, b"text %d" % i)
        lines.append(b"text\\t%02d.txt" % i)
    g.script(lines)
    return g


class Headless:
    """The same run without a display, on the same folder, which is then
    put back as it was for the run under test."""

    def __init__(self, test, game, options=()):
        backup = os.path.join(game.root, "backup")
        shutil.copytree(game.dir, backup, symlinks=True)
        done = tf.run([*options, b"inst.txt", game.target, b"Hun\\"])
        self.rc, self.err = done.returncode, done.stderr
        self.log = game.log() if os.path.exists(game.path("Quillmarsh.log")) else None
        self.packages = {name: package_names(game, name) for name in os.listdir(game.dir) if name.endswith(".pak")
                         and zipfile.is_zipfile(game.path(name))}
        shutil.rmtree(game.dir)
        shutil.move(backup, game.dir)

    def check(self, test, game, rc):
        """The run under test ended with rc and left game as this one did."""
        test.assertEqual(rc, self.rc)
        test.assertEqual(game.log(), self.log)
        for name, members in self.packages.items():
            test.assertEqual(package_names(game, name), members, name)


def one_add_game(test):
    """A game folder whose script adds one file to data.pak."""
    g = GameFolder(test)
    make_zip(g.path("data.pak"), {"readme.txt": b"original"})
    g.write("Hun/a.txt", b"A")
    g.script([b"!data.pak", b"a.txt"])
    return g


def package_names(game, name):
    with zipfile.ZipFile(game.path(name)) as z:
        return [(i.filename, i.CRC) for i in z.infolist()]


class WindowCases:
    """The window's cases; each suite below runs them in its own setting."""

    window_manager = False

    def setUp(self):
        self.x = XSession(self, self.window_manager)

    def assertAtTopLeft(self, wid):
        self.assertEqual(self.x.frame(wid), (10, 10))
        left, right, top, bottom = self.x.extents(wid)
        if self.window_manager:
            self.assertGreater(top, 0)  # a title bar, and it is on screen
        x, y, w, h = self.x.client(wid)
        self.assertEqual((x, y, w, h), (10 + left, 10 + top, 115, 62))

    def assertBannerShown(self, wid, shot, name="banner.jpg"):
        """The banner of res/ named is on screen, and not the other one (the install's, the uninstall's)."""
        x, y, _, _ = self.x.client(wid)

        def distance(banner):
            # Not the bottom rows: the progress line runs there.
            return sum(abs(a - b) for yy in range(60) for xx in range(115)
                       for a, b in zip(shot.pixel(x + xx, y + yy), banner.pixel(xx, yy))) / (115 * 60 * 3)
        shown = distance(banner_picture(name))
        self.assertLess(shown, 6, "the banner is not on screen")
        other = distance(banner_picture("uninstall_banner.jpg" if name == "banner.jpg" else "banner.jpg"))
        self.assertLess(shown, other / 2, "the other banner is on screen")

    def test_good_run(self):
        g = long_run_game(self)
        headless = Headless(self, g)
        # The program holds itself once the 20th of its 60 file lines is
        # done (just before the log's 22nd write: the header, the package
        # line, 20 file lines), to be looked at halfway.
        p = Installer(self, self.x, g, injected={"SWAP_AT": "pwrite:Quillmarsh.log:22",
                                                 "SWAP_CMD": "kill -STOP $PPID"})
        p.wait_for_step("moved 10 10")
        p.process.send_signal(signal.SIGSTOP)  # look at it while the run is held
        self.assertEqual(p.trace(), ["shown 333 148", "activated", "moved 333 10", "moved 10 10"])
        wid = self.x.window("Quillmarsh")
        self.assertEqual(self.x.prop(wid, "WM_NAME"), 'WM_NAME(STRING) = "Quillmarsh"')
        self.assertEqual(self.x.prop(wid, "WM_ICON_NAME"), 'WM_ICON_NAME(STRING) = "%s"' % tf.CAPTION)
        self.assertIn("_NET_WM_WINDOW_TYPE_UTILITY", self.x.prop(wid, "_NET_WM_WINDOW_TYPE"))
        hints = self.x.prop(wid, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 115 by 62", hints)
        self.assertIn("maximum size: 115 by 62", hints)
        self.assertIn("_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32)", self.x.prop(wid, "_NET_WM_ICON"))
        self.assertAtTopLeft(wid)
        self.assertBannerShown(wid, self.x.screenshot())
        p.process.send_signal(signal.SIGCONT)

        # The progress line grows along the banner's bottom edge while it runs.
        wait_for("the program to hold itself", lambda: p.process.poll() is not None or p.stopped())
        self.assertIsNone(p.process.poll(), "the run ended before it held itself")
        x, y, _, _ = self.x.client(wid)

        def progress_seen():
            shot = self.x.screenshot()
            return shot.pixel(x, y + 61) == PROGRESS_COLOUR and shot.pixel(x, y + 59) != PROGRESS_COLOUR
        wait_for("the progress line", progress_seen)
        p.process.send_signal(signal.SIGCONT)

        headless.check(self, g, p.wait())
        self.assertEqual(p.trace()[4:], ["closed"])
        self.assertEqual(p.stderr(), headless.err)
        self.assertEqual(self.x.windows("Quillmarsh"), [])

    def test_progress_moves_within_one_long_line(self):
        g = GameFolder(self)
        make_zip(g.path("data.pak"), {"readme.txt": b"r"})
        for i in range(20):
            g.write("Hun/big/f%02d.bin" % i, os.urandom(3 << 20))
        g.script([b"!data.pak", b"big\\*.bin"])  # the long line starts 11 bytes of 24 in
        start, full = 115 * 11 // 24, 115
        p = Installer(self, self.x, g)
        p.wait_for_step("moved 10 10")
        wid = self.x.window("Quillmarsh")

        def within():
            return [w for w in p.drawn() if start < w < full]
        # Two widths drawn within the line: the first has reached the screen.
        wait_for("the line moving within the long line", lambda: len(within()) >= 2 or p.process.poll() is not None,
                 timeout=300)
        p.process.send_signal(signal.SIGSTOP)
        first = within()[0]
        x, y, _, _ = self.x.client(wid)
        shot = self.x.screenshot()
        shown = sum(1 for xx in range(115) if shot.pixel(x + xx, y + 61) == PROGRESS_COLOUR)
        p.process.send_signal(signal.SIGCONT)
        self.assertTrue(first <= shown < full, (first, shown, p.drawn()))
        self.assertEqual(p.wait(300), 0)
        self.assertEqual(p.drawn(), sorted(p.drawn()))

    def test_closing_during_the_run_does_not_stop_it(self):
        g = long_run_game(self)
        headless = Headless(self, g)
        p = Installer(self, self.x, g)
        p.wait_for_step("moved 10 10")
        self.x.close(self.x.window("Quillmarsh"))
        p.wait_for_step("closed")
        self.assertIsNone(p.process.poll())  # still adding
        headless.check(self, g, p.wait())

    def icon(self, box):
        """The icon a message box shows: "stop", "information" or "?"."""
        x, y, w, h = self.x.client(box)
        shot = self.x.screenshot()
        red = shot.count(x, y, min(w, 60), h, lambda c: c[0] > 180 and c[1] < 80 and c[2] < 80)
        blue = shot.count(x, y, min(w, 60), h, lambda c: c[2] > 160 and c[0] < 80 and c[1] < 120)
        return "stop" if red > 200 and blue == 0 else "information" if blue > 200 and red == 0 else "?"

    def test_missing_script_error_box(self):
        g = GameFolder(self)
        p = Installer(self, self.x, g, script=b"nothing.txt")
        box = self.x.window(tf.CAPTION)
        # The box's own text; the file and what to do wait for it to close.
        shown = tf.TITLE + b"File not found.\n"
        self.assertEqual(p.stderr(), shown)
        self.assertEqual(self.x.prop(box, "WM_NAME"), 'WM_NAME(STRING) = "%s"' % tf.CAPTION)
        self.assertEqual(self.icon(box), "stop")
        main = self.x.window("Quillmarsh")
        self.assertAtTopLeft(main)

        # Right after it, a message window of the same caption names the
        # script that is missing and what to do.
        self.x.press_return(box)
        stopped = shown + tf.TITLE + g.target + b"Hun/nothing.txt: " + text_bytes("kStopScriptMissing") + b"\n"
        wait_for("the hint", lambda: p.stderr() == stopped or p.process.poll() is not None)
        self.assertEqual(p.stderr(), stopped)
        hint = wait_for("the hint's window", lambda: ([w for w in self.x.windows(tf.CAPTION) if w != box] or [None])[0])
        self.assertEqual(self.icon(hint), "information")
        self.x.press_return(hint)
        wait_for("the hint to close", lambda: not self.x.windows(tf.CAPTION))
        time.sleep(0.3)
        self.assertIsNone(p.process.poll())  # the window stays until it is closed
        self.assertAtTopLeft(main)
        self.x.x("xdotool", "windowfocus", "--sync", str(main))  # activated again: nothing starts
        time.sleep(0.3)
        self.assertEqual(p.trace(), ["shown 333 148", "activated", "moved 333 10", "moved 10 10"])

        self.x.close(main)
        self.assertEqual(p.wait(), 1)
        self.assertEqual(p.trace()[-1], "closed")
        self.assertEqual(p.stderr(), stopped)
        self.assertFalse(os.path.exists(g.path("Quillmarsh.log")))

    def test_component_messages(self):
        g = GameFolder(self)
        far = b"..\\" + b"far-away-package-" * 8 + b".pak"
        g.write("bad.pak", b"not a zip archive")
        make_zip(g.path("data.pak"), {"readme.txt": b"original"})
        with open(g.path("data.pak"), "rb") as f:
            g.write("tail.pak", f.read() + b"garbage")
        g.write("Hun/a.txt", b"A")
        g.script([b"!" + far, b"a.txt", b"!bad.pak", b"a.txt", b"!tail.pak", b"a.txt", b"!data.pak", b"a.txt"])
        headless = Headless(self, g)
        messages = headless.err.splitlines()
        self.assertGreaterEqual(len(messages), 3)

        p = Installer(self, self.x, g)
        icons = {}
        for i, message in enumerate(messages):
            wait_for("message %d" % (i + 1), lambda: len(p.stderr().splitlines()) > i)
            self.assertEqual(p.stderr().splitlines()[i], message)
            box = self.x.window(tf.CAPTION)
            x, y, w, h = self.x.client(box)
            self.assertLessEqual(w, SCREEN_W // 2)
            self.assertLessEqual(abs(x + w // 2 - SCREEN_W // 2), 1, "not centred")
            self.assertLessEqual(abs(y + h // 2 - SCREEN_H // 2), 1, "not centred")
            icons[message] = self.icon(box)
            if message.startswith(tf.TITLE + text_bytes("kPackageRefused", b"", b"")[:20]):
                self.assertGreater(h, 3 * 14, "the long message is not wrapped")
            self.x.press_return(box)
            wait_for("the message to close", lambda: box not in self.x.windows(tf.CAPTION))

        headless.check(self, g, p.wait())
        self.assertEqual(p.stderr(), headless.err)
        self.assertEqual(p.trace()[-1], "closed")
        # The last window, after the banner has closed, says how many lines failed and where the log is.
        self.assertEqual(messages[-1] + b"\n", tf.failure_notice(headless.log.count(b"HIBA: "), g.target + b"Quillmarsh.log"))
        self.assertEqual(icons[tf.TITLE + b"This archive is not a valid Zip archive"], "stop")
        self.assertEqual(icons[tf.TITLE + b"Warning - Garbage at the end of the zipfile!"], "information")


    def test_uninstall(self):
        # The same window, banner and message boxes as an install: the
        # package the library refuses (installed into, its record of the
        # original then damaged) is said so, box by box, then the end.
        g = one_add_game(self)
        self.assertEqual(tf.run([b"inst.txt", g.target, b"Hun\\"]).returncode, 0)
        tf.damage_keep_record(g.path("data.pak"))
        g.script([b"!data.pak", b"a.txt", b"!speech.pak"])
        headless = Headless(self, g, options=[b"--uninstall"])
        messages = headless.err.splitlines()
        self.assertEqual(len(messages), 3, headless.err)
        p = Installer(self, self.x, g, options=[b"--uninstall"])
        p.wait_for_step("moved 10 10")
        main = self.x.window("Quillmarsh")
        self.assertAtTopLeft(main)
        box = self.x.window(tf.CAPTION)  # the run waits for it: the banner is drawn
        self.assertBannerShown(main, self.x.screenshot(), "uninstall_banner.jpg")
        for i, message in enumerate(messages):
            wait_for("message %d" % (i + 1), lambda: len(p.stderr().splitlines()) > i)
            box = self.x.window(tf.CAPTION)
            self.x.press_return(box)
            wait_for("the message to close", lambda: box not in self.x.windows(tf.CAPTION))
        headless.check(self, g, p.wait())
        self.assertEqual(headless.rc, 2)
        self.assertEqual(p.stderr(), headless.err)
        self.assertEqual(p.trace()[:4], ["shown 333 148", "activated", "moved 333 10", "moved 10 10"])
        self.assertEqual(p.trace()[-1], "closed")
        self.assertEqual(messages[-1] + b"\n", tf.failure_notice(2, g.target + b"Quillmarsh.log", uninstall=True))


class Bare(WindowCases, unittest.TestCase):
    """An X server without a window manager: the first map starts the run."""

    def test_silent_run_opens_no_window(self):
        # A failed line, its uninstall, and a run stopped by a missing
        # script: with --silent (in any place before the script's name) none
        # shows a window, and each leaves what the headless run leaves.
        g = one_add_game(self)
        g.script([b"!data.pak", b"a.txt", b"nothing.txt"])
        for game, options, rc in [(g, [b"--silent"], 2), (g, [b"--uninstall", b"--silent"], 0),
                                  (GameFolder(self), [b"--silent"], 1)]:
            with self.subTest(options=options, rc=rc):
                headless = Headless(self, game, options=options)
                p = Installer(self, self.x, game, options=options)
                self.assertEqual((p.wait(), p.stderr()), (rc, headless.err))
                if headless.log is not None:
                    headless.check(self, game, rc)
                self.assertEqual(p.trace(), [])
                self.assertEqual(self.x.windows(tf.CAPTION) + self.x.windows("Quillmarsh"), [])

    def test_version_opens_no_window(self):
        g = GameFolder(self)
        trace = os.path.join(g.root, "trace")
        done = subprocess.run([tf.tarnwick_path(), "--version"], env=dict(self.x.env, TARNWICK_TRACE=trace),
                              cwd=g.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertTrue(done.stdout.startswith(b"tarnwick %s\n" % tf.program_version().encode()), done.stdout)
        self.assertFalse(os.path.exists(trace), "a window was shown")
        self.assertEqual(os.listdir(g.dir), ["Hun"])  # no log


    def test_without_a_usable_window_module_the_run_is_headless(self):
        # The program and its library copied into a folder of their own,
        # with a window module there that is missing, damaged or not ours;
        # run from the build folder, whose module would open the window.
        build = os.path.dirname(tf.tarnwick_path())
        library = tf.read_bytes(os.path.join(build, "libDelZip179.so"))
        for case, module in [("missing", None), ("damaged", b"\x7fELF" + b"\0" * 60), ("not ours", library)]:
            with self.subTest(case):
                g = one_add_game(self)
                folder = os.path.join(g.root, "program")
                os.makedirs(folder)
                shutil.copy(tf.tarnwick_path(), folder)
                shutil.copy(os.path.join(build, "libDelZip179.so"), folder)
                if module is not None:
                    with open(os.path.join(folder, WINDOW_MODULE), "wb") as f:
                        f.write(module)
                trace = os.path.join(g.root, "trace")
                done = subprocess.run([os.path.join(folder, "tarnwick"), b"inst.txt", g.target, b"Hun\\"],
                                      env=dict(self.x.env, TARNWICK_TRACE=trace), cwd=build,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 0)
                before, after = parts("kNoWindow")
                self.assertRegex(done.stderr, (b"^" + re.escape(tf.TITLE + before) + b"[^\n]*" +
                                               re.escape(os.path.join(folder, WINDOW_MODULE).encode()) +
                                               b"[^\n]*" + re.escape(after + b"\n") + b"$"))
                self.assertFalse(os.path.exists(trace), "a window was shown")
                self.assertEqual([n for n, _ in package_names(g, "data.pak")], ["readme.txt", "a.txt"])


class Openbox(WindowCases, unittest.TestCase):
    """Under Openbox, which frames the window and gives it the focus."""

    window_manager = True

    def test_the_window_can_be_moved_and_closed_only(self):
        # A tool window of a fixed size: the manager offers moving and
        # closing it, and neither minimising, maximising nor resizing.
        g = GameFolder(self)
        p = Installer(self, self.x, g, script=b"nothing.txt")  # the error box: the window stays
        self.x.window(tf.CAPTION)
        wid = self.x.window("Quillmarsh")
        allowed = self.x.prop(wid, "_NET_WM_ALLOWED_ACTIONS")
        actions = set(re.findall(r"_NET_WM_ACTION_\w+", allowed))
        self.assertLessEqual({"_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MOVE"}, actions, allowed)
        self.assertEqual(actions & {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                    "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE",
                                    "_NET_WM_ACTION_FULLSCREEN"}, set(), allowed)
        p.kill()


class NoDisplay(unittest.TestCase):
    """A display that cannot be opened: the run goes on without a window."""

    def test_headless_when_the_display_refuses(self):
        g = one_add_game(self)
        number = next(n for n in range(200, 400) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
        env["DISPLAY"] = ":%d" % number
        done = subprocess.run([tf.tarnwick_path(), b"inst.txt", g.target, b"Hun\\"], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual([n for n, _ in package_names(g, "data.pak")], ["readme.txt", "a.txt"])

    def test_headless_run_loads_no_window_library(self):
        # The dynamic loader lists every object it loads, the companion
        # library the program loads for the add among them.
        g = one_add_game(self)
        debug = os.path.join(g.root, "loaded")
        done = tf.run([b"inst.txt", g.target, b"Hun\\"], env=dict(os.environ, LD_DEBUG="files", LD_DEBUG_OUTPUT=debug))
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual([n for n, _ in package_names(g, "data.pak")], ["readme.txt", "a.txt"])
        loaded = set()
        for name in glob.glob(debug + ".*"):
            loaded |= {os.path.basename(f) for f in re.findall(r"\bfile=(\S+) \[", tf.read_bytes(name).decode())}
        self.assertIn("libDelZip179.so", loaded)
        self.assertEqual(loaded - HEADLESS_LIBRARIES, set())


if __name__ == "__main__":
    unittest.main()
