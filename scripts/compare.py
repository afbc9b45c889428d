#!/usr/bin/python3
"""End-to-end comparison of vuro-slic with OpenCV's and scikit-image's SLIC.

Runs the three segmenters on the same images in one run, with one thread and with every
thread, and prints the time per image, vuro-slic's speed-up over each peer, the superpixels
produced and, where human ground truth exists, the quality of the segmentation.

Image sets:
  sample  the sample photograph scaled to 640x480 with bilinear interpolation, segmented
          --repeat times (the median is kept);
  bsds    the BSDS500 images of --bsds, each segmented once, scored against every annotation
          of gt/<id>_<k>.png.

Timing: each method's own segmentation time. For vuro-slic that is the ms.total that it
reports per image with --json, all images of a set in one process so the library is loaded
once; for the peers only the segmentation call is timed. OpenCV's SLIC is handed the 8-bit
Lab image it is meant to work on, converted before its timer starts; scikit-image converts
inside its call. Every method segments the set's first image once before the timed runs, and
that run is not counted, so no method pays for its start-up inside the figures.

Quality, per annotation, averaged over the annotations of an image and then over images:
  recall       boundary recall: the fraction of ground-truth boundary pixels with a
               superpixel boundary pixel in their 5x5 neighbourhood (a boundary pixel is one
               whose right or lower neighbour carries another label);
  underseg     undersegmentation error (Neubert and Protzel): the sum over ground-truth
               segments G and superpixels S overlapping them of min(|S & G|, |S - G|),
               divided by the number of pixels;
  asa          achievable segmentation accuracy: each superpixel given to the ground-truth
               segment it overlaps most, the fraction of pixels then correctly covered;
  compactness  area-weighted mean over superpixels of 4 pi A / P^2, the perimeter P counted
               in pixel edges with the image border included (no annotation involved).
"""
import argparse
import glob
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
import skimage.segmentation

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED_DATA = os.path.normpath(os.path.join(ROOT, "..", "shared", "data"))
METHODS = ("vuro-slic", "OpenCV SLIC", "scikit-image")
QUALITY = ("recall", "underseg", "asa", "compactness")


# ---------------------------------------------------------------------------------------
# Quality measures, each a handful of whole-array operations.

def boundaries(labels):
    edge = np.zeros(labels.shape, dtype=bool)
    edge[:, :-1] |= labels[:, :-1] != labels[:, 1:]
    edge[:-1, :] |= labels[:-1, :] != labels[1:, :]
    return edge


def dilate(mask, radius):
    """Box dilation of side 2 radius + 1, separable: rows first, then columns."""
    h, w = mask.shape
    side = 2 * radius + 1
    padded = np.pad(mask, radius)
    rows = np.zeros((h + 2 * radius, w), dtype=bool)
    for d in range(side):
        rows |= padded[:, d:d + w]
    out = np.zeros((h, w), dtype=bool)
    for d in range(side):
        out |= rows[d:d + h, :]
    return out


def boundary_recall(sp_boundary_dilated, gt):
    gt_boundary = boundaries(gt)
    total = gt_boundary.sum()
    if total == 0:
        return math.nan
    return float((gt_boundary & sp_boundary_dilated).sum() / total)


def dense(labels):
    """Labels renumbered 0..n-1, flattened, and n."""
    _, inverse = np.unique(labels.ravel(), return_inverse=True)
    return inverse, int(inverse.max()) + 1


def overlap(sp_dense, gt):
    """Overlap counts |S & G| as a matrix, ground-truth segments by superpixels."""
    s, ns = sp_dense
    g, ng = dense(gt)
    return np.bincount(g * ns + s, minlength=ng * ns).reshape(ng, ns)


def undersegmentation_error(counts):
    sizes = counts.sum(axis=0)
    return float(np.minimum(counts, sizes[None, :] - counts).sum() / counts.sum())


def achievable_accuracy(counts):
    return float(counts.max(axis=0).sum() / counts.sum())


