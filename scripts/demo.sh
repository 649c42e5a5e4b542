#!/usr/bin/env bash
# The demo: builds the demo game's packages in a scratch copy of
# examples/demo (the committed copy is never touched), runs the installer on
# it, and shows the log and the packages it changed.
#   usage: scripts/demo.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: scripts/demo.sh BUILD_DIR}" && pwd)
demo=$(cd "$(dirname "$0")/../examples/demo" && pwd)
scratch=$build/demo-run
game=$scratch/Game

rm -rf "$scratch"
mkdir -p "$scratch"
cp -R "$demo/Game" "$game"

# Each folder under packages/ becomes a package of the game: packages/data/
# is Game/data.pak, holding the game's original (English) files.
python3 - "$demo/packages" "$game" <<'PY'
import os, sys, zipfile
src, game = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    root = os.path.join(src, name)
    with zipfile.ZipFile(os.path.join(game, name + ".pak"), "w", zipfile.ZIP_DEFLATED) as z:
        for folder, _, files in sorted(os.walk(root)):
            for f in sorted(files):
                path = os.path.join(folder, f)
                z.write(path, os.path.relpath(path, root))
PY

packages=("$game"/*.pak)
section() { printf '\n=== %s\n' "$*"; }

section "The game folder: $game"
for p in "${packages[@]}"; do unzip -l "$p"; done
section "The install script: Game/Hun/telepit.txt"
tr -d '\r' < "$game/Hun/telepit.txt"

section "Running: tarnwick telepit.txt '$game/' 'Hun\\'"
set +e
"$build/tarnwick" telepit.txt "$game/" 'Hun\' 2>&1  # its messages, in order
rc=$?
set -e

section "Quillmarsh.log (Windows-1250, shown as UTF-8)"
if [ -f "$game/Quillmarsh.log" ]; then
  iconv -f WINDOWS-1250 -t UTF-8 "$game/Quillmarsh.log" | tr -d '\r'
else
  echo "(no log was written)"
fi

section "The packages after the run (Stored: kept uncompressed)"
for p in "${packages[@]}"; do unzip -v "$p"; done

section "Exit code $rc"
case $rc in
  0) echo "Finished; every line was installed." ;;
  2) echo "Finished; the log holds HIBA entries (the demo names a missing package, speech.pak, on purpose)." ;;
  1) echo "Stopped by an I/O failure (see the message above)." ;;
  *) echo "Unexpected exit code." ;;
esac
[ "$rc" -eq 0 ] || [ "$rc" -eq 2 ]
