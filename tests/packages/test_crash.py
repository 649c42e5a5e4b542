"""kill -9 at chosen points of adds to a large package.

Each add replaces a big stored entry, replaces a small one and brings new
deflated files. Most adds run under the fault injector, which kills them
just before their n-th step (a write, a flush, a truncate, a rename or a
removal); the same add, run first on a copy of the package, tells how many
steps it makes, and n is drawn from them, a third of the time among the
last tenth (the directory, the flushes, the journal). A quarter of the
adds run through, so that the replaced space piles up and some adds
compact the package, and the kills land there too. Every run thus tries the
same points whatever the machine's load. After each kill the package is
opened again through the component, which must undo an unfinished add; then
unzip must pass it and its directory must be exactly the one before the
killed add or the one after it.

The same runs on two zip64 packages: one of more than 65,535 entries, and
one past 4 GiB (a stored entry of zeros written as a hole); there, after each
kill, every reader must also take the package as its directory says.

The uninstall (`tarnwick --uninstall`, the real program) is killed the same
way, before each of its steps in turn (a give-back makes few: its journal,
the original's bytes, the cut, the journal's removal, the log), on packages
the program installed two versions of a translation into: appended to,
written anew, and zip64. The next run, an install that only opens the
package or an uninstall, must leave it byte for byte as installed or as
the original (an uninstall: the original), every reader reading it as such.

TARNWICK_KILLS (default 40), TARNWICK_KILLS_ZIP64 (15) and
TARNWICK_KILLS_LARGE (6) set how many adds each test kills; TARNWICK_KILL_SEED
the seed that draws the packages and the kill points.
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys

try:
    import zipfixtures as zf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import zipfixtures as zf

KILLS = int(os.environ.get("TARNWICK_KILLS", "40"))
# The zip64 packages: one past 65,535 entries, one past 4 GiB.
KILLS_ZIP64 = int(os.environ.get("TARNWICK_KILLS_ZIP64", "15"))
KILLS_LARGE = int(os.environ.get("TARNWICK_KILLS_LARGE", "6"))
TEXTS = 800


def _package_files(rng):
    files = {}
    for n in range(5):
        files[f"big/blob{n}.jpg"] = zf.noise_bytes(rng, 30 << 20)
    for n in range(40):
        files[f"media/sound{n:02d}.ogg"] = zf.noise_bytes(rng, 1 << 20)
    for n in range(TEXTS):
        files[f"text/f{n:04d}.txt"] = zf.text_bytes(rng, rng.randint(5_000, 35_000))
    return files


def _lower(summary):
    # Which letter case a replaced entry keeps is not what this test is about.
    return {n.lower(): v for n, v in summary.items()}


def _pictures(rng, size):
    """Noise without the bytes "PK": a stream reader scans a replaced (dead)
    entry's data for the next signature, and one that the data held by
    chance would cut its walk short; test_odd_packages.py tests that apart,
    so that here a failing reader is the kill's doing. (Deflated data may
    still hold one, rarely: the stream check then forgives the stop.)"""
    return zf.noise_bytes(rng, size).replace(b"PK", b"PJ")


def _classic_round(rng):
    """One round's files: a big stored entry replaced, a small one replaced,
    new deflated files; the same names every round, so that the live data
    stays the same size while the replaced space piles up towards compactions."""
    new = {f"BIG/BLOB{rng.randrange(5)}.JPG": _pictures(rng, 30 << 20),
           f"text/f{rng.randrange(TEXTS):04d}.txt": zf.text_bytes(rng, 20_000)}
    for n in range(16):
        new[f"text/new{n:02d}.txt"] = zf.text_bytes(rng, 600_000)
    return new


def _large_round(rng):
    """One round's files for the package past 4 GiB: a stored picture that
    replaces the last round's, a replaced small entry and new text."""
    new = {"media/blob.jpg": _pictures(rng, 20 << 20),
           f"small/s{rng.randrange(4)}.txt": zf.text_bytes(rng, 20_000)}
    for n in range(8):
        new[f"text/new{n:02d}.txt"] = zf.text_bytes(rng, 600_000)
    return new


