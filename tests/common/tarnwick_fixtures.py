"""What the Python tests share: the message title, the program's version,
the build folder and the programs built there, the real program run
headless, a game folder, the install log a run should write, the demo game
and its run, and a picture of a folder tree.

ctest puts this folder on PYTHONPATH; a test script run by hand adds it
itself when the import fails.
"""
import argparse
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

import own_texts

# The caption of the program's window and message boxes; every message is
# also one line of standard error that starts with TITLE.
CAPTION = "QUILLMARSH APPLICATION"
TITLE = CAPTION.encode() + b": "

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))



def program_version():
    """The version in the VERSION file: what tarnwick --version says and
    what names the release archives."""
    with open(os.path.join(REPOSITORY, "VERSION")) as f:
        return f.read().strip()


# ------------------------------------------------------- the build folder

_build_dir = None


def main():
    """Runs the calling test module; takes --build-dir (see build_dir)."""
    global _build_dir
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--build-dir")
    args, rest = parser.parse_known_args()
    _build_dir = args.build_dir
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def build_dir():
    """The build folder: --build-dir, else $TARNWICK_BUILD_DIR, else the
    folder of $TARNWICK, else the repository's build/."""
    chosen = (_build_dir or os.environ.get("TARNWICK_BUILD_DIR")
              or os.path.dirname(os.environ.get("TARNWICK", "")) or os.path.join(REPOSITORY, "build"))
    return os.path.abspath(chosen)


def find_program(name):
    """Path of an executable built in the build folder, or None."""
    top = build_dir()
    direct = os.path.join(top, name)
    if os.access(direct, os.X_OK) and os.path.isfile(direct):
        return direct
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames[:] = [d for d in dirnames if d != "CMakeFiles" and not d.startswith("test-work")]
        if name in filenames and os.access(os.path.join(dirpath, name), os.X_OK):
            return os.path.join(dirpath, name)
    return None


def tarnwick_path():
    """The program under test: $TARNWICK, else tarnwick in the build folder;
    absolute, so that a run in another folder finds it."""
    named = os.environ.get("TARNWICK")
    return os.path.abspath(named) if named else find_program("tarnwick") or os.path.join(build_dir(), "tarnwick")


def injector_env(base=None, **settings):
    """base (this process's environment by default) with the fault injector
    preloaded (tests/faults/fault_inject.c) and its settings (FAULTS,
    KILL_AT, SWAP_AT, ...)."""
    return dict(os.environ if base is None else base, LD_PRELOAD=os.path.join(build_dir(), "libfault_inject.so"),
                **{name: str(value) for name, value in settings.items()})


# ------------------------------------------------------ running the program

