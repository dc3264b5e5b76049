#!/usr/bin/env python3
"""Writes RELAYMARK.BMP, the start-up splash: the program's head-on-a-handle picture and its name on a
blue field. Standard library only, so anyone can rerun it: python3 resources/make_splash.py"""
import os
import struct

WIDTH, HEIGHT = 460, 240
SS = 4  # subsamples per axis for smooth edges

# 5x7 glyphs for the few letters the splash needs.
FONT = {
    "R": ["1111.", "1...1", "1...1", "1111.", "1.1..", "1..1.", "1...1"],
    "P": ["1111.", "1...1", "1...1", "1111.", "1....", "1....", "1...."],
    "a": [".....", ".....", ".111.", "....1", ".1111", "1...1", ".1111"],
    "b": ["1....", "1....", "1111.", "1...1", "1...1", "1...1", "1111."],
    "c": [".....", ".....", ".111.", "1....", "1....", "1...1", ".111."],
    "d": ["....1", "....1", ".1111", "1...1", "1...1", "1...1", ".1111"],
    "e": [".....", ".....", ".111.", "1...1", "11111", "1....", ".111."],
    "i": ["..1..", ".....", ".11..", "..1..", "..1..", "..1..", ".111."],
    "k": ["1....", "1....", "1..1.", "1.1..", "11...", "1.1..", "1..1."],
    "l": [".11..", "..1..", "..1..", "..1..", "..1..", "..1..", ".111."],
    "m": [".....", ".....", "11.1.", "1.1.1", "1.1.1", "1.1.1", "1.1.1"],
    "n": [".....", ".....", "1111.", "1...1", "1...1", "1...1", "1...1"],
    "o": [".....", ".....", ".111.", "1...1", "1...1", "1...1", ".111."],
    "r": [".....", ".....", "1.11.", "11..1", "1....", "1....", "1...."],
    "s": [".....", ".....", ".1111", "1....", ".111.", "....1", "1111."],
    "t": [".1...", ".1...", "1111.", ".1...", ".1...", ".1..1", "..11."],
    "u": [".....", ".....", "1...1", "1...1", "1...1", "1..11", ".11.1"],
    "y": [".....", ".....", "1...1", "1...1", ".1111", "....1", ".111."],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[(0, 0, 0)] * width for _ in range(height)]

    def fill(self, colour_at):
        for y in range(self.height):
            for x in range(self.width):
                self.pixels[y][x] = colour_at(x, y)

    def shape(self, inside, colour_at, box):
        """Paints colour_at where inside(x, y) holds, with coverage from subsamples; box limits the work."""
        x0, y0, x1, y1 = (max(0, int(box[0])), max(0, int(box[1])), min(self.width, int(box[2]) + 1),
                          min(self.height, int(box[3]) + 1))
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = sum(inside(x + (i + 0.5) / SS, y + (j + 0.5) / SS) for i in range(SS) for j in range(SS))
                if hits:
                    self.pixels[y][x] = mix(self.pixels[y][x], colour_at(x, y), hits / (SS * SS))

    def text(self, text, left, top, scale, colour):
        x = left
        for ch in text:
            glyph = FONT[ch]
            for row, line in enumerate(glyph):
                for col, bit in enumerate(line):
                    if bit == "1":
                        bx, by = x + col * scale, top + row * scale
                        self.shape(lambda px, py, bx=bx, by=by: bx <= px < bx + scale and by <= py < by + scale,
                                   lambda px, py: colour, (bx, by, bx + scale, by + scale))
            x += 6 * scale

    def write_bmp(self, path):
        row_bytes = (self.width * 3 + 3) & ~3
        data = bytearray()
        for y in range(self.height - 1, -1, -1):  # bottom-up
            row = bytearray()
            for r, g, b in self.pixels[y]:
                row += bytes((b, g, r))
            row += b"\0" * (row_bytes - len(row))
            data += row
        header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
        info = struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        with open(path, "wb") as out:
            out.write(header + info + data)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    cx, cy = ax + t * dx, ay + t * dy
    return ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5


def main():
    canvas = Canvas(WIDTH, HEIGHT)
    top, bottom = (0x1c, 0x3f, 0x8c), (0x06, 0x12, 0x36)
    canvas.fill(lambda x, y: mix(top, bottom, y / (HEIGHT - 1)))

    # The picture, as the icons have it: the handle first, then the head with its green light.
    ax, ay, bx, by = 120, 108, 42, 196
    canvas.shape(lambda x, y: segment_distance(x, y, ax, ay, bx, by) <= 12,
                 lambda x, y: (0x8a, 0x8a, 0x8a), (30, 96, 132, 208))
    canvas.shape(lambda x, y: segment_distance(x, y, ax - 6, ay + 2, bx - 3, by - 4) <= 4,
                 lambda x, y: (0xc4, 0xc4, 0xc4), (30, 96, 132, 208))
    hx, hy, hr = 132, 86, 62
    light_x, light_y = hx - 40, hy - 40

    def head_colour(x, y):
        d = ((x - light_x) ** 2 + (y - light_y) ** 2) ** 0.5 / (hr * 1.8)
        if d < 0.5:
            return mix((0xa8, 0xd0, 0xff), (0x2a, 0x6f, 0xd6), d / 0.5)
        return mix((0x2a, 0x6f, 0xd6), (0x0c, 0x2f, 0x7a), min(1.0, (d - 0.5) / 0.5))

    canvas.shape(lambda x, y: (x - hx) ** 2 + (y - hy) ** 2 <= (hr + 2) ** 2,
                 lambda x, y: (0x04, 0x10, 0x30), (hx - hr - 3, hy - hr - 3, hx + hr + 3, hy + hr + 3))
    canvas.shape(lambda x, y: (x - hx) ** 2 + (y - hy) ** 2 <= hr ** 2, head_colour,
                 (hx - hr, hy - hr, hx + hr, hy + hr))
    gx, gy = hx - 32, hy + 32
    canvas.shape(lambda x, y: (x - gx) ** 2 + (y - gy) ** 2 <= 15 ** 2,
                 lambda x, y: (0x0a, 0x40, 0x0a), (gx - 16, gy - 16, gx + 16, gy + 16))
    canvas.shape(lambda x, y: (x - gx) ** 2 + (y - gy) ** 2 <= 12 ** 2,
                 lambda x, y: mix((0x9c, 0xff, 0x9c), (0x20, 0xc0, 0x20), min(1.0, ((x - gx + 4) ** 2 + (y - gy + 4) ** 2) ** 0.5 / 14)),
                 (gx - 13, gy - 13, gx + 13, gy + 13))

    canvas.text("Relaymark", 213, 70, 4, (0x02, 0x08, 0x20))
    canvas.text("Relaymark", 210, 67, 4, (0xff, 0xff, 0xff))
    canvas.text("Public address", 212, 130, 2, (0xc8, 0xd8, 0xf0))
    canvas.text("monitor", 212, 150, 2, (0xc8, 0xd8, 0xf0))

    canvas.write_bmp(os.path.join(os.path.dirname(os.path.abspath(__file__)), "RELAYMARK.BMP"))


if __name__ == "__main__":
    main()
