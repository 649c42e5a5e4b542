#!/bin/sh
# Checks whether the translation of this folder is installed in the game,
# as after an install, or what a game update has taken away, and changes
# nothing (tarnwick --check). The work is telepit.sh's, beside it (which
# see).
#
#     sh ellenoriz.sh      (or a double-click on ellenoriz.desktop)
exec sh "$(dirname "$0")/telepit.sh" --check
