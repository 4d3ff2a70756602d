#!/usr/bin/python3
# Pillow as a peer in compare.sh: what a user would script with it. Each source is opened
# with a JPEG draft (the decoder's own 1/2, 1/4, 1/8 scales), fitted in the box with Lanczos
# (never enlarged) and saved; an ICO gets the icon ladder that fits in its box.
#
#   pillow_convert.py SRC_DIR OUT_DIR FORMAT WIDTHxHEIGHT [QUALITY]
import os
import sys

from PIL import Image, TiffImagePlugin

LADDER = [16, 24, 32, 48, 64, 96, 128, 256]


def main():
    src, out, fmt, box = sys.argv[1:5]
    quality = int(sys.argv[5]) if len(sys.argv) > 5 else 92
    box_w, box_h = (int(v) for v in box.split("x"))
    failed = 0
    for name in sorted(os.listdir(src)):
        path = os.path.join(src, name)
        try:
            with Image.open(path) as image:
                image.draft("RGB", (box_w, box_h))
                image = image.convert("RGBA" if image.mode in ("RGBA", "LA", "P", "PA") else "RGB")
                scale = min(box_w / image.width, box_h / image.height, 1.0)
                size = (max(1, round(image.width * scale)), max(1, round(image.height * scale)))
                if size != image.size:
                    image = image.resize(size, Image.LANCZOS)
                target = os.path.join(out, os.path.splitext(name)[0] + "." + fmt.lower())
                if fmt == "ico":
                    image.save(target, sizes=[(s, s) for s in LADDER if s <= max(box_w, box_h)])
                elif fmt == "jpg":
                    image.convert("RGB").save(target, quality=quality, optimize=True)
                elif fmt == "webp":
                    image.save(target, quality=quality, method=4)
                elif fmt == "tiff":
                    predictor = TiffImagePlugin.ImageFileDirectory_v2()
                    predictor[317] = 2  # horizontal differencing
                    image.save(target, compression="tiff_adobe_deflate", tiffinfo=predictor)
                else:
                    image.save(target)
        except Exception as error:  # one failed file, as the other tools count it
            print(f"{path}: {error}", file=sys.stderr)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
