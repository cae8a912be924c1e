#!/usr/bin/env python3
"""Writes data/brennwerk.ico, the Windows programs' icon, from the menu
entry's data/brennwerk.svg: the sizes Windows asks for, each a PNG image
drawn by rsvg-convert (package librsvg2-bin), in one .ico file. Run it again
after changing the SVG and commit both files.
    scripts/make-icon.py [SVG] [ICO]
"""
import os
import struct
import subprocess
import sys
import tempfile

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)

here = os.path.dirname(os.path.abspath(__file__))
svg = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "brennwerk.svg")
ico = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "data", "brennwerk.ico")

images = []
with tempfile.TemporaryDirectory() as tmp:
    for size in SIZES:
        png = os.path.join(tmp, f"{size}.png")
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", png, svg], check=True)
        with open(png, "rb") as f:
            images.append((size, f.read()))

# ICONDIR, then one ICONDIRENTRY per image (a width or height of 0 means
# 256), then the images themselves.
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, data in images:
    dim = 0 if size >= 256 else size
    out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
for _, data in images:
    out += data
with open(ico, "wb") as f:
    f.write(out)
print(f"{ico}: {len(images)} sizes, {len(out)} bytes")
