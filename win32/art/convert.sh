#!/usr/bin/env bash
# Converts the dialog's pictures from gui/art/ (drawn by gui/art/make_art.cpp) into the forms
# that the Windows resource script takes; the outputs are committed beside this script, so the
# Windows build needs no image tools. Run it again after the PNG files change.
#   icon_157.ico  one 48 x 48 image, 32 bits per pixel (alpha kept)
#   logo_162.bmp  302 x 85, 24 bits per pixel; the transparent parts take the dialog face
#                 colour of current Windows versions (#F0F0F0)
# Needs ImageMagick (Debian package imagemagick).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
art="$here/../../gui/art"
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert

"$convert" "$art/icon_157.png" -define icon:auto-resize=48 "$here/icon_157.ico"
"$convert" "$art/logo_162.png" -background '#F0F0F0' -alpha remove -alpha off -type TrueColor \
  "BMP3:$here/logo_162.bmp"
identify "$here/icon_157.ico" "$here/logo_162.bmp"
