"""The release archives as a player gets them (make dist-test, after make dist).

    python3 tests/dist/test_dist.py [DIST_DIR]        (DIST_DIR: dist)

Archives: each holds exactly its folder, the program, its library (and on
Linux the window module), the guide and the example script, listed by
bsdtar and Info-ZIP's unzip, with one time stamp, owner 0 and no time in the
gzip header; the Linux program and library name the C library only, the
window module the X11 client libraries of the short list below too, and
none needs a newer glibc than the README says; the Windows programs import
system DLLs only.

LinuxArchive: the archive unpacked into a bare root that holds nothing but
the C library and the dynamic loader (copied from this machine), where the
program, run with chroot and without a display, finds its library in its
own folder and installs the demo: the log and the packages are those of the
demo's run. With a display named, the window module cannot load there (no
X11 libraries): the run goes on headless and says so. Needs root, or user
namespaces for unshare --map-root-user.

WindowsArchive: the archive unpacked, the program run under Wine from the
unpacked folder, headless: --version, and the demo's install.
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
try:
    import tarnwick_fixtures as tf
except ImportError:  # run by hand or by make
    sys.path.insert(0, os.path.join(HERE, "..", "common"))
    import tarnwick_fixtures as tf
from tarnwick_fixtures import demo_entries, demo_log, installed  # noqa: E402
import own_texts  # noqa: E402
from own_texts import text as own_text  # noqa: E402

DIST = os.path.join(tf.REPOSITORY, "dist")

# The shared libraries the Linux binaries may name (README, "Release
# archives"): the C library as glibc splits it and the dynamic loader; the
# window module also the X11 client libraries a desktop has.
C_LIBRARY = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1", "ld-linux-x86-64.so.2"}
X11_CLIENT = {"libX11.so.6", "libXext.so.6", "libXft.so.2", "libXrender.so.1", "libXfixes.so.3", "libXcursor.so.1",
              "libXinerama.so.1", "libfontconfig.so.1"}
WINDOW_MODULE = "libtarnwick-window.so"
LINUX_BINARIES = {"tarnwick": C_LIBRARY, WINDOW_MODULE: C_LIBRARY | X11_CLIENT, "libDelZip179.so": C_LIBRARY}
LOADER = "/lib64/ld-linux-x86-64.so.2"
# The newest glibc symbol version the Linux programs may need (README).
NEWEST_GLIBC = (2, 34)
# The end of the check run's report on the bundled demo.
DEMO_CHECK_SUMMARY = (b"summary: 7 lines (3 package lines, 3 file lines); 5 files to add, 1337 bytes, 0 installed already; "
                      b"1 failure (HIBA)\ntranslation: ")
# The DLLs every Windows has; anything else (the C++ runtime, zlib) is linked in.
WINDOWS_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "bcrypt.dll"}


def archive(system):
    suffix = ".tar.gz" if system == "linux" else ".zip"
    return os.path.join(DIST, "tarnwick-%s-%s-x86_64%s" % (tf.program_version(), system, suffix))


# The guide's files in docs/, which ship beside the program.
GUIDES = ("guide.md", "guide.en.md")
# The demo's script and the launchers (the install's, the uninstall's, the check's), which ship in
# example/; the Linux archive has a .desktop file for each shell launcher too.
LAUNCHERS = ("telepit", "eltavolit", "ellenoriz")
EXAMPLES = ("telepit.txt", *(n + ".bat" for n in LAUNCHERS), *(n + ".sh" for n in LAUNCHERS))
LINUX_EXAMPLES = tuple(n + ".desktop" for n in LAUNCHERS)
# What the shell launchers say when the program has ended, and before they wait for a key.
KEY_PROMPT = "A bezáráshoz nyomj meg egy billentyűt...".encode()
INSTALLED_WITH_ERRORS = "A magyarítás telepítése befejeződött, de néhány tételt nem sikerült telepíteni.".encode()
UNINSTALL_QUESTION = "Biztosan eltávolítod a magyarítást?".encode()
UNINSTALL_REFUSED = "Az eltávolítás elmaradt, semmi sem változott.".encode()
UNINSTALLED_WITH_ERRORS = "A magyarítás eltávolítása befejeződött, de néhány csomagot nem sikerült visszaállítani.".encode()
# The demo checked after its install: speech.pak is missing.
DEMO_INSTALLED = (own_text("kCheckPartly", 5, 5) + own_text("kCheckUnjudged", 1)).encode()


def package_bytes(game):
    return {name: tf.read_bytes(os.path.join(game, name)) for name in ("data.pak", "fonts.pak")}


def check_uninstall(test, game, target, rc, before_install, installed_packages):
    """The uninstall launcher's run of the demo's script after its install:
    speech.pak is missing (exit code 2); each other package is given back,
    byte for byte, as it was before the install."""
    log = tf.read_bytes(os.path.join(game, "Quillmarsh.log"))
    test.assertEqual(rc, 2, log)
    test.assertIn(b"\r\n".join(tf.missing(target + b"speech.pak")), log)
    now = package_bytes(game)
    for name in ("data.pak", "fonts.pak"):
        test.assertIn(b"\r\n".join(tf.restored(target + name.encode())), log)
        test.assertNotEqual(installed_packages[name], before_install[name], name)
        test.assertEqual(now[name], before_install[name], name)


def examples(system):
    return EXAMPLES + (LINUX_EXAMPLES if system == "linux" else ())


def expected_names(system, binaries):
    """Every name the archive should hold, folders with their slash."""
    top = "tarnwick-%s-%s-x86_64/" % (tf.program_version(), system)
    return {top, top + "example/"} | {top + b for b in binaries} | {
        top + "example/" + e for e in examples(system)} | {top + g for g in GUIDES}


def listed(command):
    return set(subprocess.run(command, capture_output=True, text=True, check=True).stdout.split())


def scratch_folder(test):
    folder = tempfile.mkdtemp(prefix="test_dist.")
    test.addCleanup(shutil.rmtree, folder, True)
    return folder


def unpacked(test, system):
    """The archive unpacked by bsdtar into a scratch folder: its folder."""
    scratch = scratch_folder(test)
    subprocess.run(["bsdtar", "-xf", archive(system), "-C", scratch], check=True)
    return os.path.join(scratch, "tarnwick-%s-%s-x86_64" % (tf.program_version(), system))


def check_documents(test, folder, system):
    """The example script, the launchers and the guide are the repository's."""
    for name in examples(system):
        test.assertEqual(tf.read_bytes(os.path.join(folder, "example", name)),
                         tf.read_bytes(os.path.join(tf.DEMO, "Game", "Hun", name)), name)
    for name in GUIDES:
        test.assertEqual(tf.read_bytes(os.path.join(folder, name)),
                         tf.read_bytes(os.path.join(tf.REPOSITORY, "docs", name)), name)


