#!/usr/bin/python3
"""Writes the hostile sources into this folder. Run it again after changing it; the files
are committed so that the tests need neither Python nor Pillow. The HEIC, AVIF and JPEG XL
sources come from heif-enc, avifenc and cjxl (libheif-examples, libavif-bin, libjxl-tools).

Every file must become either one counted failure or a correct output, in every format.
Names tell the test what to expect:
  refuse_*   must fail (a declared size past the limit, a bomb)
  valid_*    must convert (odd but valid files)
  render_*   must convert, and the picture must come out blank (references that must not
             be followed)
  blank_*    may fail, but what converts must come out blank
  anything else: either outcome, but no crash and nothing left behind on failure
"""

import io
import os
import random
import struct
import subprocess
import tempfile
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    assert len(data) <= 8192, name
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def sample():
    im = Image.new("RGBA", (24, 16))
    for y in range(16):
        for x in range(24):
            im.putpixel((x, y), (x * 10, y * 15, (x * y) & 255, 255 if x < 12 else 90))
    return im


def pillow_bytes(im, fmt, **kw):
    out = io.BytesIO()
    im.save(out, fmt, **kw)
    return out.getvalue()


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_header(w, h):
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)


def huge_png(w, h):
    # One row of real data; a decoder that allocates first would need w * h * 4 bytes.
    row = b"\x00" + b"\x00" * min(w * 4, 4096)
    return png_header(w, h) + png_chunk(b"IDAT", zlib.compress(row * 4)) + png_chunk(b"IEND", b"")


def valid_sources():
    im = sample()
    ico = pillow_bytes(im, "ICO", sizes=[(16, 16), (24, 24)])
    cur = ico[:2] + struct.pack("<H", 2) + ico[4:]  # the cursor container differs in its type
    xpm = b"""/* XPM */
static char *sample[] = {
"8 4 3 1",
"  c None",
". c #FF0000",
"+ c #00FF00",
"..++..++",
"++..++..",
"  ..  ..",
"++++    "};
"""
    svg = b"""<svg xmlns="http://www.w3.org/2000/svg" width="24" height="16">
<defs><linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient></defs>
<rect width="24" height="16" fill="url(#g)"/><circle cx="12" cy="8" r="5" fill="rgba(0,255,0,.5)"/>
</svg>
"""
    return {
        "png": pillow_bytes(im, "PNG"),
        "jpg": pillow_bytes(im.convert("RGB"), "JPEG", quality=80),
        "bmp": pillow_bytes(im.convert("RGB"), "BMP"),
        "webp": pillow_bytes(im, "WEBP", quality=80),
        "tif": pillow_bytes(im, "TIFF", compression="tiff_lzw"),
        "gif": pillow_bytes(im.convert("P"), "GIF"),
        "xbm": pillow_bytes(im.convert("1"), "XBM"),
        "xpm": xpm,
        "ico": ico,
        "cur": cur,
        "icns": small_icns(im),
        "svg": svg,
    }


