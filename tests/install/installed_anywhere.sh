#!/usr/bin/env bash
# An installation moved to a prefix other than the configured one must still find its decode
# helper: install into a fresh folder and convert with the installed converter, started from /.
# Usage: installed_anywhere.sh BUILD_DIR CONFIGURED_HELPER
set -euo pipefail
build=$1
configured_helper=$2
if [ -e "$configured_helper" ]; then
  # The configured helper would answer too, and hide a failure to look beside the program.
  echo "skipped: $configured_helper exists on this machine"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved"  # nothing may depend on the folder it was installed to
/usr/bin/python3 -c "from PIL import Image; Image.new('RGBA', (40, 30), (200, 30, 60, 255)).save('$work/red.png')"
cd /
# Set but empty: the helper program is started, found where it was installed, rather than
# the zygote forked from the converter itself.
env TESSAVO_DECODE_HELPER= "$work/moved/bin/tessavo-convert" "$work/red.png" -f webp -o "$work/out"
/usr/bin/python3 - "$work/out/red.webp" <<'PY'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGBA")
assert image.size == (40, 30), image.size
r, g, b, a = image.getpixel((20, 15))
assert abs(r - 200) < 8 and g < 40 and b < 70 and a == 255, (r, g, b, a)
PY
echo "installed converter found its helper"
