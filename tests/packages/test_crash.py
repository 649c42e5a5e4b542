"""kill -9 at random moments of adds to a large package.

Each add replaces a big stored entry, replaces a small one and brings new
deflated files, so the kills land while files are compressed, while the new
entries and directory are written and flushed, around the undo record, and
(as the replaced space piles up) during compactions. After each kill the
package is opened again through the component, which must undo an unfinished
add; then unzip must pass it and its directory must be exactly the one before
the killed add or the one after it.

TARNWICK_KILLS (default 40) and TARNWICK_KILL_SECONDS (default 170) bound the run.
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


class KillTest(zf.PackageAssertions):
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

        started = time.monotonic()
        estimate = None  # seconds an uninterrupted add takes
        stats = {"before": 0, "after": 0, "finished": 0, "undo": 0, "tmp": 0}
        kills = 0
        round_ = 0
        while kills < KILLS and time.monotonic() - started < BUDGET:
            round_ += 1
            src = os.path.join(work, "src")
            shutil.rmtree(src, ignore_errors=True)
            # The same names every round, so the live data stays the same size
            # while the replaced space piles up towards compactions.
            new = {f"BIG/BLOB{rng.randrange(5)}.JPG": zf.noise_bytes(rng, 30 << 20),
                   f"text/f{rng.randrange(TEXTS):04d}.txt": zf.text_bytes(rng, 20_000)}
            for n in range(16):
                new[f"text/new{n:02d}.txt"] = zf.text_bytes(rng, 600_000)
            zf.write_tree(src, new)
            after = dict(state)
            after.update(_lower(zf.summary_of(new)))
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
                kills += 1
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
            if killed:
                unzip = subprocess.run(["unzip", "-tq", pkg], capture_output=True, text=True, errors="replace")
                self.assertEqual(unzip.returncode, 0, f"{what}: unzip -t\n{unzip.stdout[-3000:]}{unzip.stderr}")

            now = _lower(zf.summary(pkg))
            if round_ % 2:
                for s in (state, after):
                    s.update(_lower(zf.summary_of(probe)))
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
            state = now

        print(f"{kills} kills in {round_} rounds, {time.monotonic() - started:.0f} s; "
              f"outcomes {stats}; package {os.path.getsize(pkg) >> 20} MiB", flush=True)
        self.assertGreaterEqual(kills, min(KILLS, 10), "too few kills in the time budget")
        self.assertGreater(stats["before"], 0, "no kill ever interrupted an add")
        self.assertReadersPass(pkg)


if __name__ == "__main__":
    zf.main()