def compactness(labels):
    flat, n = dense(labels)
    lab = flat.reshape(labels.shape)
    area = np.bincount(flat, minlength=n).astype(np.float64)
    perimeter = np.zeros(n)
    for a, b in ((lab[:, :-1], lab[:, 1:]), (lab[:-1, :], lab[1:, :])):
        cut = a != b
        perimeter += np.bincount(a[cut], minlength=n) + np.bincount(b[cut], minlength=n)
    for side in (lab[0, :], lab[-1, :], lab[:, 0], lab[:, -1]):
        perimeter += np.bincount(side, minlength=n)
    shape = 4 * math.pi * area / perimeter ** 2
    return float((area * shape).sum() / area.sum())


def quality(labels, truths):
    dilated = boundaries(labels)
    dilated = dilate(dilated, 2)
    sp = dense(labels)
    per = {"recall": [], "underseg": [], "asa": []}
    for gt in truths:
        if gt.shape != labels.shape:
            raise ValueError(f"ground truth {gt.shape} and labels {labels.shape} differ in size")
        counts = overlap(sp, gt)
        per["recall"].append(boundary_recall(dilated, gt))
        per["underseg"].append(undersegmentation_error(counts))
        per["asa"].append(achievable_accuracy(counts))
    result = {k: float(np.nanmean(v)) for k, v in per.items()}
    result["compactness"] = compactness(labels)
    return result


# ---------------------------------------------------------------------------------------
# The three segmenters. Each returns (milliseconds, labels).

def region_size(shape, k):
    """OpenCV's SLIC takes the grid step, not the count: the step that gives k cells."""
    return max(1, round(math.sqrt(shape[0] * shape[1] / k)))


def run_opencv(bgr, args):
    lab = cv2.cvtColor(bgr, cv2.COLOR_BGR2Lab)
    size = region_size(bgr.shape, args.k)
    t0 = time.perf_counter()
    slic = cv2.ximgproc.createSuperpixelSLIC(lab, algorithm=cv2.ximgproc.SLIC,
                                             region_size=size, ruler=float(args.m))
    slic.iterate(args.iterations)
    slic.enforceLabelConnectivity()
    labels = slic.getLabels()
    ms = (time.perf_counter() - t0) * 1e3
    return ms, labels


def run_skimage(bgr, args):
    rgb = np.ascontiguousarray(bgr[:, :, ::-1])
    t0 = time.perf_counter()
    labels = skimage.segmentation.slic(rgb, n_segments=args.k, compactness=float(args.m),
                                       max_num_iter=args.iterations, start_label=0,
                                       channel_axis=-1)
    ms = (time.perf_counter() - t0) * 1e3
    return ms, labels


def vuro_records(text):
    """The JSON objects that vuro-slic prints, one per image."""
    records = []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("{"):
            records.append(json.loads(line))
    return records


def vuro_total_ms(record):
    if "ms.total" in record:
        return float(record["ms.total"])
    return float(record["ms"]["total"])


def run_vuro(paths, threads, args, outdir):
    """Segments the first path once untimed, then every path, in one process."""
    command = [args.vuro_slic, "-k", str(args.k), "-m", str(args.m), "-n", str(args.iterations),
               "-j", str(threads), "--json", "-o", outdir, paths[0], *paths]
    env = dict(os.environ, LUMO_NUM_WORKERS=str(threads))
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}):\n{done.stderr}")
    records = vuro_records(done.stdout)
    if len(records) != len(paths) + 1:
        raise RuntimeError(f"vuro-slic printed {len(records)} records for {len(paths) + 1} images")
    results = []
    for path, record in zip(paths, records[1:]):
        if "error" in record:
            raise RuntimeError(f"vuro-slic failed on {path}: {record['error']}")
        name = os.path.splitext(os.path.basename(path))[0]
        labels_path = record.get("outputs", {}).get("labels",
                                                    os.path.join(outdir, f"{name}_labels.png"))
        labels = cv2.imread(labels_path, cv2.IMREAD_UNCHANGED)
        if labels is None:
            raise RuntimeError(f"vuro-slic wrote no label map for {path}")
        if labels.ndim == 3:
            # Past 65536 superpixels the map is 16-bit colour: label = red * 65536 + green.
            labels = labels[:, :, 2].astype(np.int64) * 65536 + labels[:, :, 1]
        results.append((vuro_total_ms(record), labels.astype(np.int32), record))
    return results


