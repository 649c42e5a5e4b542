#!/bin/sh
# Uninstalls the translation of this folder: gives back each package that
# telepit.txt names as it was before the first install. It asks first. The
# work is telepit.sh's, beside it (which see).
#
#     sh eltavolit.sh      (or a double-click on eltavolit.desktop)
exec sh "$(dirname "$0")/telepit.sh" --uninstall
