#!/usr/bin/env bash
# An installation moved to a prefix other than the configured one must still find its decode
# helper and the module its helpers read metadata with: install into a fresh folder and
# convert with the installed converter, started from /.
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
# A JPEG whose EXIF names its artist: keeping it needs the exiv2 module the helpers load.
/usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image
exif = Image.Exif()
exif[0x013B] = "Installed Anywhere"
Image.new('RGB', (40, 30), (200, 30, 60)).save(sys.argv[1] + '/red.jpg', exif=exif.tobytes())
PY
cd /
# Set but empty: the helper program is started, found where it was installed, rather than
# the zygote forked from the converter itself. Then the zygote forked from the converter.
env TESSAVO_DECODE_HELPER= "$work/moved/bin/tessavo-convert" "$work/red.jpg" -f webp -o "$work/out" \
  --keep-metadata
env -u TESSAVO_DECODE_HELPER "$work/moved/bin/tessavo-convert" "$work/red.jpg" -f png \
  -o "$work/out" --keep-metadata
/usr/bin/python3 - "$work/out/red.webp" "$work/out/red.png" <<'PY'
import sys
from PIL import Image
for path in sys.argv[1:]:
    image = Image.open(path)
    assert image.size == (40, 30), (path, image.size)
    r, g, b = image.convert("RGB").getpixel((20, 15))
    assert abs(r - 200) < 12 and g < 50 and b < 80, (path, r, g, b)
    assert image.getexif().get(0x013B) == "Installed Anywhere", (path, dict(image.getexif()))
PY
echo "installed converter found its helper and its exiv2 module"
