#!/usr/bin/env bash
# Makes the README's pictures from what the program itself shows: the
# screenshots the end-to-end tests keep, and the icon generator's preview.
# Run scripts/test.sh first.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
artifacts=build/win/tests/artifacts
# The tests' screen is black but for the program's windows: trim to them.
convert "$artifacts/run-1-picker.bmp" -trim +repage docs/images/picker.png
convert "$artifacts/run-2-message.bmp" -trim +repage docs/images/closing-message.png
convert "$artifacts/left-message.bmp" -trim +repage docs/images/files-left-message.png
convert build/win/app/icon-preview.ppm -scale 200% docs/images/icon.png
echo "docs/images: picker.png closing-message.png files-left-message.png icon.png"
