"""Packs the icon's PNGs into one Windows icon file, each size stored as PNG (as Windows Vista and
later read them): what the executable, its Start-menu entry and its uninstaller show.
    make_ico.py OUT.ico PNG...
"""

import struct
import sys


def size_of(png):
    """Width and height from a PNG's header chunk."""
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    return struct.unpack(">II", png[16:24])


def main(out, paths):
    images = [open(p, "rb").read() for p in paths]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory, data = b"", b""
    for png in images:
        w, h = size_of(png)
        # 256 is written as 0 in the one-byte fields.
        directory += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(png), offset)
        data += png
        offset += len(png)
    with open(out, "wb") as f:
        f.write(header + directory + data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