class Archives(unittest.TestCase):
    def test_linux_archive_holds_what_ships_and_no_time(self):
        path = archive("linux")
        names = expected_names("linux", LINUX_BINARIES)
        self.assertEqual({n.rstrip("/") for n in listed(["bsdtar", "-tf", path])}, {n.rstrip("/") for n in names})
        header = tf.read_bytes(path)[:10]
        self.assertEqual((header[:3], header[3] & 0x08, header[4:8]), (b"\x1f\x8b\x08", 0, b"\0\0\0\0"),
                         "the gzip header holds a name or a time")
        with tarfile.open(path) as tar:
            members = tar.getmembers()
            self.assertEqual({(m.uid, m.gid, m.uname, m.gname) for m in members}, {(0, 0, "", "")})
            self.assertEqual(len({m.mtime for m in members}), 1, "more than one time stamp")
            modes = {m.name.split("/", 1)[-1]: m.mode for m in members}
            # A file manager starts the shell launchers and their .desktop files only when they may run.
            runs = [*LINUX_BINARIES, *("example/" + n for n in EXAMPLES + LINUX_EXAMPLES if n.endswith((".sh", ".desktop")))]
            self.assertEqual({name: modes[name] for name in [*runs, "example/telepit.txt", "example/telepit.bat"]},
                             dict({name: 0o755 for name in runs}, **{"example/telepit.txt": 0o644,
                                                                     "example/telepit.bat": 0o644}))

    def test_windows_archive_holds_what_ships_and_one_time(self):
        path = archive("windows")
        names = expected_names("windows", ["tarnwick.exe", "DelZip179.dll"])
        self.assertEqual(listed(["unzip", "-Z1", path]), names)
        done = subprocess.run(["unzip", "-tq", path], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with zipfile.ZipFile(path) as z:
            self.assertEqual(len({i.date_time for i in z.infolist()}), 1, "more than one time stamp")
            self.assertEqual({len(i.extra) for i in z.infolist()}, {0}, "an extra field (a time stamp?)")

    def test_linux_programs_need_only_the_c_library_and_the_window_x11(self):
        top = unpacked(self, "linux")
        for name, allowed in LINUX_BINARIES.items():
            with self.subTest(name):
                dynamic = subprocess.run(["readelf", "-d", os.path.join(top, name)], capture_output=True, text=True,
                                         check=True).stdout
                needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic))
                self.assertIn("libc.so.6", needed)
                if name == WINDOW_MODULE:
                    self.assertIn("libX11.so.6", needed)
                self.assertEqual(needed - allowed, set())
                self.assertNotRegex(dynamic, r"\((RPATH|RUNPATH)\)")
                symbols = subprocess.run(["objdump", "-T", os.path.join(top, name)], capture_output=True, text=True,
                                         check=True).stdout
                versions = {tuple(map(int, v.split("."))) for v in re.findall(r"\bGLIBC_([0-9.]+)\b", symbols)}
                self.assertLessEqual(max(versions), NEWEST_GLIBC)
        check_documents(self, top, "linux")

    def test_windows_programs_import_system_dlls_only(self):
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        if not objdump:
            self.skipTest("x86_64-w64-mingw32-objdump is not installed")
        top = unpacked(self, "windows")
        for name in ("tarnwick.exe", "DelZip179.dll"):
            with self.subTest(name):
                headers = subprocess.run([objdump, "-p", os.path.join(top, name)], capture_output=True, text=True,
                                         check=True).stdout
                imports = {d.lower() for d in re.findall(r"DLL Name: (\S+)", headers)}
                self.assertIn("kernel32.dll", imports)
                self.assertEqual(imports - WINDOWS_DLLS, set())
        check_documents(self, top, "windows")


