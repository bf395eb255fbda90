#!/usr/bin/env python3
"""Draws the installer's icon: 32 x 34 pixels, 32 bits per pixel, one image.

A blue tile with an amplifier triangle split by an orange isolation barrier.
Writes an .ico file; run it again after changing the picture:
    python3 res/make_icon.py res/Setup.ico
"""
import struct
import sys

W, H, SS = 32, 34, 4  # size, and supersampling for smooth edges


def inside_tile(x, y):
    r = 6.0  # corner radius
    cx = min(max(x, 1 + r), W - 1 - r)
    cy = min(max(y, 1 + r), H - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 1 <= x <= W - 1 and 1 <= y <= H - 1


def inside_triangle(x, y):
    # pointing right: left edge at x=7, tip at x=26, centred on y=17
    if x < 7 or x > 26:
        return False
    half = 10.0 * (26 - x) / 19.0
    return abs(y - 17) <= half


def sample(x, y):
    """Colour (r, g, b, a) at a point of the picture."""
    if not inside_tile(x, y):
        return (0, 0, 0, 0)
    t = y / H
    bg = (int(20 + 20 * t), int(70 + 50 * t), int(150 + 60 * t), 255)
    if 15 <= x <= 18 and 5 <= y <= 29:
        if 16 <= x <= 17:
            return bg  # the gap of the barrier
        return (245, 150, 30, 255)
    if inside_triangle(x, y):
        return (250, 250, 250, 255)
    return bg


def render():
    pixels = []
    for py in range(H):
        row = []
        for px in range(W):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = SS * SS
            a = acc[3] / n
            if acc[3]:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row.append((rgb[0], rgb[1], rgb[2], round(a)))
        pixels.append(row)
    return pixels


def ico(pixels):
    xor = bytearray()
    for row in reversed(pixels):  # bottom-up
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask_stride = ((W + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, W, H * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", W, H, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    data = ico(render())
    with open(sys.argv[1], "wb") as f:
        f.write(data)
    print(f"{sys.argv[1]}: {W} x {H}, 32 bpp, image {len(data) - 22} bytes")
