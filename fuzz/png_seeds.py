#!/usr/bin/python3
"""Writes the seed pictures of png_location_fuzzer (fuzz/seeds/png_location_fuzzer/): small PNG
pictures with and without a location chunk, and a few damaged ones."""
import os
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))
seeds = os.path.join(here, "seeds")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def text(key, value):
    return chunk(b"tEXt", key + b"\0" + value)


signature = b"\x89PNG\r\n\x1a\n"
header = chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
pixels = chunk(b"IDAT", zlib.compress(b"\0\0\0\0"))
end = chunk(b"IEND", b"")
ordinary = open(os.path.join(seeds, "location_fuzzer", "ordinary"), "rb").read()
deep = open(os.path.join(seeds, "location_fuzzer", "deep"), "rb").read()
key = b"Fravelo location"
pictures = {
    "with-location": signature + header + text(key, ordinary) + pixels + end,
    "deep-location": signature + header + text(b"Comment", b"hello") + text(key, deep) + pixels +
    end,
    "compressed-text": signature + header + chunk(b"zTXt", key + b"\0\0" + zlib.compress(ordinary))
    + pixels + end,
    "no-location": signature + header + pixels + end,
    "text-after-pixels": signature + header + pixels + text(key, ordinary) + end,
    "bad-crc": signature + header[:-1] + b"\0" + pixels + end,
    "claims-2GiB": signature + header + b"\x7f\xff\xff\x00tEXtFravelo",
}
os.makedirs(os.path.join(seeds, "png_location_fuzzer"), exist_ok=True)
for name, data in pictures.items():
    with open(os.path.join(seeds, "png_location_fuzzer", name), "wb") as file:
        file.write(data)
