#!/usr/bin/python3
"""SLIC-zero in vuro against OpenCV's SLICO on the BSDS500 training sample: at each K, the
superpixels made, boundary recall (2-pixel tolerance) and undersegmentation error
(compare.py's measures) and compactness (the area-weighted mean of 4 pi A / P^2, the perimeter
in pixel edges with the image's border), vuro's SLIC beside them for reference.

    scripts/slico-table.py [--bsds DIR] [--k 200,400,800]

Runs on Debian's Python with python3-opencv and the package built in build/python (or an
installed vuro).
"""
import argparse
import glob
import math
import os
import sys

import cv2
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "build", "python"))
import compare  # noqa: E402  (its quality measures and data folder)
import vuro  # noqa: E402


def opencv_slico(bgr, k):
    lab = cv2.cvtColor(bgr, cv2.COLOR_BGR2Lab)
    step = max(1, round(math.sqrt(bgr.shape[0] * bgr.shape[1] / k)))  # OpenCV takes the step
    slic = cv2.ximgproc.createSuperpixelSLIC(lab, algorithm=cv2.ximgproc.SLICO, region_size=step)
    slic.iterate(10)
    slic.enforceLabelConnectivity()
    return slic.getLabels()


def compactness(labels):
    _, dense = np.unique(labels, return_inverse=True)
    table = vuro.regions(dense.reshape(labels.shape).astype(np.int32))
    area, perimeter = table["area"].astype(float), table["perimeter"].astype(float)
    return float((area ** 2 * 4 * math.pi / perimeter ** 2).sum() / area.sum())


def bsds(folder):
    """(image path, its annotations) for every image of the set."""
    out = []
    for path in sorted(glob.glob(os.path.join(folder, "images", "*.png"))):
        ident = os.path.splitext(os.path.basename(path))[0]
        truths = [cv2.imread(f, cv2.IMREAD_UNCHANGED).astype(np.int32)
                  for f in sorted(glob.glob(os.path.join(folder, "gt", f"{ident}_*.png")))]
        out.append((path, truths))
    if not out:
        raise SystemExit(f"no images in {folder}/images")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bsds", default=os.path.join(compare.DATA, "bsds500-train25"))
    parser.add_argument("--k", default="200,400,800")
    args = parser.parse_args()
    images = bsds(args.bsds)
    methods = {
        "vuro SLIC-zero": lambda bgr, k: vuro.slic(bgr[:, :, ::-1], k, slic_zero=True,
                                                   max_size_factor=None, min_size_factor=0.25),
        "OpenCV SLICO": opencv_slico,
        "vuro SLIC (m = 10)": lambda bgr, k: vuro.slic(bgr[:, :, ::-1], k, max_size_factor=None,
                                                       min_size_factor=0.25),
    }
    print("| K | method | superpixels | boundary recall | undersegmentation | compactness |")
    print("|---:|---|---:|---:|---:|---:|")
    for k in (int(v) for v in args.k.split(",")):
        for name, run in methods.items():
            rows = []
            for path, truths in images:
                bgr = cv2.imread(path, cv2.IMREAD_COLOR)
                labels = np.ascontiguousarray(run(bgr, k))
                q = compare.quality(labels, truths)
                rows.append((q["count"], q["recall"], q["underseg"], compactness(labels)))
            n, recall, under, comp = np.mean(rows, axis=0)
            print(f"| {k} | {name} | {n:.0f} | {recall:.3f} | {under:.3f} | {comp:.3f} |")


if __name__ == "__main__":
    main()
