#!/usr/bin/env python3
"""Draws the program's icon, a shield in the accent colour on the page background, from one outline:
velmo-vpn.svg (the Linux desktop icon) and ../windows/velmo-vpn.ico (the Windows executable's icon,
PNG images of the usual sizes). Run it again after changing the outline; both files are committed.

    host/packaging/make_icon.py
"""
import math
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent
BOX = 256
BACKGROUND = (0x0B, 0x0D, 0x12)
ACCENT = (0x5B, 0x8C, 0xFF)
CORNER = 56
# The shield: straight shoulders, straight upper sides, then curves that meet in the bottom point.
SHIELD = [("M", (128, 38)), ("L", (198, 64)), ("L", (198, 122)), ("Q", (198, 190), (128, 222)),
          ("Q", (58, 190), (58, 122)), ("L", (58, 64))]
SIZES = [16, 24, 32, 48, 64, 128, 256]


def svg():
    path = []
    for command, *points in SHIELD:
        path.append(command + " ".join(f"{x} {y}" for x, y in points))
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{BOX}" height="{BOX}" viewBox="0 0 {BOX} {BOX}">\n'
            f'  <rect width="{BOX}" height="{BOX}" rx="{CORNER}" fill="#{"%02X%02X%02X" % BACKGROUND}"/>\n'
            f'  <path d="{" ".join(path)} Z" fill="#{"%02X%02X%02X" % ACCENT}"/>\n'
            '</svg>\n')


def shield_outline():
    points = []
    for command, *targets in SHIELD:
        if command in ("M", "L"):
            points.append(targets[0])
        else:
            (cx, cy), (ex, ey) = targets
            sx, sy = points[-1]
            for step in range(1, 33):
                t = step / 32
                points.append(((1 - t) ** 2 * sx + 2 * (1 - t) * t * cx + t * t * ex,
                               (1 - t) ** 2 * sy + 2 * (1 - t) * t * cy + t * t * ey))
    return points


def rounded_square():
    points = []
    for cx, cy, start in ((BOX - CORNER, CORNER, -90), (BOX - CORNER, BOX - CORNER, 0),
                          (CORNER, BOX - CORNER, 90), (CORNER, CORNER, 180)):
        for step in range(17):
            angle = math.radians(start + step * 90 / 16)
            points.append((cx + CORNER * math.cos(angle), cy + CORNER * math.sin(angle)))
    return points


def coverage(outline, size, samples=4):
    """Fraction of each pixel inside the outline (even-odd, `samples` x `samples` per pixel)."""
    scale = size / BOX
    polygon = [(x * scale, y * scale) for x, y in outline]
    edges = list(zip(polygon, polygon[1:] + polygon[:1]))
    cover = [[0.0] * size for _ in range(size)]
    step = 1 / samples
    for row in range(size * samples):
        y = (row + 0.5) * step
        crossings = sorted(x0 + (y - y0) * (x1 - x0) / (y1 - y0)
                           for (x0, y0), (x1, y1) in edges if (y0 <= y < y1) or (y1 <= y < y0))
        for left, right in zip(crossings[::2], crossings[1::2]):
            for column in range(max(0, int(left * samples)), min(size * samples, int(right * samples + 1))):
                x = (column + 0.5) * step
                if left <= x < right:
                    cover[int(y)][int(x)] += 1 / (samples * samples)
    return cover


def png(size):
    back, mark = coverage(rounded_square(), size), coverage(shield_outline(), size)
    rows = b""
    for y in range(size):
        rows += b"\0"
        for x in range(size):
            a, m = min(back[y][x], 1.0), min(mark[y][x], 1.0)
            colour = [round(b * (1 - m) + c * m) for b, c in zip(BACKGROUND, ACCENT)]
            rows += bytes(colour + [round(255 * max(a, m))])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico():
    images = [png(size) for size in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, image in zip(SIZES, images):
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return header + entries + b"".join(images)


(HERE / "velmo-vpn.svg").write_text(svg())
(HERE.parent / "windows" / "velmo-vpn.ico").write_bytes(ico())
