#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/corpus/: valid calls of the three methods in the byte layout
that fuzz/remote_call.cpp decodes (described in fuzz/README.md). Each seed picks every choice
from its "valid" branch; what the seed leaves out (buffer contents) comes from the generator
that the decoder seeds from the input, so a seed stays a few dozen bytes.

Usage: fuzz/make_corpus.py [output folder]   (default: fuzz/corpus next to this file)
"""
import os
import sys

METHOD_STAT, METHOD_RGB, METHOD_DIST = 0, 1, 2
HEIGHT_EDGES = [0, 1, 2, 3, 79, 80, 81, 118, 119, 120, 121, 122, 123, 159, 160, 161,
                239, 240, 241, 299, 300, 301]
SEED_EDGES = [0, 1, 2, 298, 299, 300, 301, 302, 600, 1000]
EXACT = 0  # a shape choice below 208: count and length exactly what the call needs


def header(method, workers, placement=0):
    # method, scalars word as declared, placement, worker count, no refusal, no failing
    # allocation, the record exactly as long as the method's.
    return [method, 0, placement, workers - 1, 0, 0, 0]


def width(w):
    assert w < 24
    return [0, w]


def height(h):
    if h < 24:
        return [0, h]
    return [192, HEIGHT_EDGES.index(h)]


def stride(pad):
    return [0, pad]


def seeds(n):
    if n < 16:
        return [0, n]
    return [160, SEED_EDGES.index(n)]


def stat(w, h, pad, n, workers=2, placement=0):
    # labels all within the seeds, five exact shapes
    return (header(METHOD_STAT, workers, placement) + width(w) + height(h) + stride(pad)
            + seeds(n) + [0] + [EXACT] * 5)


def rgb(w, h, pad, workers=2, placement=0):
    # the image, then each unused in plane's count (here 3) and shape, then the out planes
    return (header(METHOD_RGB, workers, placement) + width(w) + height(h) + stride(pad)
            + [EXACT] + [3, EXACT] * 3 + [EXACT] * 3)


def dist(w, h, n, start, stop, offset, shift, invwt, placement=0):
    assert 1 <= w <= 32 and 1 <= h <= 32 and n < 24 and offset < 12
    out = header(METHOD_DIST, 1, placement)
    out += [0, w - 1, 0, h - 1, n]
    out += [0, start, stop - start]                 # range start .. stop
    out += [0, offset]                              # window half side
    out += [0]                                      # block width 2*offset+2, size its square
    out += [shift + 4]                              # shiftFactor -4 .. 4
    out += [invwt & 0xFF, invwt >> 8]
    out += [EXACT] * 10
    for i in range(n):                              # x, y inside the image, then L, a, b
        out += [0, (i * 37 + 11) % 256, 0, (i * 91 + 5) % 256]
        out += [0, 128 + (i * 13) % 100, 0, (i * 29) % 256, 0, 255 - (i * 41) % 256]
    return out


SEEDS = {
    "stat-small-even": stat(8, 6, 0, 5),
    "stat-small-odd-stride": stat(7, 9, 2, 3, placement=1),
    "stat-banded-121-rows-300-seeds": stat(7, 121, 1, 300, workers=3),
    "stat-banded-160-rows": stat(10, 160, 0, 12),
    "stat-banded-301-rows-merge-jobs": stat(6, 301, 3, 301, workers=4),
    "rgb-small-even": rgb(8, 6, 0),
    "rgb-odd-width-stride": rgb(7, 161, 2, workers=3),
    "rgb-blocks-of-80-rows": rgb(4, 240, 0, workers=3, placement=1),
    "rgb-fewer-rows-than-workers": rgb(6, 3, 1, workers=4),
    "rgb-empty-width": rgb(0, 5, 0),
    "dist-twelve-seeds": dist(24, 20, 12, 0, 12, 5, 0, 4096),
    "dist-partial-range": dist(32, 32, 20, 7, 19, 6, 2, 30000, placement=1),
    "dist-negative-shift": dist(16, 9, 5, 0, 5, 3, -3, 65535),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                                 "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes(data))


if __name__ == "__main__":
    main()
