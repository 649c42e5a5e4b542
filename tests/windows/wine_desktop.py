"""What the Windows tests share about running programs under Wine."""
import os
import subprocess

from xsession import wait_for


def windows_path(path):
    """The path as Wine's programs see it: this system's root is drive Z:."""
    return "Z:" + path.replace("/", "\\")


def hold_desktop(env, probe, folder):
    """Starts box_probe.exe (at probe) holding Wine's desktop on env's
    display, and waits until it holds it; returns the holding process,
    which ends with the Wine server. A start that found no desktop (Wine's
    desktop process came up too slowly for it) is tried again."""
    out_path = os.path.join(folder, "holder.out")

    def answer(holder):
        ended = holder.poll() is not None
        with open(out_path, "rb") as f:
            said = f.read()
        return said or b"ended\n" if ended or b"\n" in said else None

    def holding():
        # Its output goes to a file: Wine's helpers would keep a pipe open.
        with open(out_path, "wb") as out:
            holder = subprocess.Popen(["wine", probe, "hold"], env=env, cwd=folder, stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=subprocess.DEVNULL)
        said = wait_for("box_probe to hold the desktop", lambda: answer(holder))
        return holder if said.startswith(b"holding") else None

    return wait_for("a desktop that box_probe holds", holding, interval=0)
