#!/usr/bin/env python3
"""Start-up cost of the window layer: tarnwick with no arguments, headless.

The program loads its window module (FLTK and the X11 client libraries)
only when a display may be there. This runs it without a display as it is,
and with the module preloaded (LD_PRELOAD), which loads and initialises
what a program linked with the window layer did on every start, and prints
the CPU time (user + system, from the kernel's accounting of each child)
and wall time of each, the medians of --runs runs each, and their ratio.

usage: bench/startup.py [BUILD_DIR] [--runs N]      (BUILD_DIR: build)
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

MODULE = "libtarnwick-window.so"


def one_run(program, env):
    """(CPU seconds, wall seconds) of one run of program without arguments."""
    start = time.perf_counter()
    child = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("startup: %s exited with %d" % (program, child.returncode))
    return usage.ru_utime + usage.ru_stime, wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build_dir, "tarnwick"))
    module = os.path.abspath(os.path.join(args.build_dir, MODULE))
    for path in (program, module):
        if not os.path.isfile(path):
            sys.exit("startup: no " + path)
    headless = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD")}
    # One run of each in turn, so that a change in the machine's load touches
    # both alike.
    linked, alone = [], []
    for _ in range(args.runs):
        linked.append(one_run(program, dict(headless, LD_PRELOAD=module)))
        alone.append(one_run(program, headless))
    (cpu_linked, wall_linked), (cpu_alone, wall_alone) = [
        (statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples))
        for samples in (linked, alone)]
    print("start-up, tarnwick without arguments and display (medians of %d runs each): "
          "window layer loaded %.1f ms CPU, %.1f ms wall; module not loaded %.1f ms CPU, %.1f ms wall; "
          "%.1fx less CPU, %.1fx less wall" % (
              args.runs, cpu_linked * 1e3, wall_linked * 1e3, cpu_alone * 1e3, wall_alone * 1e3,
              cpu_linked / cpu_alone, wall_linked / wall_alone))


if __name__ == "__main__":
    main()