# ---------------------------------------------------------------------------------------
# Image sets and runs.

def load_bgr(path):
    image = cv2.imread(path, cv2.IMREAD_COLOR)
    if image is None:
        raise RuntimeError(f"cannot read {path}")
    return image


def sample_set(args, workdir):
    source = load_bgr(args.sample)
    scaled = cv2.resize(source, (640, 480), interpolation=cv2.INTER_LINEAR)
    path = os.path.join(workdir, "sample_640x480.png")
    cv2.imwrite(path, scaled)
    return {"name": f"{os.path.basename(args.sample)} scaled to 640x480",
            "key": "sample", "paths": [path] * args.repeat, "truths": None}


def bsds_set(args):
    paths = sorted(glob.glob(os.path.join(args.bsds, "images", "*.png")))
    if not paths:
        raise RuntimeError(f"no images in {args.bsds}/images")
    truths = {}
    for path in paths:
        ident = os.path.splitext(os.path.basename(path))[0]
        files = sorted(glob.glob(os.path.join(args.bsds, "gt", f"{ident}_*.png")))
        truths[path] = [cv2.imread(f, cv2.IMREAD_UNCHANGED).astype(np.int32) for f in files]
        if not truths[path]:
            raise RuntimeError(f"no ground truth for {path}")
    return {"name": f"BSDS500 train ({len(paths)} images)", "key": "bsds", "paths": paths,
            "truths": truths}


def summarise(runs, truths, paths):
    """Per method: mean and median ms per image, mean superpixels, mean quality."""
    out = {"ms": [r[0] for r in runs], "superpixels": [int(np.unique(r[1]).size) for r in runs]}
    out["ms_mean"] = statistics.fmean(out["ms"])
    out["ms_median"] = statistics.median(out["ms"])
    out["superpixels_mean"] = statistics.fmean(out["superpixels"])
    if truths is not None:
        scores = [quality(r[1], truths[p]) for r, p in zip(runs, paths)]
        for key in QUALITY:
            out[key] = statistics.fmean(s[key] for s in scores)
    return out


def run_peer(fn, images, args):
    fn(images[0], args)  # start-up run, not counted
    return [fn(image, args) for image in images]


def run_set(image_set, threads_list, args, workdir):
    paths = image_set["paths"]
    images = [load_bgr(p) for p in paths]
    results = {}
    for threads in threads_list:
        outdir = os.path.join(workdir, f"{image_set['key']}_{threads}")
        os.makedirs(outdir, exist_ok=True)
        vuro_runs = run_vuro(paths, threads, args, outdir)
        vuro = [(ms, labels) for ms, labels, _ in vuro_runs]
        cv2.setNumThreads(threads)
        opencv = run_peer(run_opencv, images, args)
        per_method = {"vuro-slic": summarise(vuro, image_set["truths"], paths),
                      "OpenCV SLIC": summarise(opencv, image_set["truths"], paths)}
        # Where vuro-slic's time goes: the mean of each phase it reports.
        phases = [record.get("ms", {}) for _, _, record in vuro_runs]
        per_method["vuro-slic"]["phases_ms"] = {
            key: statistics.fmean(float(p[key]) for p in phases)
            for key in phases[0] if key != "total" and all(key in p for p in phases)}
        if threads == threads_list[0]:
            # scikit-image's SLIC runs on one thread whatever the setting: measured once.
            skimage_runs = run_peer(run_skimage, images, args)
            skimage_summary = summarise(skimage_runs, image_set["truths"], paths)
        per_method["scikit-image"] = skimage_summary
        results[threads] = per_method
    return results


# ---------------------------------------------------------------------------------------
# Output.

