"""vuro.dask on a gigapixel image, against vuro.slic on one that fits in memory.

    PYTHONPATH=build/python /usr/bin/python3 bench/dask_slic.py [--side 32768] [--workers 5]

Makes a synthetic picture of side x side pixels (the sample photograph enlarged and mirrored
into a pattern, with noise), chunk by chunk on the cluster straight into a zarr array, so
that it never sits in one process; segments it with vuro.dask.slic (grid step --step, the
defaults otherwise) from zarr to labels in zarr; and prints wall time, Mpx/s, each worker's
peak resident memory against four times its share of the image plus an idle worker's memory,
and where the time went (per kind of task: time computing, and when the first started and the
last ended). Then compares Mpx/s with vuro.slic on a --fits x --fits picture (timed before
and after the gigapixel run, as the machine's load drifts), segmented both ways. Prints a
markdown table. Not a test: figures depend on the machine and its load.
"""

import argparse
import pathlib
import shutil
import tempfile
import threading
import time

import dask.array as da
import distributed
import numpy as np
from PIL import Image

import vuro
import vuro.dask

ROOT = pathlib.Path(__file__).resolve().parents[1]


def synthetic_block(block_info=None, photo=None, scale=8):
    """One chunk of the pattern: pixel (y, x) is the photograph's pixel at (y, x) / scale,
    mirrored at every repetition, plus noise seeded by the chunk's place."""
    (y0, y1), (x0, x1), _ = block_info[None]["array-location"]
    size = photo.shape[0] * scale
    ys, xs = np.arange(y0, y1) % (2 * size), np.arange(x0, x1) % (2 * size)
    ys = np.where(ys < size, ys, 2 * size - 1 - ys) // scale
    xs = np.where(xs < size, xs, 2 * size - 1 - xs) // scale
    out = photo[ys[:, None], xs[None, :]].astype(np.int16)
    rng = np.random.default_rng([y0, x0])
    out += rng.integers(-6, 7, out.shape, dtype=np.int16)
    return np.clip(out, 0, 255).astype(np.uint8)


