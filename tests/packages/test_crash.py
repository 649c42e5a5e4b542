"""kill -9 at random moments of adds to a large package.

Each add replaces a big stored entry, replaces a small one and brings new
deflated files, so the kills land while files are compressed, while the new
entries and directory are written and flushed, around the undo record, and
(as the replaced space piles up) during compactions. After each kill the
package is opened again through the component, which must undo an unfinished
add; then unzip must pass it and its directory must be exactly the one before
the killed add or the one after it.

The same runs on two zip64 packages: one of more than 65,535 entries, and
one past 4 GiB (a stored entry of zeros written as a hole); there, after each
kill, every reader must also take the package as its directory says.

TARNWICK_KILLS (default 40) and TARNWICK_KILL_SECONDS (default 170) bound the
run; TARNWICK_KILLS_ZIP64, TARNWICK_KILL_SECONDS_ZIP64 (15, 150) and
TARNWICK_KILLS_LARGE, TARNWICK_KILL_SECONDS_LARGE (6, 150) the zip64 ones.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import time

try:
    import zipfixtures as zf
except ImportError:  # run by hand: ctest puts tests/common on PYTHONPATH
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import zipfixtures as zf

KILLS = int(os.environ.get("TARNWICK_KILLS", "40"))
BUDGET = float(os.environ.get("TARNWICK_KILL_SECONDS", "170"))
# The zip64 packages: one past 65,535 entries, one past 4 GiB.
KILLS_ZIP64 = int(os.environ.get("TARNWICK_KILLS_ZIP64", "15"))
BUDGET_ZIP64 = float(os.environ.get("TARNWICK_KILL_SECONDS_ZIP64", "150"))
KILLS_LARGE = int(os.environ.get("TARNWICK_KILLS_LARGE", "6"))
BUDGET_LARGE = float(os.environ.get("TARNWICK_KILL_SECONDS_LARGE", "150"))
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


class KillTest(zf.PackageAssertions):
    def kill_rounds(self, work, pkg, state, make_new, rng, kills, budget, readers_after_kills=False,
                    unzip_test=True):
        """Adds make_new(rng) to the package round after round, killing most
        adds at a random moment; after each, the next opening (through the
        component) must leave the directory as before the add or as after it.
        unzip_test: after each kill unzip -t passes the package;
        readers_after_kills: every reader takes it as its directory says
        (listing all, extracting what the round changed).
        Returns (kills, rounds, outcomes)."""
        started = time.monotonic()
        estimate = None  # seconds an uninterrupted add takes
        stats = {"before": 0, "after": 0, "finished": 0, "undo": 0, "tmp": 0}
        killed_count = 0
        round_ = 0
        while killed_count < kills and time.monotonic() - started < budget:
            round_ += 1
            src = os.path.join(work, "src")
            shutil.rmtree(src, ignore_errors=True)
            new = make_new(rng)
            zf.write_tree(src, new)
            after = dict(state)
            after.update(_lower(zf.summary_of(new)))
            touched = {n.lower() for n in new}
            del new

            proc = subprocess.Popen([zf.zipadd_path(), pkg, src, "*.*"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, start_new_session=True)
            t0 = time.monotonic()
            if estimate is None:
                delay = None  # the first add runs through: it sets the estimate
            elif rng.random() < 0.35:
                delay = rng.uniform(0.7, 1.1) * estimate  # around the directory write and flushes
            else:
                delay = rng.uniform(0.0, 1.0) * estimate
            killed = False
            try:
                proc.wait(timeout=delay)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                killed = True
                killed_count += 1
                stats["undo"] += os.path.exists(pkg + ".dzundo")
                stats["tmp"] += os.path.exists(pkg + ".dztmp")
            err = proc.stderr.read().decode(errors="replace")
            proc.stderr.close()
            if not killed:
                stats["finished"] += 1
                took = time.monotonic() - t0
                self.assertEqual(proc.returncode, 0, f"round {round_}: uninterrupted add failed: {err}")
                estimate = took if estimate is None else max(took, 0.8 * estimate + 0.2 * took)

            # The next opening by the component: an add of a small file, or
            # (every other round) an add whose spec matches nothing.
            probe_root = os.path.join(work, "probe")
            shutil.rmtree(probe_root, ignore_errors=True)
            probe = {f"probe/p{round_:03d}.txt": f"probe {round_}\n".encode()}
            zf.write_tree(probe_root, probe)
            spec = "probe\\*.txt" if round_ % 2 else "probe\\*.none"
            opened = zf.zipadd(pkg, probe_root, spec)
            what = f"round {round_} ({'killed after %.2fs' % delay if killed else 'not killed'}, reopened with {spec})"
            self.assertEqual(opened.returncode, 0 if round_ % 2 else 2, f"{what}: {zf.describe(opened)}")
            self.assertNoLeftovers(pkg)
            if killed and unzip_test:
                unzip = subprocess.run(["unzip", "-tq", pkg], capture_output=True, text=True, errors="replace")
                self.assertEqual(unzip.returncode, 0, f"{what}: unzip -t\n{unzip.stdout[-3000:]}{unzip.stderr}")

            now = _lower(zf.summary(pkg))
            if round_ % 2:
                for s in (state, after):
                    s.update(_lower(zf.summary_of(probe)))
                touched |= {n.lower() for n in probe}
            if now == state:
                stats["before"] += 1
            elif now == after:
                stats["after"] += 1
            else:
                lost = sorted(set(state) - set(now))[:5]
                extra = sorted(set(now) - set(after))[:5]
                changed = sorted(n for n in now if n in after and now[n] != after[n] and now[n] != state.get(n))[:5]
                self.fail(f"{what}: directory is neither before nor after: missing {lost}, "
                          f"unexpected {extra}, differing {changed}")
            if killed and readers_after_kills:
                names = [n for n in zf.summary(pkg) if n.lower() in touched]
                failures = zf.readers_report(pkg, names=names, known_stream_stop=True)
                self.assertEqual(failures, [], f"{what}: the readers fail the package:\n" + "\n".join(failures))
            state = now

        print(f"{killed_count} kills in {round_} rounds, {time.monotonic() - started:.0f} s; "
              f"outcomes {stats}; package {os.path.getsize(pkg) >> 20} MiB", flush=True)
        self.assertGreater(stats["before"], 0, "no kill ever interrupted an add")
        return killed_count, round_, stats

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
        print(f"package: {os.path.getsize(pkg) >> 20} MiB, {len(state)} entries", flush=True)
        kills, _, _ = self.kill_rounds(work, pkg, state, _classic_round, rng, KILLS, BUDGET)
        self.assertGreaterEqual(kills, min(KILLS, 10), "too few kills in the time budget")
        self.assertReadersPass(pkg, known_stream_stop=True)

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
        kills, _, _ = self.kill_rounds(work, pkg, state, _classic_round, rng, KILLS_ZIP64, BUDGET_ZIP64,
                                       readers_after_kills=True)
        self.assertGreaterEqual(kills, min(KILLS_ZIP64, 6), "too few kills in the time budget")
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
        kills, _, _ = self.kill_rounds(work, pkg, state, _large_round, rng, KILLS_LARGE, BUDGET_LARGE,
                                       readers_after_kills=True, unzip_test=False)
        self.assertGreaterEqual(kills, min(KILLS_LARGE, 3), "too few kills in the time budget")
        self.assertZip64Records(zf.Package(pkg))


if __name__ == "__main__":
    zf.main()