def in_terminal(argv, steps, cwd="/"):
    """Runs argv with a pseudo-terminal as its standard input, output and
    error, as a terminal window a player opened. steps: (text, keys): once
    the text has been shown, the keys are typed; before the last keys the
    program must still be running (waiting for them). Returns (exit code,
    everything shown)."""
    master, slave = os.openpty()
    proc = subprocess.Popen(argv, cwd=cwd, env=tf.headless_env(), stdin=slave, stdout=slave, stderr=slave,
                            start_new_session=True)
    os.close(slave)
    shown = b""
    try:
        for i, (text, keys) in enumerate(steps):
            while text not in shown:
                ready, _, _ = select.select([master], [], [], 120)
                chunk = os.read(master, 4096) if ready else b""
                if not chunk:
                    raise AssertionError(b"never shown: " + text + b"\nshown:\n" + shown)
                shown += chunk
            if i == len(steps) - 1:
                assert proc.poll() is None, b"ended without waiting for a key:\n" + shown
            os.write(master, keys)
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the terminal's last user has closed it
                break
            if not chunk:
                break
            shown += chunk
        return proc.wait(timeout=120), shown
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)


def desktop_command(path):
    """The command line a .desktop file's Exec key gives, as a file manager
    runs it (the desktop entry rules: the value's escapes, then its words,
    double quotes with \\ before " ` $ \\ in them; %k the file's own path)."""
    with open(path, encoding="utf-8") as f:
        entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    value = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m[1], m[1]), entry["Exec"])
    words, word, quoted, i = [], None, False, 0
    while i < len(value):
        c = value[i]
        if quoted and c == "\\" and value[i + 1] in '"`$\\':
            word, i = (word or "") + value[i + 1], i + 2
            continue
        if c == '"':
            quoted, word = not quoted, word or ""
        elif c == " " and not quoted:
            if word is not None:
                words.append(word)
            word = None
        else:
            word = (word or "") + c
        i += 1
    if word is not None:
        words.append(word)
    return entry, [path if w == "%k" else w.replace("%%", "%") for w in words]


def host_library(name):
    """This machine's file of a shared library, found as its loader finds it."""
    if name == "ld-linux-x86-64.so.2":
        return LOADER
    for line in subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split()
        if parts and parts[0] == name and "x86-64" in line:
            return parts[-1]
    return None


