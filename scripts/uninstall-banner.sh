#!/bin/sh
# Makes res/uninstall_banner.jpg, the banner the window shows during an
# uninstall, from res/banner.jpg: the install's caption painted over in the
# banner's background colour, the uninstall's written in its place in the
# same font, size, colour and place, stored as a baseline JPEG of the same
# size (117 by 62). Needs ImageMagick's convert and the DejaVu fonts.
#
#     sh scripts/uninstall-banner.sh
set -eu
res=$(cd "$(dirname "$0")/../res" && pwd)
convert "$res/banner.jpg" \
  -fill '#121A14' -draw 'rectangle 2,33 115,48' \
  -font DejaVu-Sans-Condensed -pointsize 9 -fill '#C8C6A6' -annotate +7+45 'Eltávolítás folyamatban...' \
  -strip -interlace none -quality 92 "$res/uninstall_banner.jpg"
