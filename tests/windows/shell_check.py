"""The Windows shell under Wine, in Xvfb with Openbox.

Runs shell_demo.exe (named by $SHELL_DEMO or the first argument), which
drives the shell through a fake run and writes what it sees of its own
windows from inside; this script adds what shows from outside (the X
window's place, a screenshot of the banner and its progress line) and
compares both with the design. A second run without a display must fall
back to the headless shell at once. Wine's prefix lives in a scratch folder
and its server is stopped at the end.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
try:
    import tarnwick_fixtures as tf
except ImportError:  # run by hand or by make: ctest would put tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(HERE, "..", "common"))
    import tarnwick_fixtures as tf
from tarnwick_fixtures import CAPTION  # noqa: E402
from wine_desktop import hold_desktop, windows_path  # noqa: E402
from xsession import CEILING, PROGRESS_COLOUR, Picture, XSession, banner_picture, wait_for  # noqa: E402

DEMO = os.environ.get("SHELL_DEMO", "")
ICON = os.path.join(HERE, "..", "..", "res", "tarnwick.ico")


def read_facts(path):
    facts = {}
    if os.path.exists(path):
        with open(path, encoding="latin-1") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition(" ")
                facts[key] = value
    return facts


class WineShell(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not DEMO or not os.path.exists(DEMO):
            raise unittest.SkipTest("SHELL_DEMO does not name shell_demo.exe")
        if not shutil.which("wine"):
            raise unittest.SkipTest("wine is not installed")
        cls.scratch = tempfile.mkdtemp(prefix="shell_check.")
        cls.env = tf.headless_env()
        cls.env.update(WINEPREFIX=os.path.join(cls.scratch, "prefix"), WINEDEBUG="-all", WINEDLLOVERRIDES="mshtml=,mscoree=")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    holder = None  # what holds Wine's desktop, in the test with a display

    def tearDown(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)
        if self.holder:
            self.holder.wait()

    def start_demo(self, name, display=None):
        """The demo running on its report file; (process, report path)."""
        report = os.path.join(self.scratch, name)
        env = dict(self.env, TARNWICK_TRACE=windows_path(report + ".trace"))
        if display:
            env["DISPLAY"] = display
        demo = subprocess.Popen(["wine", DEMO, windows_path(report)], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: demo.poll() is None and demo.kill())
        return demo, report

    def test_without_display_the_headless_shell_runs_at_once(self):
        demo, report = self.start_demo("headless")
        _, err = demo.communicate(timeout=CEILING)
        facts = read_facts(report)
        self.assertEqual(demo.returncode, 0, err)
        self.assertEqual((facts.get("desktop"), facts.get("form_found"), facts.get("runs")), ("0", "0", "1"))

    def test_window_message_windows_and_error_box(self):
        session = XSession(self, window_manager=True)
        self.holder = hold_desktop(dict(self.env, DISPLAY=session.display),
                                   os.path.join(os.path.dirname(DEMO), "box_probe.exe"), self.scratch)
        demo, report = self.start_demo("window", session.display)
        wait_for("the demo's screenshot point", lambda: "screenshot" in read_facts(report) or demo.poll() is not None)
        self.assertIsNone(demo.poll(), read_facts(report))
        wid = session.window("Quillmarsh")
        x_frame = session.frame(wid)
        ox, oy = (int(v) for v in read_facts(report)["after_left_client_origin"].split())

        def painted():  # the progress line at half, along the banner's bottom edge
            shot = session.screenshot()
            return shot if shot.pixel(ox, oy + 61) == PROGRESS_COLOUR else None
        shot = wait_for("the progress line", painted)
        with open(report + ".go", "w"):
            pass
        _, err = demo.communicate(timeout=CEILING)
        facts = read_facts(report)
        self.assertEqual(demo.returncode, 0, err)
        self.assertIn("done", facts)

        with self.subTest("the application window and the form"):
            expected = {
                "desktop": "1", "runs": "1",
                "form_class_caption": "Quillmarsh",
                "owner_caption": CAPTION, "owner_owner": "0",
                "owner_visible": "1", "owner_toolwindow": "0", "owner_size": "0 0",
                "form_toolwindow": "1", "form_sysmenu": "1", "form_sizing": "0", "form_active": "1",
                "first_frame": "333 148", "first_client_size": "115 62",
                "after_top_frame": "333 10", "after_left_frame": "10 10", "after_left_client_size": "115 62",
                "form_visible_after_close": "0",
            }
            self.assertEqual({k: facts.get(k) for k in expected}, expected)
            self.assertEqual(x_frame, (10, 10))
            with open(report + ".trace") as f:
                self.assertEqual(f.read().splitlines(),
                                 ["shown 333 148", "activated", "moved 333 10", "moved 10 10", "drawn 57", "closed"])

        with self.subTest("handling messages at most every 20 ms, the wait cursor"):
            self.assertEqual(facts.get("pings"), "1 2")
            self.assertEqual((facts.get("busy_cursor"), facts.get("idle_cursor")), ("1", "1"))

        with self.subTest("the icon from the resources"):
            self.assertEqual(facts.get("icon_present"), "1")
            with open(report + ".icon.ppm", "rb") as f:
                shown = Picture(f.read())
            ico = Picture(subprocess.run(["convert", ICON, "-background", "white", "-flatten", "-depth", "8", "ppm:-"],
                                         capture_output=True, check=True).stdout)
            worst = max(max(abs(a - b) for a, b in zip(shown.pixel(x, y), ico.pixel(x, y)))
                        for y in range(32) for x in range(32))
            self.assertLessEqual(worst, 8)

        with self.subTest("the banner from the resources, with the progress line at half"):
            ox, oy = (int(v) for v in facts["after_left_client_origin"].split())
            banner = banner_picture()
            width, height = 115, 62
            diffs = [max(abs(a - b) for a, b in zip(shot.pixel(ox + x, oy + y), banner.pixel(x, y)))
                     for y in range(height - 2) for x in range(width)]
            # Decoders round differently; the picture must still be this one.
            self.assertLess(sum(diffs) / len(diffs), 4, "mean difference")
            self.assertLess(sorted(diffs)[int(len(diffs) * 0.99)], 24, "99th percentile")
            line = [shot.pixel(ox + x, oy + y) for y in (height - 2, height - 1) for x in range(width)]
            half = width // 2
            self.assertTrue(all(p == PROGRESS_COLOUR for p in line[:half] + line[width:width + half]))
            self.assertFalse(any(p == PROGRESS_COLOUR for p in line[half + 1:width] + line[width + half + 1:]))

        with self.subTest("the component's message windows and the error box"):
            screen_w, screen_h = 1024, 768
            for box, icon, text, button in [
                    ("error_message", "stop", "Failed to load DelZip179.dll", "&OK"),
                    ("information_message", "information", "Warning - Garbage at the end of the zipfile!", "&OK"),
                    ("error_box", "stop", "File not found.", "OK")]:
                got = {k: facts.get(box + "_" + k) for k in ("found", "caption", "text", "button", "owner",
                                                             "form_enabled", "icon")}
                self.assertEqual(got, {"found": "1", "caption": CAPTION, "text": text, "button": button,
                                       "owner": CAPTION, "form_enabled": "0", "icon": icon}, box)
            self.assertEqual(facts.get("form_enabled_after"), "1")
            for box in ("error_message", "information_message", "long_message"):
                x, y, w, h = (int(v) for v in facts[box + "_frame"].split())
                self.assertLessEqual(abs(x + w / 2 - screen_w / 2), 1, box)
                self.assertLessEqual(abs(y + h / 2 - screen_h / 2), 1, box)
            # A long path is cut into lines that fit half the screen.
            lines = facts["long_message_text"].split("|")
            self.assertGreater(len(lines), 2)
            self.assertEqual("".join(lines[1:]), "C:\\" + "Translations\\Hungarian\\" * 12 + "data.pak")
            self.assertLessEqual(int(facts["long_message_frame"].split()[2]), screen_w // 2 + 16)
            self.assertEqual(err.decode("latin-1").splitlines()[-4:], [
                CAPTION + ": Failed to load DelZip179.dll",
                CAPTION + ": Warning - Garbage at the end of the zipfile!",
                CAPTION + ": Cannot write to C:\\" + "Translations\\Hungarian\\" * 12 + "data.pak",
                CAPTION + ": File not found."])


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        DEMO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
