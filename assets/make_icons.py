"""Turns a square render of the picture's scene into the program's icons: PNGs of the hicolor sizes
with the white ground made transparent, and an SVG that carries the largest of them.
    make_icons.py RENDER.ppm OUT_DIR APP_ID
"""

import base64
import sys

import numpy as np

import make_bitmap

SIZES = (16, 24, 32, 48, 64, 128, 256)


def unwhiten(rgb):
    """The white ground becomes transparent, its light shadow half so ("colour to alpha"); the
    metronome itself, metal included, stays opaque."""
    c = rgb.astype(np.float64) / 255.0
    low, high = c.min(axis=2), c.max(axis=2)
    # The ground: white, or the neutral grey of the shadow on it, reached from the picture's edge
    # without crossing the metronome (whose light scale is enclosed by its black body).
    candidate = (low > 0.80) & (high - low < 0.03)
    ground = np.zeros_like(candidate)
    ground[0, :], ground[-1, :], ground[:, 0], ground[:, -1] = (
        candidate[0, :], candidate[-1, :], candidate[:, 0], candidate[:, -1])
    while True:
        grown = ground.copy()
        grown[1:, :] |= ground[:-1, :]
        grown[:-1, :] |= ground[1:, :]
        grown[:, 1:] |= ground[:, :-1]
        grown[:, :-1] |= ground[:, 1:]
        grown &= candidate
        if (grown == ground).all():
            break
        ground = grown
    alpha = np.where(ground, 1.0 - low, 1.0)
    safe = np.where(alpha > 1e-6, alpha, 1.0)[..., None]
    colour = np.clip((c - (1.0 - alpha[..., None])) / safe, 0.0, 1.0)
    out = np.dstack([colour, alpha])
    return np.round(out * 255.0).astype(np.uint8)


def main(render, out_dir, app_id):
    image = make_bitmap.read_ppm(render)
    side = image.shape[0]
    assert image.shape[1] == side
    for size in SIZES:
        rgb = make_bitmap.to_bytes(make_bitmap.shrink(image, side // size))
        make_bitmap.write_png(f"{out_dir}/{size}/{app_id}.png", unwhiten(rgb))
    png = open(f"{out_dir}/256/{app_id}.png", "rb").read()
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
           'width="256" height="256" viewBox="0 0 256 256">\n'
           f'<image width="256" height="256" xlink:href="data:image/png;base64,'
           f'{base64.b64encode(png).decode()}"/>\n</svg>\n')
    open(f"{out_dir}/scalable/{app_id}.svg", "w").write(svg)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
