"""The install run's own inputs from a hostile translation pack, through the
real tarnwick program.

A pack is unpacked into the game folder, so it can bring Quillmarsh.log as a
link, a hard link, a FIFO or a socket, make the script something other than a
file, and put control bytes into the names and lines the program echoes to a
terminal. The log is never written through another name: the run stops with
"File access denied." and leaves every file, inside the game folder and
outside it, as it was. The program is named by $TARNWICK or found in the
build folder given by --build-dir.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

try:
    import tarnwick_fixtures as tf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import tarnwick_fixtures as tf
from own_texts import text_bytes  # noqa: E402
from tarnwick_fixtures import TITLE, snapshot  # noqa: E402

DENIED = TITLE + b"File access denied.\n"
SECRET = b"outside file: never write me\r\n"


def resident_bytes(pid):
    try:
        with open("/proc/%d/statm" % pid) as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, IndexError, ValueError):
        return 0


def run(args, seconds=120, max_resident=512 << 20):
    """Runs the program headless. A run that outlives seconds, or whose
    resident memory passes max_resident, is killed, so that a regression
    fails instead of hanging or taking the machine's memory (a watchdog
    rather than a resource limit, which a sanitizer build cannot run under).
    Returns (the exit code, or why the run was killed; standard error)."""
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([tf.tarnwick_path()] + list(args), env=tf.headless_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + seconds
        killed = None
        while proc.poll() is None:
            if time.monotonic() > deadline:
                killed = "killed: still running after %d s" % seconds
            elif resident_bytes(proc.pid) > max_resident:
                killed = "killed: more than %d MiB resident" % (max_resident >> 20)
            if killed:
                proc.kill()
                proc.wait()
                break
            time.sleep(0.02)
        err.seek(0)
        return killed or proc.returncode, err.read()


def make_socket(path):
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(path)  # the name stays after the socket is closed


class Game:
    """<tmp>/Game/ (the target, with data.pak, and Hun/ holding inst.txt that
    adds ok.txt) beside <tmp>/outside/secret.txt."""

    def __init__(self, test):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="tarnwick-inputs-"))
        test.addCleanup(shutil.rmtree, self.root, True)
        self.game = os.path.join(self.root, "Game")
        self.src = os.path.join(self.game, "Hun")
        self.outside = os.path.join(self.root, "outside")
        self.secret = os.path.join(self.outside, "secret.txt")
        self.log = os.path.join(self.game, "Quillmarsh.log")
        self.script_path = os.path.join(self.src, "inst.txt")
        self.target = os.fsencode(self.game) + b"/"
        for d in (self.src, self.outside):
            os.makedirs(d)
        self.write(self.secret, SECRET)
        with zipfile.ZipFile(os.path.join(self.game, "data.pak"), "w") as z:
            z.writestr("readme.txt", b"original")
        self.write(os.path.join(self.src, "ok.txt"), b"a good translated file")
        self.script([b"!data.pak", b"ok.txt"])

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    def script(self, lines, path=None):
        self.write(path or self.script_path, b"".join(line + b"\r\n" for line in lines))

    def run(self):
        return run([b"inst.txt", self.target, b"Hun\\"])

    def read_log(self):
        with open(self.log, "rb") as f:
            return f.read()


def split_stop(err):
    """A stopped run's standard error: the box's line, and the hint beside it."""
    lines = err.split(b"\n")
    assert len(lines) == 3 and lines[2] == b"", err
    return lines[0] + b"\n", lines[1]


class LogAtALink(unittest.TestCase):
    """Quillmarsh.log as the pack may bring it. The run stops before it
    writes, empties or creates anything, with "File access denied."."""

    CASES = [
        ("a link to an outside file", lambda g: os.symlink(g.secret, g.log)),
        ("a relative link to an outside file", lambda g: os.symlink("../outside/secret.txt", g.log)),
        ("a link to a file not yet there", lambda g: os.symlink(os.path.join(g.outside, "new.txt"), g.log)),
        ("a link spelled in another case", lambda g: os.symlink(g.secret, os.path.join(g.game, "quillmarsh.LOG"))),
        ("a link to a device", lambda g: os.symlink("/dev/full", g.log)),
        ("a hard link to an outside file", lambda g: os.link(g.secret, g.log)),
        ("a FIFO", lambda g: os.mkfifo(g.log)),
        ("a socket", lambda g: make_socket(g.log)),
    ]

    def test_the_log_is_never_written_through_another_name(self):
        for what, make in self.CASES:
            with self.subTest(what):
                g = Game(self)
                make(g)
                before = snapshot(g.root)
                rc, err = g.run()
                box, hint = split_stop(err)
                self.assertEqual((rc, box), (1, DENIED))
                self.assertTrue(hint.endswith(b": " + text_bytes("kStopLogNotPlain", b"Quillmarsh.log")), hint)
                self.assertEqual(snapshot(g.root), before, "a file was written or created")
                with open(g.secret, "rb") as f:
                    self.assertEqual(f.read(), SECRET)


class ScriptNotAFile(unittest.TestCase):
    """The script must be a regular file (a link to one counts as the file).
    Anything else stops the run with its message, before the log is touched."""

    CASES = [
        ("a FIFO", lambda g: os.mkfifo(g.script_path), DENIED),
        ("a link to /dev/zero", lambda g: os.symlink("/dev/zero", g.script_path), DENIED),
        ("a socket", lambda g: make_socket(g.script_path), DENIED),
        ("a link to itself", lambda g: os.symlink("inst.txt", g.script_path), DENIED),
        ("a link to an outside folder", lambda g: os.symlink(g.outside, g.script_path), DENIED),
        ("a link leading nowhere", lambda g: os.symlink(os.path.join(g.outside, "none.txt"), g.script_path),
         TITLE + b"File not found.\n"),
    ]

    def test_refused_scripts_leave_the_log_alone(self):
        for what, make, message in self.CASES:
            with self.subTest(what):
                g = Game(self)
                g.write(g.log, b"an earlier run's log")
                os.remove(g.script_path)
                make(g)
                before = snapshot(g.root)
                rc, err = g.run()
                box, hint = split_stop(err)
                self.assertEqual((rc, box), (1, message))
                self.assertTrue(hint.startswith(TITLE + g.target + b"Hun/inst.txt: "), hint)
                self.assertEqual(snapshot(g.root), before)

    def test_a_link_to_a_script_file_is_followed(self):
        g = Game(self)
        elsewhere = os.path.join(g.root, "script.txt")
        g.script([b"!data.pak", b"ok.txt"], path=elsewhere)
        os.remove(g.script_path)
        os.symlink(elsewhere, g.script_path)
        self.assertEqual(g.run(), (0, b""))
        self.assertIn(b"Hun\\ok.txt", g.read_log())
        with zipfile.ZipFile(os.path.join(g.game, "data.pak")) as z:
            self.assertEqual(z.read("ok.txt"), b"a good translated file")


class ControlBytesOnTheTerminal(unittest.TestCase):
    """Names and script lines with escape sequences, CR and LF reach standard
    error escaped (\\xHH); the log keeps their bytes."""

    def test_messages_are_escaped_and_the_log_keeps_the_bytes(self):
        g = Game(self)
        # A link leading outside is refused with a message naming it.
        os.symlink(g.secret, os.path.join(os.fsencode(g.src), b"ev\x1b[2K\r\nil.txt"))
        nothing = b"no\x1b]0;title\x07thing\x9b\x7f.txt"
        climbing = b"..\\x\x1b[2J\xc2\x9b.pak"
        g.script([b"!data.pak", nothing, b"ev*", b"!" + climbing])
        rc, err = g.run()
        self.assertEqual(rc, 2, err)

        lines = err.split(b"\n")
        self.assertEqual(lines.pop(), b"", "no line end after the last message")
        for line in lines:
            self.assertTrue(line.startswith(TITLE), line)
            self.assertIsNone(re.search(rb"[\x00-\x1f\x7f]|[\xc2][\x80-\x9f]", line), line)
        self.assertIn(TITLE + b"No files found matching no\\x1b]0;title\\x07thing\\x9b\\x7f.txt", lines)
        src = os.fsencode(g.src)
        self.assertIn(TITLE + text_bytes("kNothingAdded", text_bytes("kLeadsOutside", src + b"/ev\\x1b[2K\\x0d\\x0ail.txt",
                                                                     src)), lines)
        self.assertIn(TITLE + text_bytes("kPackageRefused", text_bytes("kNameClimbs"),
                                         g.target + b"..\\x\\x1b[2J\\xc2\\x9b.pak"), lines)

        log = g.read_log()
        self.assertIn(b"\r\nHIBA: " + g.target + b"Hun\\" + nothing + b"\r\n", log)
        self.assertIn(b"\r\nHIBA: " + g.target + climbing + b"\r\n", log)


if __name__ == "__main__":
    tf.main()
