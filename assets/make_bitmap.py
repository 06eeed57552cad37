"""Turns the renderer's picture into the window's bitmaps.

Reads a binary PPM rendered at 4 x 146 by 4 x 245, averages it down to 146 x 245 (and to twice
that for high-DPI screens), makes the near-white background pure white, and writes:
  metronome.bmp     the picture: BMP, 24 bits, bottom-up rows padded to 4 bytes, 2835 px/m
  metronome@2x.png  the same at twice the size, for screens at twice the density
    make_bitmap.py RENDER.ppm OUT_DIR
"""

import struct
import sys
import zlib

import numpy as np

WIDTH, HEIGHT = 146, 245
WHITE_FROM = 240  # a pixel this light in every channel is the white ground (and its horizon)


def read_ppm(path):
    data = open(path, "rb").read()
    parts = []
    i = 0
    while len(parts) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] != b"\n":
                i += 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        parts.append(data[i:j])
        i = j
    assert parts[0] == b"P6", "a binary PPM"
    w, h, maxval = int(parts[1]), int(parts[2]), int(parts[3])
    depth = 2 if maxval > 255 else 1
    pixels = np.frombuffer(data[i + 1:i + 1 + w * h * 3 * depth], dtype=">u2" if depth == 2 else "u1")
    return pixels.reshape(h, w, 3).astype(np.float64) / maxval


def shrink(image, factor):
    h, w, _ = image.shape
    return image.reshape(h // factor, factor, w // factor, factor, 3).mean(axis=(1, 3))


def to_bytes(image):
    rgb = np.clip(np.round(image * 255.0), 0, 255).astype(np.uint8)
    white = (rgb >= WHITE_FROM).all(axis=2)
    rgb[white] = 255
    return rgb


def write_bmp(path, rgb):
    h, w, _ = rgb.shape
    row = w * 3
    stride = (row + 3) // 4 * 4
    pixels = bytearray()
    for y in range(h - 1, -1, -1):  # bottom-up
        pixels += rgb[y, :, ::-1].tobytes() + b"\0" * (stride - row)  # blue, green, red
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    open(path, "wb").write(header + info + bytes(pixels))


def write_png(path, pixels):
    h, w, channels = pixels.shape
    raw = b"".join(b"\0" + pixels[y].tobytes() for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    colour_type = 6 if channels == 4 else 2  # RGBA or RGB
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def main(render, out_dir):
    image = read_ppm(render)
    assert image.shape[:2] == (HEIGHT * 4, WIDTH * 4), image.shape
    small = to_bytes(shrink(image, 4))
    for y, x in ((0, 0), (0, WIDTH - 1), (HEIGHT - 1, 0), (HEIGHT - 1, WIDTH - 1)):
        assert (small[y, x] == 255).all(), "the corners must be white"
    write_bmp(f"{out_dir}/metronome.bmp", small)
    write_png(f"{out_dir}/metronome@2x.png", to_bytes(shrink(image, 2)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
