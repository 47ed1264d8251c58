#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

Run from anywhere; it rewrites the seed files it owns and leaves others.
The images are described the way fuzz_input.h decodes them: mode 1 is a
background level and rectangles (x0, y0, x1, y1 in 1/256 of the size, a
level, a tint), which is enough to draw a book spread.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def spread(turned, text=True, fold_shadow=True):
    """Rectangles of a book spread on a dark surround: two pages, a fold
    shadow and text lines. turned: the fold runs across (left to right)."""
    r = [(0, 0, 255, 255, 35, 0)]  # the surround
    pages = [(20, 16, 236, 126, 225, 5), (20, 130, 236, 240, 228, 5)]
    shadow = [(20, 112, 236, 144, 160, 0), (20, 122, 236, 134, 110, 0)]
    lines = []
    if text:
        for i in range(9):
            y = 26 + i * 10
            lines.append((40, y, 216, y + 3, 45, 0))
            lines.append((40, y + 120, 216, y + 123, 45, 0))
    rects = pages + (shadow if fold_shadow else []) + lines
    if not turned:  # the fold runs from top to bottom: swap x and y
        rects = [(y0, x0, y1, x1, lv, t) for (x0, y0, x1, y1, lv, t) in rects]
    return bytes([1, 35]) + b"".join(bytes(rc) for rc in r[1:] + rects)


def pipeline_seed(w, h, dpi, channels, OR, SC, PC, ON, PS, image):
    return struct.pack("<HHH", w, h, dpi - 75) + bytes([channels, OR, SC, PC, ON, PS]) + image


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    rnd = random.Random(8)
    noise = bytes(rnd.randrange(256) for _ in range(4096))
    # channels byte: odd -> 3, even -> 1 (below 0xf0)
    p = "fuzz_pipeline"
    write(p, "turned_split", pipeline_seed(480, 400, 75, 1, 1, 1, 1, 1, 1, spread(True)))
    write(p, "turned_150dpi", pipeline_seed(700, 420, 150, 1, 1, 1, 1, 0, 1, spread(True)))
    write(p, "upright", pipeline_seed(400, 480, 75, 1, 0, 1, 0, 1, 0, spread(False)))
    write(p, "upright_grey", pipeline_seed(400, 480, 75, 0, 0, 1, 0, 1, 0, spread(False)))
    write(p, "turned_no_text", pipeline_seed(480, 400, 100, 1, 1, 1, 1, 1, 1, spread(True, text=False)))
    write(p, "turned_no_shadow", pipeline_seed(480, 400, 75, 1, 1, 1, 1, 1, 1, spread(True, fold_shadow=False)))
    write(p, "black", pipeline_seed(300, 300, 75, 1, 1, 1, 1, 1, 1, bytes([1, 0])))
    write(p, "white", pipeline_seed(300, 300, 75, 1, 0, 1, 1, 1, 1, bytes([1, 255])))
    write(p, "noise", pipeline_seed(320, 256, 75, 1, 1, 1, 1, 1, 1, bytes([0]) + noise))
    write(p, "tiny", pipeline_seed(64, 64, 75, 1, 1, 1, 1, 1, 1, spread(True)))
    write(p, "too_small", pipeline_seed(63, 200, 75, 1, 1, 1, 1, 1, 1, spread(True)))
    write(p, "no_book", pipeline_seed(400, 300, 75, 1, 1, 1, 1, 1, 1, bytes([2, 200, 0, 0, 40, 40, 90, 0])))

    o = "fuzz_orientation"
    # width, height, resolution (4), channels (c % 3: 0 -> 1, 1 -> 3, 2 -> 4), image
    def oseed(w, h, dpi, c, image):
        return struct.pack("<HHI", w, h, dpi - 75) + bytes([c]) + image
    write(o, "turned_rgb", oseed(1200, 240, 150, 1, spread(True)))
    write(o, "upright_rgb", oseed(240, 1200, 150, 1, spread(False)))
    write(o, "turned_grey", oseed(1000, 300, 300, 0, spread(True)))
    write(o, "upright_rgba", oseed(500, 600, 300, 2, spread(False)))
    write(o, "noise", oseed(600, 400, 150, 1, bytes([0]) + noise))
    write(o, "white", oseed(400, 400, 75, 1, bytes([1, 255])))
    write(o, "tiny", oseed(3, 2, 75, 2, bytes([0, 1, 2, 3])))

    c = "fuzz_corrections"
    for i in range(8):
        write(c, "random_%d" % i, bytes(rnd.randrange(256) for _ in range(300 + 200 * i)))
    # A plausible record: coordinates inside a 96 x 90 image (selector bits 00).
    rec = bytes([96, 90, 1]) + struct.pack("<I", 0x40000000 + 1) + bytes([15, 3]) + bytes([1, 0, 0])
    coords = [10, 86, 8, 82, 10, 86, 45, 82, 10, 86, 8, 45]
    rows = [45, 45, 20, 35, 70, 55, 20, 35, 70, 55]
    rec += b"".join(struct.pack("<I", v) for v in coords + rows)
    rec += b"".join(struct.pack("<I", v & 0xffff) for v in [100, 20, 40, 0, 10] * 4 + [0, 10, 0, 86])
    rec += bytes([230, 40]) + struct.pack("<ii", (1 << 20) // 76, (1 << 20) // 230)
    rec += struct.pack("<H", 90) + bytes(rnd.randrange(150, 230) for _ in range(180))
    write(c, "plausible", rec + spread(True))

    s = "fuzz_script"
    # mode, cancel, images (count, then each: kind, w, h, ...), calls
    def img(kind, w, h):
        return bytes([kind, w, h]) + bytes([1, 40, 0, 0, 255, 255, 220, 0]) + bytes([0])
    call_ok = bytes([1, 3, 11, 1, 0, 7, 0, 11, 1, 1, 4, 13, 11, 1, 2, 4, 13])  # {IM, img}, {ON, "1"}, {OR, "1"}
    write(s, "plain", bytes([0, 255, 1]) + img(0, 60, 60) + call_ok)
    write(s, "cancel_20", bytes([0, 1, 1]) + img(0, 60, 60) + call_ok)
    write(s, "error_callback", bytes([1, 255, 1]) + img(0, 60, 60) + call_ok)
    write(s, "delete_at_20", bytes([2, 1, 1]) + img(0, 60, 60) + call_ok)
    write(s, "reenter", bytes([4, 2, 2]) + img(0, 60, 60) + img(8, 40, 40) + call_ok)
    write(s, "methods", bytes([0, 255, 2]) + img(3, 60, 60) + img(4, 3, 3) + bytes([0, 12, 3, 0, 2, 0, 2, 4, 0, 7, 2, 0, 1, 4]))
    # A userdata of a reference's size given the image metatable (value 73, size
    # 8: an io file handle in a real script) to DaduVara, a method and __gc;
    # one too small (size 4) collected by a CallBack during a run (mode 3, and
    # 129: the same without the tag).
    forged, small = bytes([73, 8]), bytes([73, 4])
    write(s, "forged_reference", bytes([0, 255, 0]) + bytes([1, 1, 11, 1, 0]) + forged +
          bytes([0, 128, 1]) + forged + bytes([0, 133, 1]) + forged)
    for mode, name in ((3, "forged_collected_in_a_run"), (129, "forged_collected_untagged")):
        write(s, name, bytes([mode, 255, 1]) + img(0, 60, 60) + bytes([0, 133, 1]) + small + call_ok)
    for i in range(6):
        write(s, "random_%d" % i, bytes(rnd.randrange(256) for _ in range(64 + 64 * i)))


if __name__ == "__main__":
    main()
