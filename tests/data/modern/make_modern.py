#!/usr/bin/python3
"""Writes the HEIC, AVIF and JPEG XL fixtures into this folder with each library's own
command-line encoder (heif-enc from libheif-examples, avifenc from libavif-bin, cjxl from
libjxl-tools). Run it again after changing it; the files are committed.

The picture is 32 x 16 in four flat quadrants, so that a turn or a mirror shows:
  top-left red, top-right green, bottom-left blue, bottom-right white.
  alpha_*: the same with alpha 255, 128, 255 and 0 in that order.
  deep_*:  alpha_ at 10 bits a channel (JPEG XL: 16, lossless).
  turned_*: stored 32 x 16, shown 16 x 32. HEIC (an irot box added here) and JPEG XL (the
            orientation cjxl takes from the input's Exif): turned a quarter clockwise.
            AVIF (irot a quarter anticlockwise, then imir top and bottom): transposed.
"""

import os
import struct
import subprocess
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
ALPHAS = [255, 128, 255, 0]


def picture(alpha):
    im = Image.new("RGBA", (32, 16))
    for y in range(16):
        for x in range(32):
            q = (x // 16) + 2 * (y // 8)
            im.putpixel((x, y), COLOURS[q] + (ALPHAS[q] if alpha else 255,))
    return im


def boxes(data, start=0, end=None):
    """(type, start, size, header_size) of the ISO boxes in data[start:end]."""
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, at, size, 8
        at += size


def find(data, path):
    """Start and size of the box at `path` (types from the top level down)."""
    start, end = 0, len(data)
    for depth, kind in enumerate(path):
        at, size = next((a, z) for k, a, z, _ in boxes(data, start, end) if k == kind)
        full = kind in (b"meta", b"ipma", b"iloc", b"pitm")  # full boxes: version and flags follow
        start, end = at + 8 + (4 if full else 0), at + size
    return at, size


def add_irot(heif, angle):
    """Appends an essential irot property (angle * 90 degrees anticlockwise) to the primary
    item of a single-image HEIF file whose meta box comes before its data, as heif-enc
    writes it: the boxes around it grow and the data offsets move by the bytes added."""
    data = bytearray(heif)
    pitm, _ = find(data, [b"meta", b"pitm"])
    primary = struct.unpack(">H", data[pitm + 12:pitm + 14])[0]
    ipco, ipco_size = find(data, [b"meta", b"iprp", b"ipco"])
    index = len(list(boxes(data, ipco + 8, ipco + ipco_size))) + 1
    ipma, ipma_size = find(data, [b"meta", b"iprp", b"ipma"])
    assert ipma > ipco and data[ipma + 8:ipma + 12] == b"\0\0\0\0"  # version 0: 16-bit ids, 1-byte entries
    at = ipma + 16
    for _ in range(struct.unpack(">I", data[ipma + 12:ipma + 16])[0]):
        item, count = struct.unpack(">HB", data[at:at + 3])
        if item == primary:
            data[at + 2] = count + 1
            data[at + 3 + count:at + 3 + count] = bytes([0x80 | index])
            break
        at += 3 + count
    struct.pack_into(">I", data, ipma, ipma_size + 1)
    irot = struct.pack(">I4sB", 9, b"irot", angle)
    data[ipco + ipco_size:ipco + ipco_size] = irot
    struct.pack_into(">I", data, ipco, ipco_size + len(irot))
    added = len(irot) + 1
    for path in ([b"meta", b"iprp"], [b"meta"]):
        at, size = find(data, path)
        struct.pack_into(">I", data, at, size + added)

    # iloc version 1 with 4-byte offsets, lengths and base offsets: move what points into the
    # file (construction method 0); what points into idat stays.
    iloc, _ = find(data, [b"meta", b"iloc"])
    assert data[iloc + 8] == 1 and data[iloc + 12:iloc + 14] == b"\x44\x40", "unexpected iloc layout"
    at = iloc + 16
    for _ in range(struct.unpack(">H", data[iloc + 14:iloc + 16])[0]):
        method = struct.unpack(">H", data[at + 2:at + 4])[0] & 15
        base = at + 6
        extents = struct.unpack(">H", data[base + 4:base + 6])[0]
        if method == 0:
            moved = [base] if struct.unpack(">I", data[base:base + 4])[0] else [base + 6 + 8 * i for i in range(extents)]
            for field in moved:
                struct.pack_into(">I", data, field, struct.unpack(">I", data[field:field + 4])[0] + added)
        at = base + 6 + 8 * extents
    return bytes(data)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        opaque, alpha, deep, exif6 = (os.path.join(tmp, n) for n in ("o.png", "a.png", "d.png", "r.png"))
        picture(False).convert("RGB").save(opaque)
        picture(True).save(alpha)
        run("/usr/bin/convert", alpha, "-depth", "16", "PNG64:" + deep)
        exif = Image.Exif()
        exif[0x0112] = 6  # turned a quarter clockwise
        picture(False).convert("RGB").save(exif6, exif=exif.tobytes())

        out = lambda name: os.path.join(HERE, name)
        run("heif-enc", "-q", "90", "-o", out("opaque.heic"), opaque)
        run("heif-enc", "-q", "90", "-o", out("alpha.heic"), alpha)
        run("heif-enc", "-q", "90", "-b", "10", "-o", out("deep.heic"), deep)
        run("heif-enc", "-q", "90", "-o", os.path.join(tmp, "t.heic"), opaque)
        with open(os.path.join(tmp, "t.heic"), "rb") as f:
            turned = add_irot(f.read(), 3)  # three quarters anticlockwise: one clockwise
        with open(out("turned.heic"), "wb") as f:
            f.write(turned)

        avif = ["avifenc", "-s", "6", "-j", "1", "--min", "8", "--max", "8"]
        run(*avif, opaque, out("opaque.avif"))
        run(*avif, alpha, out("alpha.avif"))
        run(*avif, "-d", "10", deep, out("deep.avif"))
        run(*avif, "--irot", "1", "--imir", "0", opaque, out("turned.avif"))

        run("cjxl", "-d", "1", opaque, out("opaque.jxl"))
        run("cjxl", "-d", "1", alpha, out("alpha.jxl"))
        run("cjxl", "-d", "0", deep, out("deep.jxl"))
        run("cjxl", "-d", "1", exif6, out("turned.jxl"))


if __name__ == "__main__":
    main()
