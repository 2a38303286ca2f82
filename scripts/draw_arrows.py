#!/usr/bin/env python3
"""Draws the three drop-down arrow images of the style sheet (12 x 8 px, RGBA).

A downward triangle with soft edges (4 x 4 supersampling), in a light grey for
the dark theme, a near-black for the light theme and the signal orange for the
arrow under the mouse. Run once; the images are committed in assets/.
"""
import struct
import sys
import zlib
from pathlib import Path

W, H, S = 12, 8, 4
COLOURS = {
    "arrow_down.png": (0xEB, 0xE8, 0xE1),
    "arrow_down_dark.png": (0x22, 0x21, 0x1F),
    "arrow_down_hot.png": (0xE8, 0x89, 0x2B),
}


def coverage(x: int, y: int) -> float:
    """Share of the pixel inside the triangle (1.5,1.5)-(10.5,1.5)-(6,7)."""
    inside = 0
    for sy in range(S):
        for sx in range(S):
            px, py = x + (sx + 0.5) / S, y + (sy + 0.5) / S
            if py < 1.5 or py > 7.0:
                continue
            half = 4.5 * (7.0 - py) / 5.5
            if abs(px - 6.0) <= half:
                inside += 1
    return inside / (S * S)


def png(rgb) -> bytes:
    rows = b""
    for y in range(H):
        rows += b"\x00" + b"".join(bytes(rgb) + bytes([round(255 * coverage(x, y))]) for x in range(W))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def main() -> None:
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "assets")
    for name, rgb in COLOURS.items():
        (folder / name).write_bytes(png(rgb))


if __name__ == "__main__":
    main()