def headless_env(env=None):
    """A copy of env (os.environ by default) without a display to open."""
    return {k: v for k, v in (os.environ if env is None else env).items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


def run(args, cwd=None, timeout=120, env=None, program=None, prefix=()):
    """Runs the program (tarnwick_path() unless given) headless on args,
    behind prefix (a command such as valgrind), with env (os.environ by
    default) less its display, no input and its output captured; returns
    the CompletedProcess (bytes)."""
    return subprocess.run([*prefix, program or tarnwick_path(), *args], cwd=cwd, env=headless_env(env),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def unprivileged(test):
    """The prefix that runs the program without root's right to write
    anywhere: none for another user, setpriv to nobody for root. Skips the
    test where the program cannot be run that way."""
    if os.geteuid() != 0:
        return []
    if not shutil.which("setpriv") or subprocess.run(NOBODY + [tarnwick_path()], capture_output=True).returncode:
        test.skipTest("running as root, and the program cannot be run as nobody")
    return NOBODY


# ------------------------------------------------------------ a game folder

def uninstall_in_game(pkg, folder, timeout=120, move=False):
    """Runs the uninstall over pkg as the game's data.pak in a game folder
    made under folder (pkg copied there, or moved with move); the finished
    process and the package's path."""
    game = os.path.join(folder, "Game")
    os.makedirs(os.path.join(game, "Hun"))
    placed = os.path.join(game, "data.pak")
    (os.rename if move else shutil.copyfile)(pkg, placed)
    with open(os.path.join(game, "Hun", "eltavolit.txt"), "wb") as f:
        f.write(b"!data.pak\r\n")
    done = run([b"--uninstall", b"eltavolit.txt", os.fsencode(game) + b"/", b"Hun\\"], timeout=timeout)
    return done, placed


def make_zip(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            z.writestr(name, data)


class GameFolder:
    """A target folder <tmp>/Game/ with a source sub-folder Hun/."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="tarnwick-e2e-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.dir = os.path.join(self.root, "Game")
        os.makedirs(os.path.join(self.dir, "Hun"))
        self.target = os.fsencode(self.dir) + b"/"

    def path(self, name):
        return os.path.join(self.dir, os.fsdecode(name))

    def write(self, name, data):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def script(self, lines, end=b"\r\n", name="inst.txt"):
        self.write("Hun/" + name, b"".join(line + end for line in lines))

    def log(self):
        with open(self.path("Quillmarsh.log"), "rb") as f:
            return f.read()

    def package(self, name, members=None):
        make_zip(self.path(name), members or {"readme.txt": b"original"})

    def members(self, name):
        with zipfile.ZipFile(self.path(name)) as z:
            self_test = z.testzip()
            assert self_test is None, self_test
            return {i.filename: z.read(i) for i in z.infolist()}


# ---------------------------------------------------------- the install log

STARS = b"*" * 45
CREDIT = b"Tarnwick crew <tarnwick@example.org>"


def w1250(text):
    return text.encode("cp1250")


FOOTER = w1250("Készítette: ")


def log_bytes(source_subdir, script, target, entries, footer=True):
    """The expected log: header, the entry lines given, footer."""
    lines = [STARS, b"    QUILL MARSH TEAM - TELEP\xcdT\xd5 - LOG FILE   ", STARS,
             w1250("Forrás script: ") + source_subdir + script,
             w1250("Célkönyvtár: ") + target]
    lines += entries
    if footer:
        lines += [STARS, FOOTER + CREDIT]
    return b"".join(line + b"\r\n" for line in lines)


def selected(path):
    return [b"", w1250("Csomagfájl: ") + path, b""]


def missing(path):
    return [b"", b"HIBA: " + path, b""]


def installed(path):
    return [w1250("Telepítés: ") + path]


def failed(path):
    return [b"HIBA: " + path]


def restored(path):
    """An uninstall's entry for a package it gave back."""
    return [b"", w1250(own_texts.text("kLogRestored")) + path, b""]


def terminal_text(text, encoding):
    """A message line's bytes as standard error shows them on Windows, whose
    text is in the code page `encoding`: the bytes a terminal would obey, and
    the bytes 0x80 to 0x9F that the code page has no character for, as \\xHH
    (shell::TerminalText; Windows-1250's quotes stay)."""
    def shown(c):
        if c < 0x20 or c == 0x7F:
            return True
        if 0x80 <= c <= 0x9F:
            try:
                return 0x80 <= ord(bytes([c]).decode(encoding)) <= 0x9F
            except UnicodeDecodeError:
                return True
        return False
    return b"".join(b"\\x%02x" % c if shown(c) else bytes([c]) for c in text)


def damage_keep_record(path):
    """Breaks the record of the original that an install kept in the
    package at path: an uninstall then sees the install's changes but
    cannot give it back."""
    installed = read_bytes(path)
    footer = installed.rfind(b"tarnkeep")
    assert footer > 0, "no keep record in " + path
    with open(path, "wb") as f:
        f.write(installed[:footer] + b"T" + installed[footer + 1:])


def untouched(path):
    """An uninstall's entry for a package that held nothing of ours to give back."""
    return [b"", w1250(own_texts.text("kLogUntouched")) + path, b""]


def failure_notice(failed_lines, log_path, encoding="utf-8", uninstall=False):
    """The message at the end of a run (an uninstall) whose log holds
    failed_lines HIBA entries (log_path: bytes), as it reaches standard
    error."""
    text = own_texts.text_bytes("kUninstallFailed" if uninstall else "kInstallFailed", failed_lines, log_path,
                                encoding=encoding)
    return TITLE + (terminal_text(text, encoding) if encoding != "utf-8" else text) + b"\n"


def read_bytes(path):
    """The whole file at path."""
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------- the demo

DEMO = os.path.join(REPOSITORY, "examples", "demo")


def demo_game(folder):
    """A copy of the demo game at folder/Game, each folder of
    examples/demo/packages zipped into its package Game/NAME.pak; returns
    the game's path."""
    game = os.path.join(folder, "Game")
    shutil.copytree(os.path.join(DEMO, "Game"), game)
    packages = os.path.join(DEMO, "packages")
    for package in sorted(os.listdir(packages)):
        root = os.path.join(packages, package)
        files = sorted(os.path.join(dirpath, f) for dirpath, _, names in os.walk(root) for f in names)
        with zipfile.ZipFile(os.path.join(game, package + ".pak"), "w", zipfile.ZIP_DEFLATED) as z:
            for path in files:
                z.write(path, os.path.relpath(path, root))
    return game


def demo_entries(target, line_entry):
    """The demo's log entries for the game folder target (bytes, with its
    separator), each file line logged with line_entry (installed, failed)."""
    return (selected(target + b"data.pak") + line_entry(target + b"Hun\\text\\*.txt") +
            line_entry(target + b"Hun\\gfx\\title.jpg") + missing(target + b"speech.pak") +
            selected(target + b"fonts.pak") + line_entry(target + b"Hun\\fonts\\main.fnt"))


def demo_log(target, entries):
    """The log of the demo's run (telepit.txt in Hun\\) on target."""
    return log_bytes(b"Hun\\", b"telepit.txt", target, entries)


def packages_of(game):
    """Each package's entries: name, CRC, method and data, in directory order."""
    contents = {}
    for name in sorted(n for n in os.listdir(game) if n.endswith(".pak")):
        with zipfile.ZipFile(os.path.join(game, name)) as z:
            contents[name] = [(i.filename, i.CRC, i.compress_type, z.read(i)) for i in z.infolist()]
    return contents


def check_demo_installed(test, game):
    """The demo's translation is in its packages (the picture stored), and
    Info-ZIP's unzip tests every package without a complaint."""
    hun = os.path.join(game, "Hun")
    with zipfile.ZipFile(os.path.join(game, "data.pak")) as z:
        for name in ("text/menu.txt", "text/credits.txt", "text/help.txt", "gfx/title.jpg"):
            test.assertEqual(z.read(name), read_bytes(os.path.join(hun, name)), name)
        test.assertEqual(z.getinfo("gfx/title.jpg").compress_type, zipfile.ZIP_STORED)
    with zipfile.ZipFile(os.path.join(game, "fonts.pak")) as z:
        test.assertEqual(z.read("fonts/main.fnt"), read_bytes(os.path.join(hun, "fonts", "main.fnt")))
    for name in sorted(os.listdir(game)):
        if name.endswith(".pak"):
            done = subprocess.run(["unzip", "-t", os.path.join(game, name)], capture_output=True)
            test.assertEqual(done.returncode, 0, done.stdout + done.stderr)


# ------------------------------------------------------------ a folder tree

def snapshot(top, large=None):
    """{relative path: what it is} of everything below top, links not
    followed: a link's target, a file's name count and digest, another
    kind's type. Nothing but regular files is opened. A file of `large`
    bytes or more (a sparse giant) is taken by its size and modification
    time instead of its digest."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            p = os.path.join(dirpath, name)
            rel = os.path.relpath(p, top)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                state[rel] = ("link", os.readlink(p))
            elif stat.S_ISREG(st.st_mode) and large is not None and st.st_size >= large:
                state[rel] = ("file", st.st_nlink, st.st_size, st.st_mtime_ns)
            elif stat.S_ISREG(st.st_mode):
                digest = hashlib.sha256()
                with open(p, "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        digest.update(block)
                state[rel] = ("file", st.st_nlink, digest.hexdigest())
            else:
                state[rel] = ("kind", stat.S_IFMT(st.st_mode))
    return state