class PeakMemory:
    """Samples every worker's resident memory while it runs."""

    def __init__(self, client, every=0.5):
        self.client, self.every, self.peak = client, every, {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        import psutil

        while not self._stop.is_set():
            try:
                rss = self.client.run(lambda: psutil.Process().memory_info().rss)
            except Exception:  # a worker restarting
                rss = {}
            for worker, value in rss.items():
                self.peak[worker] = max(self.peak.get(worker, 0), value)
            self._stop.wait(self.every)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def where_the_time_went(records):
    """Per kind of task: how many, seconds computing (summed over threads), first start and
    last end from the first task's start."""
    from distributed.utils import key_split

    kinds = {}
    for record in records:
        for part in record["startstops"]:
            if part["action"] != "compute":
                continue
            kind = kinds.setdefault(key_split(record["key"]), [0, 0.0, float("inf"), 0.0])
            kind[0] += 1
            kind[1] += part["stop"] - part["start"]
            kind[2] = min(kind[2], part["start"])
            kind[3] = max(kind[3], part["stop"])
    if not kinds:
        return []
    t0 = min(k[2] for k in kinds.values())
    return sorted(((name, n, busy, first - t0, last - t0)
                   for name, (n, busy, first, last) in kinds.items()), key=lambda k: k[3])


def single_machine(picture, k):
    t = time.perf_counter()
    labels = vuro.slic(picture, n_segments=k)
    return time.perf_counter() - t, labels


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=32768, help="gigapixel image side")
    parser.add_argument("--chunk", type=int, default=4096, help="chunk side (multiple of 64)")
    parser.add_argument("--step", type=float, default=40, help="grid step in pixels")
    parser.add_argument("--fits", type=int, default=8192, help="side of the comparison image")
    parser.add_argument("--fits-chunk", type=int, default=2048,
                        help="chunk side for the comparison image")
    parser.add_argument("--workers", type=int, default=5, help="worker processes")
    parser.add_argument("--threads", type=int, default=3, help="threads per worker")
    parser.add_argument("--keep", default="rgb", choices=["rgb", "lab"])
    parser.add_argument("--scratch", default=None, help="folder for the zarr files")
    args = parser.parse_args()

    photo = np.asarray(Image.open(ROOT / "samples" / "astronaut.png").convert("RGB"))
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="vuro-dask-bench-", dir=args.scratch))
    rows = []
    try:
        with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=args.threads,
                                      processes=True, dashboard_address=None,
                                      memory_limit=0) as cluster, \
                distributed.Client(cluster) as client:
            side, chunk = args.side, args.chunk
            pattern = da.map_blocks(synthetic_block, photo=photo, dtype=np.uint8,
                                    chunks=((chunk,) * (side // chunk) + ((side % chunk,) if side % chunk else ()),) * 2
                                    + ((3,),))
            t = time.perf_counter()
            pattern.to_zarr(str(scratch / "image.zarr"))
            made = time.perf_counter() - t

            fits = args.fits
            small = np.ascontiguousarray(pattern[:fits, :fits].compute())
            k = max(1, round(fits * fits / args.step ** 2))
            single_before, expected = single_machine(small, k)

            import psutil

            idle = max(client.run(lambda: psutil.Process().memory_info().rss).values())
            image = vuro.dask.open_image(scratch / "image.zarr")
            pixels = side * side
            with PeakMemory(client) as memory, distributed.get_task_stream(client) as stream:
                t = time.perf_counter()
                labels = vuro.dask.slic(image, step=args.step, keep=args.keep)
                vuro.dask.save_labels(labels, scratch / "labels.zarr")
                wall = time.perf_counter() - t
            del labels
            count = int(da.from_zarr(str(scratch / "labels.zarr")).max().compute()) + 1
            share = 3 * pixels / args.workers  # each worker's share of the image's bytes
            peaks = sorted(memory.peak.values())
            bound = 4 * share + idle
            rows.append((f"vuro.dask, {side}x{side} ({pixels / 1e9:.2f} Gpx), zarr to zarr, "
                         f"{args.workers} workers x {args.threads} threads, keep={args.keep}",
                         wall, pixels / wall / 1e6,
                         f"{peaks[-1] / 2**30:.2f} GiB, others "
                         + ", ".join(f"{p / 2**30:.2f}" for p in peaks[:-1])
                         + f"; bound 4 x share {4 * share / 2**30:.2f} + idle worker "
                         f"{idle / 2**30:.2f} = {bound / 2**30:.2f} GiB", count))
            phases = where_the_time_went(stream.data)

            single_after, _ = single_machine(small, k)
            single = min(single_before, single_after)
            rows.append((f"vuro.slic, {fits}x{fits}, one process, all cores (before / after: "
                         f"{single_before:.1f} / {single_after:.1f} s)", single,
                         fits * fits / single / 1e6, "", int(expected.max()) + 1))
            scattered = client.scatter(small)
            on_cluster = da.from_delayed(scattered, small.shape, np.uint8).rechunk(
                (args.fits_chunk, args.fits_chunk, 3)).persist()
            distributed.wait(on_cluster)
            with PeakMemory(client) as memory:
                t = time.perf_counter()
                got = vuro.dask.slic(on_cluster, n_segments=k, keep=args.keep).compute()
                spread = time.perf_counter() - t
            assert np.array_equal(got, expected), "vuro.dask.slic differs from vuro.slic"
            rows.append((f"vuro.dask, {fits}x{fits}, chunks {args.fits_chunk}, {args.workers} workers "
                         f"x {args.threads} threads (labels equal)", spread,
                         fits * fits / spread / 1e6,
                         f"{max(memory.peak.values()) / 2**30:.2f} GiB", int(got.max()) + 1))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"synthetic image written to zarr in {made:.1f} s")
    print("| run | wall s | Mpx/s | peak memory per worker | superpixels |")
    print("|---|---|---|---|---|")
    for name, seconds, rate, peak, count in rows:
        print(f"| {name} | {seconds:.1f} | {rate:.1f} | {peak} | {count} |")
    print(f"\nvuro.dask on the gigapixel image / vuro.slic on the image that fits: "
          f"{rows[0][2] / rows[1][2]:.2f}")
    print(f"vuro.dask / vuro.slic on the image that fits: {rows[2][2] / rows[1][2]:.2f}")
    print("\nWhere the gigapixel run's time went (tasks, seconds computing over all threads, "
          "first start and last end in s):")
    for name, n, busy, first, last in phases:
        print(f"  {name:40s} {n:6d} {busy:8.1f} {first:7.1f} {last:7.1f}")


if __name__ == "__main__":
    main()
