"""An X server of a test's own, and what the window tests look at in it.

XSession starts a fresh Xvfb (optionally with Openbox) and reads windows
from outside: xdotool finds them and presses keys, xprop and xwininfo read
captions, hints and frames, ImageMagick's import takes screenshots.
"""
import ctypes
import ctypes.util
import os
import select
import shutil
import subprocess
import tempfile
import time

from tarnwick_fixtures import REPOSITORY

BANNER = os.path.join(REPOSITORY, "res", "banner.jpg")
SCREEN_W, SCREEN_H = 1024, 768
PROGRESS_COLOUR = (0x9B, 0xE0, 0x8C)
# Seconds that only a hang reaches: how long a test waits for anything it
# expects to happen (a window, a step, a program's end), however busy the
# machine.
CEILING = 600


def wait_for(what, probe, timeout=CEILING, interval=0.02):
    """probe() until it returns something true; fails after timeout."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def read_ppm(data):
    """(width, height, rgb bytes) of a binary PPM."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


class Picture:
    def __init__(self, ppm):
        self.w, self.h, self.rgb = read_ppm(ppm)

    def pixel(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.rgb[i:i + 3])

    def count(self, x0, y0, w, h, match):
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if match(self.pixel(x, y)))


def banner_picture(name="banner.jpg"):
    """A banner of res/: the install's, or the uninstall's (uninstall_banner.jpg)."""
    path = os.path.join(os.path.dirname(BANNER), name)
    return Picture(subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout)


class XSession:
    """A fresh Xvfb, optionally with Openbox, stopped at the test's end."""

    def __init__(self, test, window_manager):
        self.test = test
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
             "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H)],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        test.addCleanup(self.stop, self.server)
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], CEILING)
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                raise AssertionError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
        self.env["DISPLAY"] = self.display
        if window_manager:
            # Openbox names itself before it is ready to manage windows, and
            # a window mapped in between is never managed, nor focused: wait
            # for the command it runs once it manages windows.
            folder = tempfile.mkdtemp(prefix="openbox.")
            test.addCleanup(shutil.rmtree, folder, True)
            ready = os.path.join(folder, "ready")
            wm = subprocess.Popen(["openbox", "--sm-disable", "--startup", "touch " + ready], env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            test.addCleanup(self.stop, wm)
            wait_for("openbox", lambda: os.path.exists(ready) or wm.poll() is not None)
            if wm.poll() is not None:
                raise AssertionError("openbox ended at its start")

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def x(self, *command):
        done = subprocess.run(command, env=self.env, capture_output=True, timeout=CEILING)
        return done.stdout.decode(errors="replace")

    def windows(self, name):
        """Ids of the windows called exactly name."""
        return [int(w) for w in self.x("xdotool", "search", "--name", "^%s$" % name).split()]

    def window(self, name):
        return wait_for("a window called " + name, lambda: (self.windows(name) or [None])[0])

    def prop(self, wid, name):
        return self.x("xprop", "-id", str(wid), name).strip()

    def client(self, wid):
        """(x, y, width, height) of the window's inside on the screen."""
        info = {}
        for line in self.x("xwininfo", "-id", str(wid)).splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def extents(self, wid):
        """left, right, top, bottom of the frame the manager drew; zeros without one."""
        value = self.prop(wid, "_NET_FRAME_EXTENTS")
        if "=" not in value:
            return (0, 0, 0, 0)
        return tuple(int(v) for v in value.split("=")[1].split(","))

    def frame(self, wid):
        """(x, y) of the outer frame's corner, title bar included."""
        x, y, _, _ = self.client(wid)
        left, _, top, _ = self.extents(wid)
        return (x - left, y - top)

    def screenshot(self):
        return Picture(subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                                      capture_output=True, check=True, timeout=CEILING).stdout)

    def press_return(self, wid):
        # Focus first: a key sent to a window it closes can otherwise stay down.
        self.x("xdotool", "windowfocus", "--sync", str(wid), "key", "Return")

    def close(self, wid):
        """What the close button does: WM_DELETE_WINDOW to the window."""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

        class XEvent(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        dpy = x11.XOpenDisplay(self.display.encode())
        self.test.assertTrue(dpy)
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = wid
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
        x11.XCloseDisplay(dpy)