def _kill_point(rng, steps):
    """The step before which an add of that many steps is killed: a third
    of the time among its last tenth."""
    if rng.random() < 0.35:
        return rng.randint(max(1, steps - max(8, steps // 10)), steps)
    return rng.randint(1, steps)


def _specs(new):
    """One line per top folder of the round's files, in the order the run
    takes them: the lines of one run into one package share its session."""
    return [f"{top}\\*.*" for top in sorted({n.split("/")[0] for n in new})]


def _add(pkg, src, scratch, specs, kill_at=None):
    """Adds src's files to pkg, a line per spec, under the fault injector,
    killed just before step kill_at (None: it runs through). Returns (the
    CompletedProcess, the steps it made, or None when it was killed)."""
    steps_file = os.path.join(scratch, "steps")
    if os.path.exists(steps_file):
        os.remove(steps_file)
    env = zf.injector_env(STEPS_TO=steps_file, **({"KILL_AT": kill_at} if kill_at else {}))
    done = zf.zipadd(pkg, src, *specs, env=env)
    if not os.path.exists(steps_file):
        return done, None
    with open(steps_file) as f:
        return done, int(f.read())


def _steps_of_add(pkg, src, scratch, specs):
    """How many steps the add of src's files to pkg makes, run on a copy."""
    trial = os.path.join(scratch, "trial.zip")
    zf.sparse_copy(pkg, trial)
    try:
        done, steps = _add(trial, src, scratch, specs)
    finally:
        os.remove(trial)
    if done.returncode != 0 or not steps:
        raise AssertionError(f"the add on a copy of the package failed: {zf.describe(done)}")
    return steps


class KillTest(zf.PackageAssertions):
    def kill_rounds(self, work, pkg, state, make_new, rng, kills, readers_after_kills=False, unzip_test=True):
        """Adds make_new(rng) to the package round after round, a line per
        top folder in one run, killing most runs at a chosen step
        (_kill_point) until `kills` were killed; after each, the next opening
        (through the component) must leave the directory as before the run,
        as after one of its lines, or as after all. unzip_test: after each
        kill unzip -t passes the package;
        readers_after_kills: every reader takes it as its directory says
        (listing all, extracting what the round changed)."""
        stats = {"before": 0, "between": 0, "after": 0, "finished": 0, "undo": 0, "tmp": 0}
        killed_count = 0
        round_ = 0
        while killed_count < kills and round_ < 3 * kills:
            round_ += 1
            src = os.path.join(work, "src")
            shutil.rmtree(src, ignore_errors=True)
            new = make_new(rng)
            zf.write_tree(src, new)
            specs = _specs(new)
            # What the package may hold: as before, after each line, after all.
            stages = [state]
            for spec in specs:
                top = spec.split("\\")[0]
                stages.append(dict(stages[-1], **_lower(zf.summary_of(
                    {n: d for n, d in new.items() if n.split("/")[0] == top}))))
            touched = {n.lower() for n in new}
            del new

            steps = kill_at = None
            if rng.random() >= 0.25:
                steps = _steps_of_add(pkg, src, work, specs)
                kill_at = _kill_point(rng, steps)
            done, _ = _add(pkg, src, work, specs, kill_at)
            killed = done.returncode == -signal.SIGKILL
            if killed:
                killed_count += 1
                stats["undo"] += os.path.exists(pkg + ".dzundo")
                stats["tmp"] += os.path.exists(pkg + ".dztmp")
            else:
                stats["finished"] += 1
                self.assertEqual(done.returncode, 0, f"round {round_}: uninterrupted add failed: {zf.describe(done)}")

            # The next opening by the component: an add of a small file, or
            # (every other round) an add whose spec matches nothing.
            probe_root = os.path.join(work, "probe")
            shutil.rmtree(probe_root, ignore_errors=True)
            probe = {f"probe/p{round_:03d}.txt": f"probe {round_}\n".encode()}
            zf.write_tree(probe_root, probe)
            spec = "probe\\*.txt" if round_ % 2 else "probe\\*.none"
            opened = zf.zipadd(pkg, probe_root, spec)
            what = (f"round {round_} ({f'killed before step {kill_at} of {steps}' if killed else 'not killed'}"
                    f", reopened with {spec})")
            self.assertEqual(opened.returncode, 0 if round_ % 2 else 2, f"{what}: {zf.describe(opened)}")
            self.assertNoLeftovers(pkg)
            if killed and unzip_test:
                unzip = subprocess.run(["unzip", "-tq", pkg], capture_output=True, text=True, errors="replace")
                self.assertEqual(unzip.returncode, 0, f"{what}: unzip -t\n{unzip.stdout[-3000:]}{unzip.stderr}")

            now = _lower(zf.summary(pkg))
            if round_ % 2:
                for s in stages:
                    s.update(_lower(zf.summary_of(probe)))
                touched |= {n.lower() for n in probe}
            after = stages[-1]
            if now == state:
                stats["before"] += 1
            elif now == after:
                stats["after"] += 1
            elif now in stages:
                stats["between"] += 1
            else:
                lost = sorted(set(state) - set(now))[:5]
                extra = sorted(set(now) - set(after))[:5]
                changed = sorted(n for n in now if n in after and now[n] != after[n] and now[n] != state.get(n))[:5]
                self.fail(f"{what}: directory is neither before, between nor after the lines: missing {lost}, "
                          f"unexpected {extra}, differing {changed}")
            if killed and readers_after_kills:
                names = [n for n in zf.summary(pkg) if n.lower() in touched]
                failures = zf.readers_report(pkg, names=names, known_stream_stop=True)
                self.assertEqual(failures, [], f"{what}: the readers fail the package:\n" + "\n".join(failures))
            state = now

        print(f"{killed_count} kills in {round_} rounds; outcomes {stats}; "
              f"package {os.path.getsize(pkg) >> 20} MiB", flush=True)
        self.assertEqual(killed_count, kills, "the kill points kept missing the adds")
        # An interrupted run comes back as before it or after some of its
        # lines (a package too large to keep whole is never written anew,
        # so its kills leave no rewrite to throw away).
        self.assertGreater(stats["before"] + stats["between"], 0, "no kill ever interrupted an add")

    def test_kill_during_adds(self):
        zf.zipadd_path()
        rng = random.Random(int(os.environ.get("TARNWICK_KILL_SEED", "9")))
        work = self.scratch("kill-")
        pkg = os.path.join(work, "game.zip")
        files = _package_files(rng)
        zf.make_pyzip(pkg, files, {n for n in files if not n.endswith(".txt")},
                      descriptors=False, extra=False, level=1)
        state = _lower(zf.summary_of(files))
        del files
        original = zf.file_digest(pkg)
        print(f"package: {os.path.getsize(pkg) >> 20} MiB, {len(state)} entries", flush=True)
        self.kill_rounds(work, pkg, state, _classic_round, rng, KILLS)
        self.assertReadersPass(pkg, known_stream_stop=True)
        # Whatever the kills and compactions left, the uninstall gives back
        # the package as it was before the first round, byte for byte.
        from tarnwick_fixtures import uninstall_in_game
        done, placed = uninstall_in_game(pkg, work, timeout=600, move=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(zf.file_digest(placed), original)

    def test_kill_during_adds_to_a_zip64_package(self):
        # The same package with 65,600 empty entries more: zipfile writes it
        # with zip64 records, and every add keeps them.
        zf.zipadd_path()
        rng = random.Random(int(os.environ.get("TARNWICK_KILL_SEED", "9")) + 64)
        work = self.scratch("kill64-")
        pkg = os.path.join(work, "game.zip")
        files = dict(_package_files(rng), **zf.many_empty(65_600))
        zf.make_pyzip(pkg, files, {n for n in files if not n.endswith(".txt")},
                      descriptors=False, extra=False, level=1)
        state = _lower(zf.summary_of(files))
        del files
        self.assertIsNotNone(zf.Package(pkg).zip64)
        self.kill_rounds(work, pkg, state, _classic_round, rng, KILLS_ZIP64, readers_after_kills=True)
        self.assertZip64Records(zf.Package(pkg))

    def test_kill_during_adds_to_a_package_past_4gib(self):
        # A stored entry of 4 GiB of zeros (a hole) first: every new entry
        # lies past 4 GiB. The stream reader reads the package through twice
        # after each kill, so there are few kills; unzip -t, which would
        # inflate the zeros each time, leaves the check to the readers.
        zf.zipadd_path()
        rng = random.Random(int(os.environ.get("TARNWICK_KILL_SEED", "9")) + 4)
        work = self.scratch("kill4g-")
        pkg = os.path.join(work, "game.zip")
        small = {f"small/s{n}.txt": zf.text_bytes(rng, 10_000) for n in range(4)}
        if not zf.make_sparse_zip64(pkg, small, big_size=(1 << 32) + (1 << 20)):
            self.skipTest("the file system keeps no sparse files; a 4 GiB package would take minutes")
        state = _lower(zf.summary(pkg))
        self.kill_rounds(work, pkg, state, _large_round, rng, KILLS_LARGE, readers_after_kills=True,
                         unzip_test=False)
        self.assertZip64Records(zf.Package(pkg))

    def test_kill_keeps_every_line_the_log_calls_installed(self):
        # The real program, one line per file (half replacing entries, half
        # new), killed before each of its steps in turn: the lines are not
        # flushed one by one, yet the next opening keeps every line the
        # log called installed (the system's cache held what was written)
        # and cuts off the rest.
        rng = random.Random(int(os.environ.get("TARNWICK_KILL_SEED", "9")) + 200)
        work = self.scratch("kill-log-")
        files = {f"text/f{n:03d}.txt": zf.text_bytes(rng, 4000) for n in range(60)}
        game = zf.InstalledGame(work, files, [])
        new = {f"text/f{n:03d}.txt": zf.text_bytes(rng, 3000) for n in range(10, 16)}
        new.update({f"new/n{n}.txt": zf.text_bytes(rng, 2000) for n in range(6)})
        zf.write_tree(game.hun, new)
        lines = [n.replace("/", "\\").encode() for n in new]
        game._script(game.INSTALL, [b"!data.pak"] + lines)
        contents = [files]
        for name in new:
            contents.append(dict(contents[-1], **{name: new[name]}))
        stages = [zf.summary_of(c) for c in contents]
        trial = os.path.join(work, "trial")
        shutil.copytree(game.game, trial)
        steps_file = os.path.join(work, "steps")
        done = game.run(game.INSTALL, trial, env=zf.injector_env(STEPS_TO=steps_file))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(zf.summary(os.path.join(trial, "data.pak")), stages[-1])
        with open(steps_file) as f:
            steps = int(f.read())
        found = set()
        for at in range(1, steps + 1):
            killed = os.path.join(work, f"killed-{at}")
            shutil.copytree(game.game, killed)
            done = game.run(game.INSTALL, killed, env=zf.injector_env(KILL_AT=at))
            self.assertEqual(done.returncode, -signal.SIGKILL, f"step {at} of {steps}: {done.stderr!r}")
            try:
                with open(os.path.join(killed, "Quillmarsh.log"), "rb") as f:
                    log = f.read().split(b"\r\n")
            except FileNotFoundError:
                log = []
            logged = [n for n, line in enumerate(lines)
                      if any(entry.startswith(b"Telep\xedt\xe9s: ") and entry.endswith(b"Hun\\" + line)
                             for entry in log)]
            self.assertEqual(logged, list(range(len(logged))), f"step {at}: the log's lines")
            opened = game.run(game.OPEN, killed)
            pkg = os.path.join(killed, "data.pak")
            what = f"killed before step {at} of {steps}, {len(logged)} lines logged"
            self.assertEqual(opened.returncode, 2, f"{what}: {opened.stderr!r}")
            self.assertEqual(zf.leftovers(pkg), [], what)
            now = zf.summary(pkg)
            self.assertIn(now, stages, what)
            stage = stages.index(now)
            self.assertGreaterEqual(stage, len(logged), f"{what}: a line the log called installed was lost")
            if stage not in found:
                self.assertEqual(zf.readers_report(pkg, names=[n for n in new if n in contents[stage]],
                                                   expected=contents[stage]), [], what)
            found.add(stage)
            shutil.rmtree(killed)
        print(f"{steps} kill points; the next opening kept {sorted(found)} lines", flush=True)
        self.assertLessEqual({0, len(lines)}, found)
        self.assertGreater(len(found), 2, "no kill fell between the lines")

    # ---------------------------------------------------------- uninstalls

    def kill_uninstalls(self, files, versions, stored=(), rewrite=False):
        """Kills the uninstall of an installed game before each of its steps
        in turn; after each, the next run (an install that only opens the
        package, or an uninstall: both, on copies of what the kill left)
        leaves the package as installed or as the original, byte for byte.
        rewrite: the installs wrote the package anew, so the give-back
        writes the whole original."""
        work = self.scratch("kill-un-")
        game = zf.InstalledGame(work, files, versions, stored)
        self.assertNotEqual(game.installed_sha, game.original_sha)
        # The steps the uninstall makes, counted on a copy.
        trial = os.path.join(work, "trial")
        shutil.copytree(game.game, trial)
        steps_file = os.path.join(work, "steps")
        check = game.run(game.UNINSTALL, trial, env=zf.injector_env(STEPS_TO=steps_file))
        self.assertEqual((check.returncode, game.state(os.path.join(trial, "data.pak"))), (0, "original"),
                         check.stderr)
        with open(steps_file) as f:
            steps = int(f.read())
        # What it writes back: the whole original after a rewrite, far
        # less after appends.
        plan = game.run(game.UNINSTALL, options=[b"--check"])
        written, size = map(int, re.search(rb"(\d+) bytes? written back, to its original (\d+)", plan.stdout).groups())
        self.assertEqual(written == size, rewrite, plan.stdout)
        outcomes = {"original": 0, "installed": 0}
        for at in range(1, steps + 1):
            killed = os.path.join(work, f"killed-{at}")
            shutil.copytree(game.game, killed)
            done = game.run(game.UNINSTALL, killed, env=zf.injector_env(KILL_AT=at))
            self.assertEqual(done.returncode, -signal.SIGKILL, f"step {at} of {steps}: {done.stderr!r}")
            outcomes[game.settle(self, killed, f"killed before step {at}")] += 1
            shutil.rmtree(killed)
        print(f"{steps} kill points; the next opening found the package {outcomes}", flush=True)
        self.assertTrue(all(outcomes.values()), f"kills should land both before and after the give-back: {outcomes}")
        return game

    @staticmethod
    def _translations(rng, picture):
        """Two versions of a translation: a text and the picture replaced,
        new texts; the second replaces the first's and brings one more."""
        return [{"text/f001.txt": zf.text_bytes(rng, 6000), picture: _pictures(rng, 9000),
                 "text/new.txt": zf.text_bytes(rng, 3000)},
                {"text/f001.txt": zf.text_bytes(rng, 7000), "text/new.txt": zf.text_bytes(rng, 4000),
                 "credits/names.txt": zf.text_bytes(rng, 2000)}]

    def test_kill_during_uninstalls(self):
        # Appended to: the give-back writes back the marks and the original
        # directory. Written anew (the tiny first record replaced by the
        # first line, and no entry kept small enough to take its place at
        # the front): it writes back the whole original.
        rng = random.Random(int(os.environ.get("TARNWICK_KILL_SEED", "9")) + 100)
        texts = {f"text/f{n:03d}.txt": zf.text_bytes(rng, 5000) for n in range(200)}
        first = {"aaa/first.txt": b"a tiny first entry"}
        for name, files, versions, rewrite in (
                ("appended", dict(texts, **{"gfx/title.jpg": _pictures(rng, 300_000)}),
                 self._translations(rng, "gfx/title.jpg"), False),
                ("written anew", dict(first, **{"text/f001.txt": texts["text/f001.txt"],
                                                 "gfx/title.jpg": _pictures(rng, 600_000)}),
                 [dict(v, **{"aaa/first.txt": zf.text_bytes(rng, 200)}) for v in self._translations(rng, "gfx/title.jpg")],
                 True)):
            with self.subTest(name):
                self.kill_uninstalls(files, versions, {"gfx/title.jpg"}, rewrite)

    def test_kill_during_uninstalls_of_a_zip64_package(self):
        rng = random.Random(int(os.environ.get("TARNWICK_KILL_SEED", "9")) + 164)
        files = zf.with_zip64_bulk({f"text/f{n:03d}.txt": zf.text_bytes(rng, 5000) for n in range(50)})
        game = self.kill_uninstalls(files, self._translations(rng, "gfx/title.jpg"), {zf.ZIP64_BULK_BLOB})
        self.assertZip64Records(zf.Package(game.pkg))


if __name__ == "__main__":
    zf.main()