def print_set(image_set, results, args, time_key):
    shapes = sorted({f"{load_bgr(p).shape[1]}x{load_bgr(p).shape[0]}" for p in set(image_set["paths"])})
    runs = len(image_set["paths"])
    print(f"\n{image_set['name']}: {', '.join(shapes)}; K = {args.k}, m = {args.m}, "
          f"{args.iterations} iterations; {runs} segmentations per method and thread count")
    which = "median" if time_key == "ms_median" else "mean"
    header = (f"{'threads':>7}  {'method':<13} {'ms/image':>9} {'vuro x faster':>13} "
              f"{'superpixels':>11}")
    if image_set["truths"] is not None:
        header += "".join(f"{q:>12}" for q in QUALITY)
    print(f"time per image: {which} over the set")
    print(header)
    for threads, per_method in results.items():
        vuro_ms = per_method["vuro-slic"][time_key]
        for method in METHODS:
            m = per_method[method]
            note = " (1 thread)" if method == "scikit-image" and threads != 1 else ""
            speedup = "-" if method == "vuro-slic" else f"{m[time_key] / vuro_ms:.1f}x"
            line = (f"{threads:>7}  {method:<13} {m[time_key]:>9.2f} {speedup:>13} "
                    f"{m['superpixels_mean']:>11.1f}")
            if image_set["truths"] is not None:
                line += "".join(f"{m[q]:>12.4f}" for q in QUALITY)
            print(line + note)
    for threads, per_method in results.items():
        phases = per_method["vuro-slic"].get("phases_ms")
        if phases:
            text = ", ".join(f"{k} {v:.2f}" for k, v in phases.items())
            print(f"vuro-slic with {threads} thread{'s' if threads > 1 else ''}, "
                  f"mean ms per image: {text}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vuro-slic", default=os.environ.get("VURO_SLIC"),
                        help="the vuro-slic program (default: $VURO_SLIC, else the build trees)")
    parser.add_argument("-k", type=int, default=400, help="superpixels asked for (400)")
    parser.add_argument("-m", type=int, default=10, help="compactness (10)")
    parser.add_argument("--iterations", type=int, default=10, help="SLIC iterations (10)")
    parser.add_argument("--threads", type=int, default=os.cpu_count(),
                        help="the all-threads count (every processor)")
    parser.add_argument("--sample", default=None, help="photograph scaled to 640x480")
    parser.add_argument("--bsds", default=os.path.join(SHARED_DATA, "bsds500-train25"),
                        help="BSDS500 folder with images/ and gt/")
    parser.add_argument("--repeat", type=int, default=7,
                        help="segmentations of the 640x480 sample per method (7)")
    parser.add_argument("--sets", default="sample,bsds", help="image sets to run (sample,bsds)")
    parser.add_argument("--json", metavar="FILE", help="also write every figure to FILE")
    args = parser.parse_args()

    if args.vuro_slic is None:
        for build in ("build-bench", "build", "build-app", "build-lead"):
            candidate = os.path.join(ROOT, build, "bin", "vuro-slic")
            if os.access(candidate, os.X_OK):
                args.vuro_slic = candidate
                break
        else:
            sys.exit("compare.py: no vuro-slic found; build it or pass --vuro-slic")
    if args.sample is None:
        local = os.path.join(ROOT, "samples", "astronaut.png")
        args.sample = local if os.path.exists(local) else os.path.join(SHARED_DATA, "samples",
                                                                       "astronaut.png")

    threads_list = [1] if args.threads <= 1 else [1, args.threads]
    print(f"vuro-slic: {args.vuro_slic}; OpenCV {cv2.__version__}; scikit-image "
          f"{skimage.__version__}; {os.cpu_count()} processors")
    report = {"k": args.k, "m": args.m, "iterations": args.iterations,
              "processors": os.cpu_count(), "opencv": cv2.__version__,
              "skimage": skimage.__version__, "sets": {}}
    with tempfile.TemporaryDirectory(prefix="vuro-compare-") as workdir:
        for key in args.sets.split(","):
            image_set = sample_set(args, workdir) if key == "sample" else bsds_set(args)
            results = run_set(image_set, threads_list, args, workdir)
            print_set(image_set, results, args, "ms_median" if key == "sample" else "ms_mean")
            report["sets"][key] = {"name": image_set["name"],
                                   "threads": {str(t): r for t, r in results.items()}}
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)


if __name__ == "__main__":
    main()