def bare_root(folder):
    """A root holding the C library of this machine and what it loads, each
    at its own path, and nothing else; returns the names of its parts this
    machine lacks."""
    paths, lacking = {LOADER}, []
    for name in sorted(C_LIBRARY):
        path = host_library(name)
        if path is None:
            lacking.append(name)
            continue
        paths.add(path)
        for line in subprocess.run(["ldd", path], capture_output=True, text=True, check=True).stdout.splitlines():
            found = re.search(r"(/\S+) \(0x", line)
            if found:
                paths.add(found.group(1))
    for path in paths:
        target = os.path.join(folder, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(path, target)
    os.makedirs(os.path.join(folder, "proc"))
    return lacking


class LinuxArchive(unittest.TestCase):
    """The Linux archive in a root that holds no more than a C library."""

    def test_demo_install_in_a_bare_root(self):
        root = os.path.join(scratch_folder(self), "root")
        lacking = bare_root(root)
        tools = os.path.join(root, "home", "player", "my tools")
        os.makedirs(tools)
        subprocess.run(["bsdtar", "-xf", archive("linux"), "-C", tools], check=True)
        program = "/home/player/my tools/tarnwick-%s-linux-x86_64/tarnwick" % tf.program_version()
        game = tf.demo_game(os.path.join(root, "game"))

        # A namespace of its own with its own /proc (the program finds its
        # folder there), and nothing of this session's environment.
        jail = [shutil.which("unshare"), "--mount", "--pid", "--fork", "--mount-proc=" + os.path.join(root, "proc")]
        if os.geteuid() != 0:
            jail.insert(1, "--map-root-user")

        def run(*args, env=None):
            return subprocess.run(jail + [shutil.which("chroot"), root, program, *args], env=env or {},
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

        done = run("--version")
        if done.returncode != 0 and re.match(rb"(unshare|chroot): .*(not permitted|Permission denied)", done.stderr):
            self.skipTest("no chroot here: " + done.stderr.decode(errors="replace").strip())
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, b"tarnwick %s\nlibDelZip179.so 179\n" % tf.program_version().encode(), b""),
                         "this machine lacks %s" % lacking if lacking else "")

        # The check changes nothing, and foretells the install's exit code.
        before = tf.snapshot(game)
        done = run("--check", "telepit.txt", "/game/Game/", "Hun\\")
        self.assertEqual((done.returncode, done.stderr), (2, b""))
        self.assertIn(DEMO_CHECK_SUMMARY, done.stdout)
        self.assertEqual(tf.snapshot(game), before)

        # A run stopped by a C++ exception: the unwinder works with this C library.
        stopped = run("nosuch.txt", "/game/Game/", "Hun\\")
        self.assertEqual((stopped.returncode, stopped.stderr.split(b"\n")[0]), (1, tf.TITLE + b"File not found."))

        # With a display named, the window module finds no X11 library here:
        # the same run goes on headless, and says so once, first.
        done = run("nosuch.txt", "/game/Game/", "Hun\\", env={"DISPLAY": ":0"})
        said, rest = done.stderr.split(b"\n", 1)
        self.assertEqual((done.returncode, rest), (1, stopped.stderr))
        before, after = own_texts.parts("kNoWindow")
        self.assertRegex(said, rb"\A" + re.escape(tf.TITLE + before) +
                         rb"lib\S+\.so\.[0-9]+: cannot open shared object file.*" + re.escape(after) + rb"\Z")

        done = run("telepit.txt", "/game/Game/", "Hun\\")
        # speech.pak is missing
        self.assertEqual((done.returncode, done.stderr), (2, tf.failure_notice(1, b"/game/Game/Quillmarsh.log")))
        self.assertEqual(tf.read_bytes(os.path.join(game, "Quillmarsh.log")),
                         demo_log(b"/game/Game/", demo_entries(b"/game/Game/", installed)))
        tf.check_demo_installed(self, game)

    def test_launcher(self):
        """A player's way: the program, its library, its window and the
        launchers unpacked into the translation's folder of a game in a folder
        with a blank and an accent, the run bits lost (a pack zipped on
        Windows), each launcher started in a terminal window from elsewhere:
        it says how the run went and waits for a key; the uninstall's asks
        first, and a refusal runs nothing. The check's is started through its
        .desktop file, as a file manager would."""
        top = unpacked(self, "linux")
        game = tf.demo_game(os.path.join(scratch_folder(self), "My Gámes"))
        source = os.path.join(game, "Hun")
        for name in ("tarnwick", "libDelZip179.so", WINDOW_MODULE, *("example/" + n for n in LINUX_EXAMPLES),
                     *("example/" + n + ".sh" for n in LAUNCHERS)):
            shutil.copy(os.path.join(top, name), source)
            os.chmod(os.path.join(source, os.path.basename(name)), 0o644)
        before = package_bytes(game)
        log = os.fsencode(game) + b"/Quillmarsh.log"

        def launch(launcher, *steps):
            return in_terminal(["sh", os.path.join(source, launcher)], [*steps, (KEY_PROMPT, b"x")])
        rc, shown = launch("telepit.sh")
        self.assertEqual(rc, 2, shown)  # speech.pak is missing
        self.assertIn(INSTALLED_WITH_ERRORS, shown)
        self.assertIn(log, shown)
        self.assertIn(tf.w1250("Forrás script: ") + b"Hun/telepit.txt\r\n", tf.read_bytes(log))
        tf.check_demo_installed(self, game)
        installed_packages = package_bytes(game)

        entry, command = desktop_command(os.path.join(source, "ellenoriz.desktop"))
        self.assertEqual(entry["Terminal"], "true")
        rc, shown = in_terminal(command, [(KEY_PROMPT, b"x")])
        self.assertEqual(rc, 2, shown)
        self.assertIn(b"\r\nEredm\xc3\xa9ny: " + DEMO_INSTALLED + b"\r\n", shown)
        self.assertEqual(package_bytes(game), installed_packages)

        # The uninstall's launcher, beside it, on the same script: refused, then confirmed.
        os.chmod(os.path.join(source, "tarnwick"), 0o644)
        os.remove(log)
        rc, shown = launch("eltavolit.sh", (UNINSTALL_QUESTION, b"n\n"))
        self.assertEqual(rc, 1, shown)
        self.assertIn(UNINSTALL_REFUSED, shown)
        self.assertFalse(os.path.exists(log), "the program ran")
        self.assertEqual(package_bytes(game), installed_packages)
        rc, shown = launch("eltavolit.sh", (UNINSTALL_QUESTION, b"i\n"))
        self.assertIn(UNINSTALLED_WITH_ERRORS, shown)
        check_uninstall(self, game, os.fsencode(game) + b"/", rc, before, installed_packages)