def modern_sources():
    """HEIC, AVIF and JPEG XL of the sample by each library's own command-line encoder
    (heif-enc, avifenc, cjxl)."""
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "sample.png")
        sample().save(png)
        commands = {
            "heic": ["heif-enc", "-q", "80", "-o", "{out}", png],
            "avif": ["avifenc", "-s", "8", "-j", "1", "--min", "20", "--max", "20", png, "{out}"],
            "jxl": ["cjxl", "-d", "1", png, "{out}"],
        }
        sources = {}
        for kind, command in commands.items():
            out = os.path.join(tmp, "sample." + kind)
            subprocess.run([a.replace("{out}", out) for a in command], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(out, "rb") as f:
                sources[kind] = f.read()
        return sources


def huge_heif(data, side):
    # Every ispe property (the picture's and its alpha's) claims side x side.
    out = bytearray(data)
    at = out.find(b"ispe")
    while at >= 0:
        struct.pack_into(">II", out, at + 8, side, side)
        at = out.find(b"ispe", at + 4)
    return bytes(out)


def huge_jxl(side):
    # A bare codestream: signature, a size header of side x side, default metadata, then
    # zeros where a frame would be. Bits are packed from the least significant end.
    bits = []

    def put(value, count):
        bits.extend((value >> i) & 1 for i in range(count))

    put(0, 1)  # not a multiple of 8
    put(2, 2)  # height - 1 in 18 bits
    put(side - 1, 18)
    put(1, 3)  # width from a 1:1 ratio
    put(1, 1)  # all metadata default: 8-bit RGB, sRGB
    bits += [0] * (-len(bits) % 8)
    header = bytes(sum(bit << i for i, bit in enumerate(bits[k:k + 8])) for k in range(0, len(bits), 8))
    return b"\xff\x0a" + header + b"\x00" * 64


def small_icns(im):
    # 16 x 16 as raw RGB planes (data exactly the planes' length is read as raw) with its
    # mask, and the same picture as a PNG block.
    px = im.resize((16, 16)).load()
    planes = bytes(px[i % 16, i // 16][c] for c in range(3) for i in range(256))
    mask = bytes(px[i % 16, i // 16][3] for i in range(256))
    png = pillow_bytes(im.resize((16, 16)), "PNG")
    return icns([icns_block(b"is32", planes), icns_block(b"s8mk", mask), icns_block(b"ic07", png)])


def flip_bits(data, seed, keep):
    """Flips about one bit in 64 past the first `keep` bytes, the same ones every run."""
    rng = random.Random(seed)
    out = bytearray(data)
    for i in range(keep, len(out)):
        if rng.random() < 1 / 8:
            out[i] ^= 1 << rng.randrange(8)
    return bytes(out)


def huge_jpeg():
    jpg = pillow_bytes(sample().convert("RGB"), "JPEG", quality=50)
    sof = jpg.index(b"\xff\xc0")
    return jpg[: sof + 5] + struct.pack(">HH", 65535, 65535) + jpg[sof + 9 :]


def huge_gif():
    # Logical screen 65535 x 65535, one 1 x 1 frame.
    return (b"GIF89a" + struct.pack("<HHBBB", 65535, 65535, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff"
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00" + b"\x3b")


def huge_webp():
    # Lossless bitstream header: 14-bit width - 1 and height - 1, so 16384 x 16384.
    bits = (16383) | (16383 << 14) | (1 << 28)
    vp8l = b"\x2f" + struct.pack("<I", bits) + b"\x00" * 16
    chunk = b"VP8L" + struct.pack("<I", len(vp8l)) + vp8l
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def huge_webp_canvas():
    # Extended header declaring the largest canvas, 2^24 x 2^24.
    vp8x = struct.pack("<I", 0) + (2**24 - 1).to_bytes(3, "little") + (2**24 - 1).to_bytes(3, "little")
    chunk = b"VP8X" + struct.pack("<I", len(vp8x)) + vp8x
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def huge_tiff():
    # Little-endian baseline TIFF claiming 1000000 x 1000000 RGB, one tiny strip.
    entries = [
        (256, 4, 1, 1000000), (257, 4, 1, 1000000), (258, 3, 1, 8), (259, 3, 1, 1),
        (262, 3, 1, 1), (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, 1000000), (279, 4, 1, 16),
    ]
    ifd_at = 8 + 16
    head = b"II*\x00" + struct.pack("<I", ifd_at) + b"\x80" * 16
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        ifd += struct.pack("<HHII", tag, kind, count, value)
    return head + ifd + struct.pack("<I", 0)


def bmp(width, height, bits=24, pixels=b"\x00" * 64, dots_per_metre=2835):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, dots_per_metre, dots_per_metre, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) + info + pixels


def ico_with(block, width_byte=0, height_byte=0):
    entry = struct.pack("<BBBBHHII", width_byte, height_byte, 0, 0, 1, 32, len(block), 22)
    return struct.pack("<HHH", 0, 1, 1) + entry + block


def icns(blocks, total=None):
    body = b"".join(blocks)
    return b"icns" + struct.pack(">I", total if total is not None else 8 + len(body)) + body


def icns_block(kind, data, length=None):
    return kind + struct.pack(">I", length if length is not None else 8 + len(data)) + data


def svg(body, size='width="16" height="16"'):
    return ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" %s>%s</svg>\n'
            % (size, body)).encode()


def main():
    for name in os.listdir(HERE):
        if name != os.path.basename(__file__) and name != "README.md":
            os.remove(os.path.join(HERE, name))

    for seed, (kind, data) in enumerate(sorted(valid_sources().items())):
        write("truncated_half.%s" % kind, data[: len(data) // 2])
        write("truncated_tail.%s" % kind, data[: max(1, len(data) - 7)])
        # Keep the signature so that the file is still opened as its own kind.
        write("bitflip.%s" % kind, flip_bits(data, seed, 8 if kind != "svg" else 0))

    # Seeds of their own, so that adding these kinds changes none of the files above.
    for seed, (kind, data) in enumerate(sorted(modern_sources().items()), start=100):
        write("truncated_half.%s" % kind, data[: len(data) // 2])
        write("truncated_tail.%s" % kind, data[: max(1, len(data) - 7)])
        write("bitflip.%s" % kind, flip_bits(data, seed, 16))
        if kind != "jxl":
            # Past our limit of 2^28 pixels, within libheif's own, so that ours must refuse it.
            write("refuse_huge.%s" % kind, huge_heif(data, 20000))
    write("refuse_huge.jxl", huge_jxl(20000))

    # Found by fuzzing: the TIFF writer refused the negative resolution.
    write("valid_negative_resolution.bmp", bmp(8, 4, pixels=bytes(range(96)), dots_per_metre=-37926472))

    write("zero_bytes.png", b"")
    write("zero_bytes.svg", b"")
    write("text_named.png", b"This is a text file with the wrong name.\n")

    write("refuse_huge.png", huge_png(65535, 65535))
    write("refuse_wide.png", huge_png(2**31 - 1, 1))
    write("refuse_huge.jpg", huge_jpeg())
    write("refuse_huge_screen.gif", huge_gif())
    write("refuse_huge.webp", huge_webp())
    write("refuse_huge_canvas.webp", huge_webp_canvas())
    write("refuse_huge.tif", huge_tiff())
    write("refuse_huge.bmp", bmp(65535, 65535))
    write("refuse_int_min_height.bmp", bmp(16, -(2**31)))
    write("refuse_huge_png_entry.ico", ico_with(huge_png(65535, 65535)))
    write("refuse_huge_bmp_entry.ico", ico_with(bmp(65535, 65535 * 2)[14:]))
    write("refuse_huge.xpm", b'/* XPM */\nstatic char *x[] = {\n"65535 65535 1 1",\n"a c #FF0000",\n"aaaa"};\n')
    write("refuse_huge.xbm", b"#define x_width 65535\n#define x_height 65535\nstatic char x_bits[] = {0x00};\n")

    png16 = pillow_bytes(sample().resize((16, 16)), "PNG")
    write("icns_block_past_end.icns", icns([icns_block(b"ic08", png16, length=0x7FFFFFF0)]))
    write("icns_block_length_zero.icns", icns([icns_block(b"ic07", b"", length=0), icns_block(b"ic08", png16)]))
    write("icns_total_past_end.icns", icns([icns_block(b"ic08", png16)], total=0xFFFFFFF0))
    write("icns_mask_without_image.icns", icns([icns_block(b"s8mk", b"\xff" * 100)]))
    write("ico_offset_past_end.ico", struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, 1024, 0x7FFFFFFF))
    write("ico_many_entries.ico", struct.pack("<HHH", 0, 1, 65535) + b"\x10\x10\x00\x00\x01\x00\x20\x00" * 8)

    # Drawn at the size of the output, not at the size it declares: nothing large is made.
    write("valid_declares_100000.svg", svg('<rect width="100000" height="100000" fill="red"/>',
                                           'width="100000" height="100000"'))
    bomb = ('<?xml version="1.0"?>\n<!DOCTYPE svg [\n<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">\n'
            + "".join('<!ENTITY %s "%s">\n' % (chr(ord("b") + i), ("&%s;" % chr(ord("a") + i)) * 10) for i in range(10))
            + ']>\n<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><text y="10">&k;</text></svg>\n')
    write("refuse_entity_bomb.svg", bomb.encode())
    # The test puts a red picture one folder up, at an absolute path and behind a local
    # listener; none of them may reach the output.
    write("render_outside_file.svg", svg('<image width="16" height="16" xlink:href="../outside.png"/>'
                                         '<image width="16" height="16" href="file:///tmp/tessavo-hostile-outside.png"/>'))
    write("render_remote_url.svg", svg('<image width="16" height="16" xlink:href="http://127.0.0.1:47613/red.png"/>'
                                       '<rect width="16" height="16" fill="url(http://127.0.0.1:47613/p.svg#x)"/>'))
    write("blank_xinclude.svg", svg('<xi:include xmlns:xi="http://www.w3.org/2001/XInclude" href="../outside.svg" parse="xml"/>'))
    write("blank_external_entity.svg",
          b'<?xml version="1.0"?>\n<!DOCTYPE svg [<!ENTITY ext SYSTEM "../outside.txt">]>\n'
          b'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><text y="10">&ext;</text></svg>\n')


if __name__ == "__main__":
    main()
