#!/usr/bin/python3
"""SLIC-zero in vuro against OpenCV's SLICO on the BSDS500 training sample: at each K, the
superpixels made, boundary recall (2-pixel tolerance), undersegmentation error and
compactness (compare.py's measures), vuro's SLIC beside them for reference.

    scripts/slico-table.py [--bsds DIR] [--k 200,400,800]

Runs on Debian's Python with python3-opencv and the package built in build/python (or an
installed vuro).
"""
import argparse
import os
import sys

import cv2
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "build", "python"))
import compare  # noqa: E402  (its quality measures and BSDS loading)
import vuro  # noqa: E402


def opencv_slico(bgr, k):
    lab = cv2.cvtColor(bgr, cv2.COLOR_BGR2Lab)
    slic = cv2.ximgproc.createSuperpixelSLIC(lab, algorithm=cv2.ximgproc.SLICO,
                                             region_size=compare.region_size(bgr.shape, k))
    slic.iterate(10)
    slic.enforceLabelConnectivity()
    return slic.getLabels()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bsds", default=os.path.join(compare.SHARED_DATA, "bsds500-train25"))
    parser.add_argument("--k", default="200,400,800")
    args = parser.parse_args()
    images = compare.bsds_set(args)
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
            for path in images["paths"]:
                bgr = compare.load_bgr(path)
                labels = np.ascontiguousarray(run(bgr, k))
                q = compare.quality(labels, images["truths"][path])
                rows.append((np.unique(labels).size, q["recall"], q["underseg"], q["compactness"]))
            n, recall, under, comp = np.mean(rows, axis=0)
            print(f"| {k} | {name} | {n:.0f} | {recall:.3f} | {under:.3f} | {comp:.3f} |")


if __name__ == "__main__":
    main()
