#!/usr/bin/python3
"""Times vuro.slic against scikit-image's slic on one picture and prints Markdown tables.

    /usr/bin/python3 scripts/python-bench.py [--build DIR] [--repeats N] [IMAGE]

vuro is imported from DIR/python (default: build/python, the release build's package) when
that exists, otherwise from wherever it is installed. Each figure is the median wall time of
N calls after one warm-up call, with the same uint8 RGB array as input. IMAGE defaults to
samples/astronaut.png.
"""

import argparse
import os
import pathlib
import platform
import statistics
import sys
import time

# Set on some machines to work around old OpenBLAS builds; they slow a current numpy, which
# scikit-image's colour conversion uses, so they are dropped for this process alone.
OPENBLAS_VARIABLES = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")
if any(v in os.environ for v in OPENBLAS_VARIABLES):
    env = {k: v for k, v in os.environ.items() if k not in OPENBLAS_VARIABLES}
    os.execve(sys.executable, [sys.executable, *sys.argv], env)

ROOT = pathlib.Path(__file__).resolve().parents[1]
SEGMENTS = (100, 400, 1600)


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image", nargs="?", type=pathlib.Path)
    parser.add_argument("--build", default="build", help="build folder holding python/vuro")
    parser.add_argument("--repeats", type=int, default=7)
    return parser.parse_args()


def default_image():
    for path in (ROOT / "samples" / "astronaut.png",
                 ROOT.parent / "shared" / "data" / "samples" / "astronaut.png"):
        if path.exists():
            return path
    sys.exit("no image given and samples/astronaut.png is missing")


def median_ms(call, repeats):
    result = call()  # warm-up: loads tables, starts threads, faults pages in
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        times.append(1000 * (time.perf_counter() - start))
    return statistics.median(times), result


def cpu_name():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def main():
    args = arguments()
    package = ROOT / args.build / "python"
    if (package / "vuro").is_dir():
        sys.path.insert(0, str(package))
    import numpy as np
    from PIL import Image

    import vuro
    try:
        import skimage
        from skimage.color import rgb2lab as sk_rgb2lab
        from skimage.segmentation import slic as sk_slic
    except ImportError:
        sys.exit("scikit-image is not installed (Debian: python3-skimage)")

    path = args.image or default_image()
    image = np.asarray(Image.open(path).convert("RGB"))
    h, w = image.shape[:2]
    n = args.repeats
    print(f"{path.name}, {w}x{h}; {cpu_name()}, {os.cpu_count()} hardware threads; "
          f"vuro {vuro.__version__} from {pathlib.Path(vuro.__file__).parent}, "
          f"scikit-image {skimage.__version__}, numpy {np.__version__}; "
          f"median of {n} runs after one warm-up\n")

    print("| n_segments | vuro, all cores (ms) | vuro, 1 worker (ms) | scikit-image (ms) "
          "| scikit-image / vuro all cores | scikit-image / vuro 1 worker "
          "| superpixels vuro / scikit-image |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for k in SEGMENTS:
        common = dict(n_segments=k, compactness=10.0, max_num_iter=10, min_size_factor=0.5)
        t_all, labels = median_ms(lambda: vuro.slic(image, **common), n)
        t_one, _ = median_ms(lambda: vuro.slic(image, workers=1, **common), n)
        t_sk, sk_labels = median_ms(lambda: sk_slic(image, start_label=0, **common), n)
        print(f"| {k} | {t_all:.1f} | {t_one:.1f} | {t_sk:.1f} | {t_sk / t_all:.1f}x "
              f"| {t_sk / t_one:.1f}x | {labels.max() + 1} / {sk_labels.max() + 1} |")

    print("\n| colour conversion | ms |")
    print("|---|---:|")
    for name, call in (("vuro.rgb2lab (fixed point, library's worker pool)", vuro.rgb2lab),
                       ("vuro.rgb2lab_reference (float, one thread)", vuro.rgb2lab_reference),
                       ("skimage.color.rgb2lab (float64)", sk_rgb2lab)):
        t, _ = median_ms(lambda: call(image), n)
        print(f"| {name} | {t:.2f} |")


if __name__ == "__main__":
    main()
