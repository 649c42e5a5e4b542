"""A simulated power cut before each flush of a run's adds (power_cut.c): the
disk keeps only what was flushed, with the folder's names either as of its
last flush or as they were at the cut. From each such picture the next
opening of the package must leave it as it was before an add or after it,
passing every reader, with no side file. This checks the order of the
flushes: the journal before the package is touched, the token before any old
byte is overwritten, an add's entries before its frame, the package before
the journal goes. One more landing lets each file's size reach the disk
before its bytes (XFS, NTFS, ext4 with data=writeback): what was written
past a file's flushed end reads as zeros, the token record appended past
the package's end among it. Once a cut finds an add done, no later cut may lose it:
with the folder's names as of its last flush, a cut after the last flush of
the package loses the journal's removal, and the next opening must keep the
finished adds. A run of two lines into one package (one session, its
directory written once) may stop before, between or after them.

The uninstall (`tarnwick --uninstall`) is cut the same way, before each of
its flushes: the next run, an install that only opens the package or an
uninstall, must leave it byte for byte as installed or as the original,
and once a cut finds it given back no later cut may find it installed.
"""
import os
import shutil
import subprocess
import sys

try:
    import zipfixtures as zf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import zipfixtures as zf

CUT = 77


def journal_omits(path):
    """The old directory's bytes a journal at path leaves for the keep record
    to make (0 for none, or no journal of that form)."""
    try:
        with open(path, "rb") as f:
            head = f.read(8 + 16 + 6 * 8)
    except FileNotFoundError:
        return 0
    return int.from_bytes(head[64:72], "little") if head[:8] == b"DZJRNL9\n" and len(head) == 72 else 0


def land(picture, disk):
    """The folder `disk` as the power cut's picture has it: each file of the
    picture written into the disk's file of its name in place, so that it
    keeps its identity as after a real power cut (a journal names the
    package's file); the disk's files the picture lacks removed, its
    folders left."""
    names = set(os.listdir(picture))
    for name in os.listdir(disk):
        path = os.path.join(disk, name)
        if name not in names and os.path.isfile(path):
            os.remove(path)
    for name in names:
        with open(os.path.join(picture, name), "rb") as f:
            data = f.read()
        path = os.path.join(disk, name)
        with open(path, "r+b" if os.path.isfile(path) else "wb") as f:
            f.write(data)
            f.truncate()