class WindowsArchive(unittest.TestCase):
    """The Windows archive unpacked and run under Wine, without a display."""

    @classmethod
    def setUpClass(cls):
        for tool in ("wine", "wineserver", "unzip"):
            if not shutil.which(tool):
                raise unittest.SkipTest(tool + " is not installed")
        cls.scratch = tempfile.mkdtemp(prefix="test_dist.")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, True)
        subprocess.run(["unzip", "-q", archive("windows"), "-d", os.path.join(cls.scratch, "unpacked")], check=True)
        cls.folder = os.path.join(cls.scratch, "unpacked", "tarnwick-%s-windows-x86_64" % tf.program_version())
        # A Hungarian Windows: the ANSI code page Windows-1250, the console's 852.
        cls.env = dict(tf.headless_env(), WINEPREFIX=os.path.join(cls.scratch, "prefix"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mshtml=,mscoree=", LANG="hu_HU.UTF-8", LC_ALL="hu_HU.UTF-8")
        os.makedirs(cls.env["WINEPREFIX"])
        cls.addClassCleanup(cls.stop_wine)
        subprocess.run(["wineserver", "-p"], env=cls.env, check=True)
        subprocess.run(["wineboot", "-i"], env=cls.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300)

    @classmethod
    def stop_wine(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, check=False)
        subprocess.run(["wineserver", "-w"], env=cls.env, check=False)

    def wine(self, *args):
        """tarnwick.exe of the unpacked folder, run there: (exit code, stdout,
        its messages). Output goes to files: a helper Wine starts would hold
        a pipe open."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            rc = subprocess.run(["wine", os.path.join(self.folder, "tarnwick.exe"), *args], env=self.env,
                                cwd=self.folder, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                timeout=120).returncode
            out.seek(0)
            err.seek(0)
            return rc, out.read(), [m for m in err.read().splitlines() if m.startswith(tf.TITLE)]

    def test_version(self):
        self.assertEqual(self.wine("--version"),
                         (0, b"tarnwick %s\r\nDelZip179.dll 179\r\n" % tf.program_version().encode(), []))

    def test_demo_install(self):
        game = tf.demo_game(os.path.join(self.scratch, "demo"))
        target = ("Z:" + game.replace("/", "\\") + "\\").encode()
        before = tf.snapshot(game)
        rc, out, messages = self.wine("--check", "telepit.txt", target.decode(), "Hun\\")
        self.assertEqual((rc, messages), (2, []))
        self.assertIn(DEMO_CHECK_SUMMARY.replace(b"\n", b"\r\n"), out)
        self.assertEqual(tf.snapshot(game), before)
        # speech.pak is missing
        self.assertEqual(self.wine("telepit.txt", target.decode(), "Hun\\"),
                         (2, b"", [tf.failure_notice(1, target + b"Quillmarsh.log", "cp1250")[:-1]]))
        self.assertEqual(tf.read_bytes(os.path.join(game, "Quillmarsh.log")),
                         demo_log(target, demo_entries(target, installed)))
        tf.check_demo_installed(self, game)

    def test_launcher(self):
        """The player's double-click: telepit.bat beside the script, the
        program and its library, in a game folder with a blank in its name;
        each launcher says how the run went in the console's code page and
        waits for a key; the uninstall's asks first, and a refusal runs
        nothing."""
        game = tf.demo_game(os.path.join(self.scratch, "My Games"))
        source = os.path.join(game, "Hun")
        for name in ("tarnwick.exe", "DelZip179.dll", *("example/%s.bat" % n for n in LAUNCHERS)):
            shutil.copy(os.path.join(self.folder, name), source)
        before = package_bytes(game)
        log = os.path.join(game, "Quillmarsh.log")

        def launch(launcher, typed=b""):
            """cmd /c LAUNCHER, typed its input: (exit code, what it wrote). Its wait for a key ends at the
            input's end (Wine's set /p takes a file's whole rest for its line: no key can follow)."""
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as keys:
                keys.write(typed)
                keys.seek(0)
                rc = subprocess.run(["wine", "cmd", "/c", "Z:" + os.path.join(source, launcher).replace("/", "\\")],
                                    env=self.env, cwd=self.scratch, stdin=keys, stdout=out, stderr=out,
                                    timeout=120).returncode
                out.seek(0)
                return rc, out.read()

        def said(text):
            """text as a launcher writes it to a file: cmd reads the launcher in the console's code page,
            852, and writes it to a file in that code page (Windows) or in the ANSI one (Wine)."""
            return re.compile(b"|".join(re.escape(text.decode().encode(cp)) for cp in ("cp852", "cp1250")))
        rc, shown = launch("telepit.bat")
        self.assertEqual(rc, 2, shown)  # speech.pak is missing
        self.assertRegex(shown, said(INSTALLED_WITH_ERRORS))
        self.assertRegex(shown, said(KEY_PROMPT))
        target = ("Z:" + game.replace("/", "\\") + "\\").encode()
        self.assertIn(target + b"Quillmarsh.log", shown)
        self.assertIn(tf.w1250("Célkönyvtár: ") + target + b"\r\n", tf.read_bytes(log))
        tf.check_demo_installed(self, game)
        installed_packages = package_bytes(game)
        # The uninstall's launcher, beside it, on the same script: refused, then confirmed.
        os.remove(log)
        rc, shown = launch("eltavolit.bat", b"n\r\n")
        self.assertEqual(rc, 1, shown)
        self.assertRegex(shown, said(UNINSTALL_REFUSED))
        self.assertFalse(os.path.exists(log), "the program ran")
        self.assertEqual(package_bytes(game), installed_packages)
        rc, shown = launch("eltavolit.bat", b"i\r\n")
        self.assertRegex(shown, said(UNINSTALLED_WITH_ERRORS))
        self.assertRegex(shown, said(KEY_PROMPT))
        check_uninstall(self, game, target, rc, before, installed_packages)


if __name__ == "__main__":
    if len(sys.argv) > 1 and os.path.isdir(sys.argv[1]):
        DIST = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
