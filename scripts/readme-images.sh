#!/usr/bin/env bash
# Makes the README's pictures from what the program itself shows: the
# screenshots the end-to-end tests keep, and the icon's images as the build
# makes them. Run scripts/test.sh first.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
artifacts=build/win/tests/artifacts
# The tests' screen is black but for the program's windows: trim to them.
convert "$artifacts/run-1-picker.bmp" -trim +repage docs/images/picker.png
convert "$artifacts/run-2-message.bmp" -trim +repage docs/images/closing-message.png
convert "$artifacts/left-message.bmp" -trim +repage docs/images/files-left-message.png
# The five sizes side by side on grey, 8 pixels apart, shown twice as large.
icon=build/win/app/icon
convert -size 424x272 xc:'#b0b0b0' \
  "$icon/velmora-16.png" -geometry +8+8 -composite \
  "$icon/velmora-24.png" -geometry +32+8 -composite \
  "$icon/velmora-32.png" -geometry +64+8 -composite \
  "$icon/velmora-48.png" -geometry +104+8 -composite \
  "$icon/velmora-256.png" -geometry +160+8 -composite \
  -scale 200% -depth 8 -define png:exclude-chunks=date,time docs/images/icon.png
echo "docs/images: picker.png closing-message.png files-left-message.png icon.png"
