#!/usr/bin/env python3
"""Draws the about page's icon (aboutprp.ico): a 32x32 32-bit icon, a blue
rounded square holding a camera frame whose shaky outlines (grey) settle into
one steady outline (white). Run it again after changing the drawing."""
import struct
import sys

SIZE = 32


def pixel(x, y):
    """BGRA of one pixel, top-down coordinates."""
    cx, cy, r = x - 15.5, y - 15.5, 13.0
    # rounded square with corner radius 5
    dx, dy = max(abs(cx) - (r - 5), 0), max(abs(cy) - (r - 5), 0)
    if dx * dx + dy * dy > 25:
        return (0, 0, 0, 0)
    def outline(ox, oy):
        left, top, right, bottom = 8 + ox, 10 + oy, 23 + ox, 21 + oy
        on_x = left <= x <= right and y in (top, bottom)
        on_y = top <= y <= bottom and x in (left, right)
        return on_x or on_y
    if outline(0, 0):
        return (255, 255, 255, 255)
    if outline(-2, -2) or outline(2, 1):
        return (200, 170, 150, 255)
    shade = int(150 + 60 * (y / SIZE))
    return (shade, 90, 20, 255)


def icon_bytes():
    rows = []
    for y in reversed(range(SIZE)):  # bottom-up rows
        rows.append(b"".join(bytes(pixel(x, y)) for x in range(SIZE)))
    xor = b"".join(rows)
    and_mask = b"\0" * (SIZE * SIZE // 8)  # transparency comes from alpha
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0,
                         len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + image


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "aboutprp.ico"
    with open(out, "wb") as f:
        f.write(icon_bytes())