class PowerCut(zf.PackageAssertions):

    def check_every_cut(self, entries, new_size, old_size=3000, zip64=False, two_lines=False, installed=False,
                        landed=("",), replaced="data/file001.txt"):
        """zip64: the package has 65,600 empty entries more (zipfile writes
        zip64 records) and a kept 8 MiB picture; the readers then extract
        only the entries the add changes, and it must keep its zip64 records.
        two_lines: the run adds the two new files by a line each.
        installed: an earlier install changed the package (its journal then
        makes the old directory from what that install kept).
        landed: the files whose unflushed writes reach the disk all the same
        (power_cut.c's POWERCUT_LANDED), a run of cuts for each: "" none,
        ".dzundo" the journal's (frames without their adds' bytes), "data.pak"
        the package's, "*" all (a kill at that flush).
        replaced: the entry the run replaces (the first record's: a record
        is moved to the front)."""
        work = self.scratch("power-")
        files = {f"data/file{i:03d}.txt": zf.text_bytes(zf.random.Random(i), 3000) for i in range(entries)}
        files[replaced] = zf.text_bytes(zf.random.Random(1), old_size)
        if zip64:
            files = zf.with_zip64_bulk(files)
        new = {replaced: zf.text_bytes(zf.random.Random(99), new_size), "new/extra.txt": b"extra" * 50}
        extract = list(new) if zip64 else ()
        root = os.path.join(work, "src")
        zf.write_tree(root, new)
        original = os.path.join(work, "data.pak")
        zf.make_pyzip(original, files, {zf.ZIP64_BULK_BLOB})
        pristine = zf.file_digest(original)
        if installed:
            earlier = {"data/file002.txt": b"earlier" * 300, "data/file001.txt": b"first" * 500}
            first_root = os.path.join(work, "first")
            zf.write_tree(first_root, earlier)
            zf.zipadd(original, first_root, "data\\file002.txt", "data\\file001.txt")
            files = dict(files, **earlier)
            self.assertEqual(zf.summary(original), zf.summary_of(files))
        # What the package may hold, in the order the run gets there.
        stages = [files]
        if two_lines:
            specs = [replaced.replace("/", "\\"), "new\\extra.txt"]
            stages.append(dict(files, **{replaced: new[replaced]}))
        else:
            specs = ["*.txt"]
        stages.append(dict(files, **new))
        summaries = [zf.summary_of(stage) for stage in stages]
        cuts = 0
        omitted = 0  # the most old directory bytes a cut's journal left to the keep to make
        outcomes = set()
        # Each landing, and once with each file as long as it is at the cut,
        # its unflushed bytes as zeros (power_cut.c's POWERCUT_SIZES).
        landings = [(n, l, "synced") for n in ("synced", "current") for l in landed] + [("synced", "", "current")]
        for names, lands, sizes in landings:
            done_flushing = False
            reached = (0, None)  # the furthest stage a cut found, and the cut
            tag = f"{names}{lands.replace('*', 'all')}-{sizes}"
            for at in [str(n) for n in range(1, 60)] + ["end"]:
                if done_flushing and at != "end":
                    continue
                with self.subTest(names=names, landed=lands, sizes=sizes, at=at):
                    disk = os.path.join(work, f"disk-{tag}-{at}")
                    picture = os.path.join(work, f"picture-{tag}-{at}")
                    os.makedirs(disk)
                    os.makedirs(picture)
                    pkg = os.path.join(disk, "data.pak")
                    shutil.copyfile(original, pkg)
                    env = dict(os.environ, LD_PRELOAD=os.path.join(zf.build_dir(), "libpower_cut.so"),
                               POWERCUT_DIR=os.path.realpath(disk), POWERCUT_AT=str(at),
                               POWERCUT_OUT=picture, POWERCUT_NAMES=names, POWERCUT_LANDED=lands,
                               POWERCUT_SIZES=sizes)
                    done = subprocess.run([zf.zipadd_path(), pkg, root] + specs, env=env, capture_output=True,
                                          text=True, errors="replace", timeout=120)
                    if done.returncode != CUT:
                        # Past the last flush: the run is complete; then cut at its end.
                        self.assertEqual(done.returncode, 0, zf.describe(done))
                        self.assertEqual(zf.summary(pkg), summaries[-1])
                        done_flushing = True
                        continue
                    cuts += 1
                    # Power back: the next opening of the package.
                    land(picture, disk)
                    omitted = max(omitted, journal_omits(pkg + ".dzundo"))
                    zf.zipadd(pkg, root, "nothing-matches-this")
                    self.assertNoLeftovers(pkg)
                    now = zf.summary(pkg)
                    self.assertIn(now, summaries, f"cut before flush {at}")
                    stage = summaries.index(now)
                    outcomes.add(stage)
                    self.assertGreaterEqual(stage, reached[0], f"a cut before flush {at} lost an add that a cut "
                                                               f"before flush {reached[1]} found done")
                    reached = max(reached, (stage, at), key=lambda r: r[0])
                    self.assertReadersPass(pkg, names=[n for n in extract if n in stages[stage]],
                                           expected=stages[stage])
                    if (names, lands, sizes) == ("synced", "", "synced") and not zip64:
                        self.assertGivenBack(pkg, pristine, os.path.join(work, f"given-{tag}-{at}"))
                    if zip64:
                        self.assertZip64Records(zf.Package(pkg))
                        shutil.rmtree(disk)
                        shutil.rmtree(picture)
        self.assertGreater(cuts, 6, "the run made too few flushes to cut")
        if installed:
            self.assertGreater(omitted, 0, "the journal held the whole old directory")
        # A run's frames are flushed together (at its close, or where a
        # record is moved to the front): a cut may find none of its lines,
        # or all, and lose those between (the kill suite stops runs there).
        self.assertLessEqual({0, len(stages) - 1}, outcomes, "cuts should land before the run and after it")
        return outcomes

    def assertGivenBack(self, pkg, pristine, scratch):
        """The uninstall of a copy of pkg gives back the package as it was
        before the first install, byte for byte (SHA-256 pristine)."""
        from tarnwick_fixtures import uninstall_in_game
        done, placed = uninstall_in_game(pkg, scratch)
        self.assertIn(done.returncode, (0, 2), done.stderr)
        self.assertEqual(zf.file_digest(placed), pristine, "not given back byte for byte")
        shutil.rmtree(scratch)

    def test_two_lines_into_one_package(self):
        self.check_every_cut(entries=300, new_size=20000, two_lines=True, landed=("", ".dzundo", "data.pak", "*"))

    def test_two_lines_replacing_the_first_record(self):
        # The first line moves a record to the front, over the replaced one.
        outcomes = self.check_every_cut(entries=300, new_size=20000, two_lines=True, replaced="data/file000.txt",
                                        landed=("", ".dzundo", "*"))
        self.assertIn(1, outcomes, "the move flushes the first line before it writes the front")

    def test_flushes_grow_with_packages_not_lines(self):
        """A run of 50 one-file lines into one package (half replacing
        entries, half new), as a first install and over an earlier one,
        flushes at most 8 times in all, and installs every line."""
        from tarnwick_fixtures import run
        work = self.scratch("flushes-")
        game, hun = os.path.join(work, "Game"), os.path.join(work, "Game", "Hun")
        pkg = os.path.join(game, "data.pak")
        files = {f"data/file{i:03d}.txt": zf.text_bytes(zf.random.Random(i), 3000) for i in range(200)}
        os.makedirs(hun)
        zf.make_pyzip(pkg, files)
        names = [f"data/file{i:03d}.txt" for i in range(100, 125)] + [f"new/n{i:02d}.txt" for i in range(25)]
        with open(os.path.join(hun, "telepit.txt"), "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in [b"!data.pak"] + [n.replace("/", "\\").encode()
                                                                              for n in names]))
        count = os.path.join(work, "flushes")
        for version in ("first install", "over an earlier install"):
            with self.subTest(version):
                new = {n: zf.text_bytes(zf.random.Random(n + version), 2000) for n in names}
                zf.write_tree(hun, new)
                env = dict(os.environ, LD_PRELOAD=os.path.join(zf.build_dir(), "libpower_cut.so"),
                           POWERCUT_DIR=os.path.realpath(game), POWERCUT_COUNT=count)
                done = run([b"telepit.txt", os.fsencode(game) + b"/", b"Hun\\"], env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                files.update(new)
                self.assertEqual(zf.summary(pkg), zf.summary_of(files))
                with open(count) as f:
                    flushes = int(f.read())
                print(f"{version}: {len(names)} lines, {flushes} flushes", flush=True)
                self.assertLessEqual(flushes, 8)

    def test_append_in_place(self):
        self.check_every_cut(entries=300, new_size=20000)

    def test_append_over_an_earlier_install(self):
        for two_lines in (False, True):
            with self.subTest(two_lines=two_lines):
                self.check_every_cut(entries=300, new_size=20000, two_lines=two_lines, installed=True,
                                     landed=("", ".dzundo") if two_lines else ("",))

    def test_append_over_an_earlier_install_zip64(self):
        self.check_every_cut(entries=300, new_size=20000, zip64=True, installed=True)

    def test_rewrite(self):
        # The replaced entry is most of the package: the add writes it anew.
        self.check_every_cut(entries=3, new_size=2000, old_size=400000)

    def test_append_in_place_zip64(self):
        self.check_every_cut(entries=300, new_size=20000, zip64=True)

    def test_rewrite_zip64(self):
        # 40 MB of text (13 MB deflated) replaced by 2 KB: most of the package.
        self.check_every_cut(entries=3, new_size=2000, old_size=40_000_000, zip64=True)

    def test_uninstall(self):
        # Appended to (the give-back writes back marks and the directory),
        # written anew (it writes back the whole original), and zip64.
        rng = zf.random.Random(5)
        texts = {f"data/file{i:03d}.txt": zf.text_bytes(rng, 3000) for i in range(100)}
        versions = [{"data/file001.txt": zf.text_bytes(rng, 5000), "new/extra.txt": b"extra" * 50},
                    {"data/file001.txt": zf.text_bytes(rng, 6000), "new/more.txt": b"more" * 50}]
        for name, files, stored in (
                ("appended", texts, ()),
                ("written anew", {"data/file001.txt": zf.noise_bytes(rng, 400_000)}, {"data/file001.txt"}),
                ("zip64", zf.with_zip64_bulk(texts), {zf.ZIP64_BULK_BLOB})):
            with self.subTest(name):
                self.cut_uninstall(zf.InstalledGame(self.scratch("power-un-"), files, versions, stored))

    def cut_uninstall(self, game):
        work = os.path.dirname(game.game)
        cuts = 0
        for names, sizes in (("synced", "synced"), ("current", "synced"), ("synced", "current")):
            found = []
            for at in range(1, 60):
                disk = os.path.join(work, f"disk-{names}-{sizes}-{at}")
                picture = os.path.join(work, f"picture-{names}-{sizes}-{at}")
                shutil.copytree(game.game, disk)
                os.makedirs(picture)
                env = dict(os.environ, LD_PRELOAD=os.path.join(zf.build_dir(), "libpower_cut.so"),
                           POWERCUT_DIR=os.path.realpath(disk), POWERCUT_AT=str(at),
                           POWERCUT_OUT=picture, POWERCUT_NAMES=names, POWERCUT_SIZES=sizes)
                done = game.run(game.UNINSTALL, disk, env=env)
                if done.returncode != CUT:
                    # Past the last flush: the run is complete.
                    self.assertEqual((done.returncode, game.state(os.path.join(disk, "data.pak"))), (0, "original"),
                                     done.stderr)
                    break
                cuts += 1
                # Power back: the game's folder as the disk kept it.
                land(picture, disk)
                found.append(game.settle(self, disk, f"cut before flush {at} ({names}, sizes {sizes})"))
                shutil.rmtree(disk)
                shutil.rmtree(picture)
            print(f"{names}, sizes {sizes}: the next opening found the package {found}", flush=True)
            self.assertEqual(found, sorted(found, key=["installed", "original"].index),
                             "a cut lost a give-back that an earlier cut found done")
            self.assertEqual(set(found), {"installed", "original"}, "cuts should land on both sides")
        self.assertGreater(cuts, 6, "the uninstall made too few flushes to cut")


if __name__ == "__main__":
    zf.main()
