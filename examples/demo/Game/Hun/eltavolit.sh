#!/bin/sh
# Uninstalls the translation of this folder: gives back each package that
# telepit.txt names as it was before the first install. This folder (the
# one holding telepit.txt, tarnwick and libDelZip179.so) is the source
# sub-folder; the folder above it is the game's.
#
#     sh eltavolit.sh
#
# (run through sh: a pack zipped on Windows loses the run bits on the way)
here=$(cd "$(dirname "$0")" && pwd) || exit 1
game=$(dirname "$here")
sub=$(basename "$here")
[ -x "$here/tarnwick" ] || chmod u+x "$here/tarnwick" || exit 1
[ "$game" = / ] && game=
exec "$here/tarnwick" --uninstall telepit.txt "$game/" "$sub/"
