#!/usr/bin/python3
"""Side-by-side comparison of vuro with fast-slic, OpenCV's SLIC and scikit-image's SLIC.

Everything runs in one invocation, so every ratio compares figures taken minutes apart on
the same machine under the same load. Every measurement runs in a fresh process of its own
(this script started again with --child), pinned to one processor with taskset for the
one-thread figures, so no method inherits another's threads, memory or caches.

Methods (all from an in-memory 8-bit RGB array to labels, K superpixels asked, compactness
10, 10 iterations, connectivity enforced):
  vuro             vuro.slic (the Python package built beside vuro-slic), workers=W;
  vuro-slic        the tool's own segmentation time (ms.total of --json), one image in
                   flight, decoding and writing excluded;
  fast-slic AVX2   fast_slic.avx2.SlicAvx2(num_components=K, compactness=10,
                   num_threads=W), a fresh object per image, iterate(image, max_iter=10);
  fast-slic        the same with the portable fast_slic.Slic;
  OpenCV SLIC      cv2.cvtColor to Lab, then createSuperpixelSLIC(algorithm SLIC,
                   region_size sqrt(pixels / K), ruler 10), iterate(10),
                   enforceLabelConnectivity(), with cv2.setNumThreads(W);
  scikit-image     skimage.segmentation.slic(n_segments=K, compactness=10, max_num_iter=10,
                   start_label=0), single-threaded whatever W.
fast-slic is built from its source (--fast-slic, default ../shared/peers/fast-slic) into
the build folder when that folder exists, and left out with a note otherwise.

Runs:
  time      the sample photograph scaled (bilinear) to 640x480, 1920x1080 and 3840x2160, K 400
            (and K 3600 at the two larger sizes for vuro and fast-slic), median of --repeat
            calls after one untimed call; and the 25 BSDS500 training images (mean over the
            images of each image's median); one thread pinned and all cores; vuro,
            vuro-slic, fast-slic AVX2 and OpenCV take 5 turns each, in turn, and each image's
            figure is the median of its turns;
  dataset   the training images repeated to 200, images per second on all cores (the median
            of 7 rounds, each a run of every way in turn, the Python ones in processes that
            live through all rounds): vuro-slic on the 200 files (decoding and writing the
            label maps included, a fresh output folder each run),
            vuro.slic_batch on the 200 arrays, and a process pool of single-threaded
            fast-slic, one process per core, on the arrays;
  busy      640x480 and 1920x1080 while one busy process per core runs (the load of
            scripts/busy-load.sh): one worker against all cores (unpinned), the two taking
            turns call by call in one process, and the same without the load right before;
  memory    a 3840x2160 K 3600 call in a fresh process each (vuro.slic, fast-slic AVX2):
            peak resident memory and its growth during the call, per pixel; the time of that
            first call in the process is the cold-start figure;
  quality   the 25 training images at K 200, 400 and 800, scored against every annotation:
            boundary recall (tolerance 2 px) and undersegmentation error; each method's
            figures are interpolated (linearly in log count) at equal superpixel counts.

--quick keeps a run within a few minutes: fewer repeats, no 3840x2160 for OpenCV and
scikit-image, a smaller dataset, quality at K 400 only for the slow peers.
"""
import argparse
import glob
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(os.path.dirname(ROOT), "shared", "data")
PEERS = os.path.join(os.path.dirname(ROOT), "shared", "peers")
SIZES = ((640, 480), (1920, 1080), (3840, 2160))
VURO = ("vuro", "vuro-slic")
FAST = ("fast-slic AVX2", "fast-slic")
SLOW = ("OpenCV SLIC", "scikit-image")
METHODS = VURO + FAST + SLOW
PAIRED = VURO + FAST[:1] + SLOW[:1]  # the time run's methods that take turns
QUALITY_K = (200, 400, 800)
TIME_BUDGET_MS = 3000  # per image and method: enough calls for a median, bounded
SET_BUDGET_S = 60      # per image set and method, when no labels are needed
DATASET_RUNS = 7       # each dataset figure is the median of this many rounds
PAIRED_ROUNDS = 5      # turns of each PAIRED method in the time run
COMPACTNESS = 10
ITERATIONS = 10


# ---------------------------------------------------------------------------------------
# Quality: boundary recall and undersegmentation error, whole-array operations.

def boundaries(labels):
    import numpy as np
    edge = np.zeros(labels.shape, dtype=bool)
    edge[:, :-1] |= labels[:, :-1] != labels[:, 1:]
    edge[:-1, :] |= labels[:-1, :] != labels[1:, :]
    return edge


def dilate(mask, radius):
    """Box dilation of side 2 radius + 1, rows then columns."""
    import numpy as np
    h, w = mask.shape
    padded = np.pad(mask, radius)
    rows = np.zeros((h + 2 * radius, w), dtype=bool)
    for d in range(2 * radius + 1):
        rows |= padded[:, d:d + w]
    out = np.zeros((h, w), dtype=bool)
    for d in range(2 * radius + 1):
        out |= rows[d:d + h, :]
    return out


def quality(labels, truths):
    """Mean over the annotations of boundary recall and undersegmentation error."""
    import numpy as np
    near = dilate(boundaries(labels), 2)
    _, sp = np.unique(labels.ravel(), return_inverse=True)
    ns = int(sp.max()) + 1
    recall, underseg = [], []
    for gt in truths:
        gt_edge = boundaries(gt)
        if gt_edge.any():
            recall.append(float((gt_edge & near).sum() / gt_edge.sum()))
        _, g = np.unique(gt.ravel(), return_inverse=True)
        counts = np.bincount(g * ns + sp, minlength=(int(g.max()) + 1) * ns).reshape(-1, ns)
        sizes = counts.sum(axis=0)
        underseg.append(float(np.minimum(counts, sizes[None, :] - counts).sum() / counts.sum()))
    return {"recall": float(np.mean(recall)), "underseg": float(np.mean(underseg)), "count": ns}


def at_count(points, count):
    """A method's figure at `count` superpixels, linear in log count between its two
    nearest measured points (and beyond its range, along its end segment)."""
    points = sorted(points)
    if len(points) == 1:
        return points[0][1]
    logs = [math.log(c) for c, _ in points]
    x = math.log(count)
    i = 1
    while i < len(points) - 1 and logs[i] < x:
        i += 1
    (x0, y0), (x1, y1) = (logs[i - 1], points[i - 1][1]), (logs[i], points[i][1])
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0) if x1 != x0 else y0


# ---------------------------------------------------------------------------------------
# Child side: one method, one thread count, a list of images; prints one JSON object.

def segmenter(method, k, threads, args):
    """A function rgb -> labels."""
    import numpy as np
    if method == "vuro":
        import vuro
        # No splitting of large superpixels (scikit-image's max_size_factor): as the tool
        # and fast-slic.
        return lambda rgb: vuro.slic(rgb, n_segments=k, compactness=COMPACTNESS,
                                     max_num_iter=ITERATIONS, min_size_factor=args.min_size,
                                     max_size_factor=None, workers=threads)
    if method in FAST:
        if method == "fast-slic AVX2":
            from fast_slic.avx2 import SlicAvx2 as Slic
        else:
            from fast_slic import Slic

        def run(rgb):
            slic = Slic(num_components=k, compactness=COMPACTNESS, num_threads=threads)
            return slic.iterate(rgb, max_iter=ITERATIONS)
        return run
    if method == "OpenCV SLIC":
        import cv2
        cv2.setNumThreads(threads)

        def run(rgb):
            lab = cv2.cvtColor(rgb, cv2.COLOR_RGB2Lab)
            size = max(1, round(math.sqrt(rgb.shape[0] * rgb.shape[1] / k)))
            slic = cv2.ximgproc.createSuperpixelSLIC(lab, algorithm=cv2.ximgproc.SLIC,
                                                     region_size=size, ruler=float(COMPACTNESS))
            slic.iterate(ITERATIONS)
            slic.enforceLabelConnectivity()
            return slic.getLabels()
        return run
    if method == "scikit-image":
        import skimage.segmentation
        return lambda rgb: skimage.segmentation.slic(rgb, n_segments=k, compactness=COMPACTNESS,
                                                     max_num_iter=ITERATIONS, start_label=0,
                                                     channel_axis=-1)
    raise ValueError(method)


def load_rgb(path):
    import cv2
    import numpy as np
    image = cv2.imread(path, cv2.IMREAD_COLOR)
    if image is None:
        raise RuntimeError(f"cannot read {path}")
    return np.ascontiguousarray(image[:, :, ::-1])


def child_time(job, args):
    """Median ms per image over `repeat` calls after one untimed call; labels if asked."""
    import numpy as np
    run = segmenter(job["method"], job["k"], job["threads"], args)
    images = [load_rgb(p) for p in job["paths"]]
    out = {"ms": [], "labels": None}
    labels = []
    run(images[0])
    started = time.perf_counter()
    for image in images:
        if labels and not job.get("labels") and time.perf_counter() - started > SET_BUDGET_S:
            break  # a set that takes this long is timed on its first images only
        times = []
        # Up to `repeat` calls, fewer once they have taken TIME_BUDGET_MS: a method that
        # collapses on a loaded machine would otherwise hold the run up for minutes.
        while len(times) < job["repeat"] and (not times or sum(times) < TIME_BUDGET_MS):
            t0 = time.perf_counter()
            result = run(image)
            times.append((time.perf_counter() - t0) * 1e3)
        out["ms"].append(statistics.median(times))
        labels.append(np.asarray(result, dtype=np.int32))
    if job.get("labels"):
        np.savez_compressed(job["labels"], *labels)
    return out


def child_alternate(job, args):
    """One thread and all cores, call by call in turn, so that both see the same load at the
    same moments: the median ms of each over `repeat` rounds after one untimed round, and the
    median over the rounds of all cores' time / one thread's. Nothing is pinned: the fair
    share that the busy figures are held against assumes that the system spreads the
    threads over the processors, and a thread pinned beside a busy process gets half of
    one."""
    image = load_rgb(job["paths"][0])
    runs = {1: segmenter(job["method"], job["k"], 1, args),
            job["threads"]: segmenter(job["method"], job["k"], job["threads"], args)}

    def timed(threads):
        t0 = time.perf_counter()
        runs[threads](image)
        return (time.perf_counter() - t0) * 1e3

    for threads in runs:
        timed(threads)
    times = {threads: [] for threads in runs}
    started = time.perf_counter()
    while (len(times[1]) < job["repeat"] and
           (not times[1] or time.perf_counter() - started < TIME_BUDGET_MS / 1e3 * len(runs))):
        for threads in runs:
            times[threads].append(timed(threads))
    return {"ms": {str(threads): statistics.median(t) for threads, t in times.items()},
            "all_over_one": statistics.median(
                a / o for a, o in zip(times[job["threads"]], times[1]))}


def child_memory(job, args):
    """The first call in this process: its time, peak resident memory and its growth."""
    import resource
    image = load_rgb(job["paths"][0])
    run = segmenter(job["method"], job["k"], job["threads"], args)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    t0 = time.perf_counter()
    run(image)
    ms = (time.perf_counter() - t0) * 1e3
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return {"ms": ms, "peak_kib": peak, "growth_kib": peak - before}


def child_dataset(job, args):
    """Timed runs over `count` images made of the set repeated, one for each line read from
    standard input, each printed as its seconds; "ready" first, once warmed up. The process
    lives through all the runs, so that the parent can interleave them with other methods'."""
    images = [load_rgb(p) for p in job["paths"]]
    batch = [images[i % len(images)] for i in range(job["count"])]
    k = job["k"]
    if job["method"] == "vuro":
        import vuro
        common = dict(n_segments=k, compactness=COMPACTNESS, max_num_iter=ITERATIONS,
                      min_size_factor=args.min_size, max_size_factor=None)
        vuro.slic_batch(images, **common)

        def once():
            labels = vuro.slic_batch(batch, **common)
            assert len(labels) == len(batch)
        serve(once)
        return {}
    import multiprocessing
    ctx = multiprocessing.get_context("spawn")
    with ctx.Pool(os.cpu_count(), initializer=pool_init,
                  initargs=(job["paths"], job["method"], k, args.fast_slic_path)) as pool:
        pool.map(pool_segment, range(os.cpu_count()))  # every process warmed up

        def once():
            done = pool.map(pool_segment, range(job["count"]), chunksize=2)
            assert len(done) == job["count"]
        serve(once)
    return {}


def serve(once):
    print(json.dumps({"ready": True}), flush=True)
    for _ in sys.stdin:
        t0 = time.perf_counter()
        once()
        print(json.dumps({"seconds": time.perf_counter() - t0}), flush=True)


POOL = {}


def pool_init(paths, method, k, fast_slic_path):
    os.environ["OMP_NUM_THREADS"] = "1"  # read when fast-slic's OpenMP is loaded, below
    if fast_slic_path:
        sys.path.insert(0, fast_slic_path)
    POOL["images"] = [load_rgb(p) for p in paths]
    POOL["method"], POOL["k"] = method, k


def pool_segment(i):
    """One image on one thread; only the label count travels back."""
    if POOL["method"] == "fast-slic AVX2":
        from fast_slic.avx2 import SlicAvx2 as Slic
    else:
        from fast_slic import Slic
    slic = Slic(num_components=POOL["k"], compactness=COMPACTNESS, num_threads=1)
    labels = slic.iterate(POOL["images"][i % len(POOL["images"])], max_iter=ITERATIONS)
    return int(labels.max()) + 1


def child_main(args):
    job = json.loads(args.child)
    kind = job["kind"]
    out = {"time": child_time, "alternate": child_alternate, "memory": child_memory,
           "dataset": child_dataset}[kind](job, args)
    print(json.dumps(out))


# ---------------------------------------------------------------------------------------
# Parent side: starting children, the tool, the tables.

class Runner:
    def __init__(self, args, workdir):
        self.args, self.workdir = args, workdir
        self.cpus = os.cpu_count()
        self.pin = str(args.pin_cpu)
        self.notes = []

    def env(self, threads):
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(
            p for p in (self.args.vuro_python, self.args.fast_slic_path) if p)
        env["OMP_NUM_THREADS"] = str(threads)
        # Waiting OpenMP threads sleep instead of spinning: on a loaded machine fast-slic's
        # default (active) waiting took seconds per image on all cores, against tens of
        # milliseconds this way. Its best setting here, so the comparison is fair to it.
        env["OMP_WAIT_POLICY"] = self.args.omp_wait_policy
        for v in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
            env.pop(v, None)  # they slow numpy's BLAS, which scikit-image's conversion uses
        env["OPENBLAS_NUM_THREADS"] = "1"
        return env

    def prefix(self, threads):
        return ["taskset", "-c", self.pin] if threads == 1 else []

    def available(self, method):
        return method not in FAST or self.args.fast_slic_path is not None

    def child_command(self, job):
        """This script started again for `job` (with its threads), pinned where they are one."""
        command = self.prefix(job["threads"]) + [sys.executable, os.path.abspath(__file__),
                                                 "--min-size", str(self.args.min_size)]
        if self.args.fast_slic_path:
            command += ["--fast-slic-path", self.args.fast_slic_path]
        return command + ["--child", json.dumps(job)]

    def child(self, job, threads):
        job = dict(job, threads=threads)
        done = subprocess.run(self.child_command(job), capture_output=True, text=True,
                              env=self.env(threads))
        if done.returncode != 0:
            raise RuntimeError(f"{job['method']} ({job['kind']}) failed:\n{done.stderr}")
        return json.loads(done.stdout.strip().splitlines()[-1])

    def served(self, job, threads):
        """A child that runs `job` once for each call of the returned function (its seconds),
        until closed."""
        job = dict(job, threads=threads)
        child = subprocess.Popen(self.child_command(job), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True, env=self.env(threads))

        def answer():
            while True:
                line = child.stdout.readline()
                if not line:
                    child.wait()
                    raise RuntimeError(f"{job['method']} ({job['kind']}) failed "
                                       f"({child.returncode})")
                if line.startswith("{"):
                    return json.loads(line)

        answer()  # ready

        def run():
            child.stdin.write("go\n")
            child.stdin.flush()
            return answer()["seconds"]

        def close():
            child.stdin.close()
            child.wait()
        return run, close

    def tool(self, paths, k, threads, repeat=1, labels=None):
        """vuro-slic's own ms.total per image (median of `repeat`), one image in flight."""
        import numpy as np
        outdir = tempfile.mkdtemp(dir=self.workdir)
        listed = [paths[0]] + [p for p in paths for _ in range(repeat)]
        command = self.prefix(threads) + [
            self.args.vuro_slic, "-k", str(k), "-m", str(COMPACTNESS), "-n", str(ITERATIONS),
            "--min-size", str(self.args.min_size), "-j", str(threads), "--in-flight", "1",
            "--json", "--outputs", "labels", "--labels-format", "npy", "-o", outdir]
        # The same file several times would be refused as sharing outputs: links of their own.
        linked = []
        for i, path in enumerate(listed):
            link = os.path.join(outdir, f"in{i}{os.path.splitext(path)[1]}")
            os.symlink(os.path.abspath(path), link)
            linked.append(link)
        done = subprocess.run(command + linked, capture_output=True, text=True,
                              env=self.env(threads))
        records = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
        if done.returncode != 0 or len(records) != len(linked):
            raise RuntimeError(f"vuro-slic failed ({done.returncode}):\n{done.stderr}")
        ms = [r["ms"]["total"] for r in records[1:]]
        out = {"ms": [statistics.median(ms[i * repeat:(i + 1) * repeat])
                      for i in range(len(paths))]}
        if labels:
            maps = [np.load(records[1 + i * repeat]["outputs"]["labels"]) for i in range(len(paths))]
            np.savez_compressed(labels, *maps)
        return out

    def time(self, method, paths, k, threads, repeat, labels=None):
        if method == "vuro-slic":
            return self.tool(paths, k, threads, repeat, labels)
        return self.child({"kind": "time", "method": method, "paths": paths, "k": k,
                           "repeat": repeat, "labels": labels}, threads)


def sample_images(args, workdir):
    import cv2
    source = cv2.imread(args.sample, cv2.IMREAD_COLOR)
    if source is None:
        sys.exit(f"compare.py: cannot read the sample {args.sample}")
    paths = {}
    for w, h in SIZES:
        path = os.path.join(workdir, f"sample_{w}x{h}.png")
        cv2.imwrite(path, cv2.resize(source, (w, h), interpolation=cv2.INTER_LINEAR))
        paths[(w, h)] = path
    return paths


def bsds_images(args):
    paths = sorted(glob.glob(os.path.join(args.data, "bsds500-train25", "images", "*.png")))
    if not paths:
        sys.exit(f"compare.py: no images in {args.data}/bsds500-train25/images")
    return paths


def bsds_truths(paths):
    import cv2
    import numpy as np
    truths = []
    for path in paths:
        ident = os.path.splitext(os.path.basename(path))[0]
        folder = os.path.join(os.path.dirname(os.path.dirname(path)), "gt")
        files = sorted(glob.glob(os.path.join(folder, f"{ident}_*.png")))
        truths.append([cv2.imread(f, cv2.IMREAD_UNCHANGED).astype(np.int32) for f in files])
    return truths


def fmt_ms(v):
    if v is None:
        return "-"
    return f"{v:.1f}" if v < 100 else f"{v:.0f}"


def run_time(runner, args, samples, bsds, report):
    """The time table: rows (image, K, threads), a column per method, ratios."""
    quick = args.quick
    rows = []
    cases = []
    for size in SIZES:
        cases.append((f"{size[0]}x{size[1]}", [samples[size]], 400))
    cases.append(("BSDS mean (25)", bsds, 400))
    cases.append(("1920x1080", [samples[(1920, 1080)]], 3600))
    cases.append(("3840x2160", [samples[(3840, 2160)]], 3600))
    repeat_for = {"640x480": 5 if quick else 11, "1920x1080": 3 if quick else 7,
                  "3840x2160": 1 if quick else 5, "BSDS mean (25)": 1 if quick else 3}
    for name, paths, k in cases:
        for threads in (1, runner.cpus):
            row = {"image": name, "k": k, "threads": threads, "ms": {}}
            repeats = {}  # the methods of this row, with their calls per image
            for method in METHODS:
                if not runner.available(method):
                    continue
                if method in SLOW and (k != 400 or (quick and name == "3840x2160")):
                    continue
                if method == "scikit-image" and threads != 1:
                    continue  # single-threaded: the one-thread figure stands for both
                repeats[method] = (1 if method in SLOW and name == "3840x2160"
                                   else repeat_for[name])
            # The methods of the targets' ratios take turns, a process each, so that those
            # ratios compare moments next to each other: each image's figure is its median
            # over the rounds. The others are timed once.
            taken = {m: [] for m in repeats}
            for turn in range(1 if quick else PAIRED_ROUNDS):
                for method, repeat in repeats.items():
                    if turn == 0 or method in PAIRED:
                        taken[method].append(runner.time(method, paths, k, threads,
                                                         repeat)["ms"])
            for method in METHODS:
                if method not in taken:
                    continue
                timed = min(len(r) for r in taken[method])
                row["ms"][method] = statistics.fmean(
                    statistics.median(r[i] for r in taken[method]) for i in range(timed))
                if timed < len(paths):
                    row.setdefault("partial", {})[method] = timed
            if "scikit-image" not in row["ms"] and threads != 1:
                one = next((r for r in rows if r["image"] == name and r["k"] == k
                            and r["threads"] == 1), None)
                if one and "scikit-image" in one["ms"]:
                    row["ms"]["scikit-image"] = one["ms"]["scikit-image"]
            rows.append(row)
            print_progress(f"time {name} K {k} threads {threads}: " + ", ".join(
                f"{m} {fmt_ms(v)}" for m, v in row["ms"].items()))
    report["time"] = rows


def run_memory(runner, args, samples, report):
    path = samples[(3840, 2160)]
    rows = {}
    for method in ("vuro", "fast-slic AVX2"):
        if runner.available(method):
            rows[method] = runner.child({"kind": "memory", "method": method, "paths": [path],
                                         "k": 3600}, runner.cpus)
    report["memory"] = {"pixels": 3840 * 2160, "k": 3600, "rows": rows}
    print_progress("memory: " + ", ".join(
        f"{m} {r['peak_kib'] / 1024:.0f} MiB, first call {r['ms']:.0f} ms" for m, r in rows.items()))


def run_dataset(runner, args, bsds, report):
    """Images per second of each way, its runs interleaved with the others' (a round: one
    run of each), the median of DATASET_RUNS rounds."""
    count = 100 if args.quick else 200
    out = {"count": count}
    outdir = tempfile.mkdtemp(dir=runner.workdir)
    links = []
    for i in range(count):
        link = os.path.join(outdir, f"in{i:03d}.png")
        os.symlink(os.path.abspath(bsds[i % len(bsds)]), link)
        links.append(link)

    def command(into):
        return [args.vuro_slic, "-k", "400", "--min-size", str(args.min_size), "--outputs",
                "labels", "--labels-format", "npy", "-o", into]

    def fresh():
        return tempfile.mkdtemp(dir=runner.workdir)

    def tool_run():  # into a folder of its own each time, as a first run writes
        into = fresh()
        t0 = time.perf_counter()
        subprocess.run(command(into) + links, check=True, capture_output=True)
        seconds = time.perf_counter() - t0
        shutil.rmtree(into)
        return seconds

    subprocess.run(command(fresh()) + links[:len(bsds)], check=True, capture_output=True)  # warm
    # Each way as (run, close), in the order of a round.
    ways = {}
    try:
        for way in ["vuro", "vuro-slic"] + [m + " pool" for m in FAST if runner.available(m)]:
            ways[way] = (tool_run, lambda: None) if way == "vuro-slic" else runner.served(
                {"kind": "dataset", "method": way.removesuffix(" pool"), "paths": bsds, "k": 400,
                 "count": count}, runner.cpus)
        runs = {way: [] for way in ways}
        for _ in range(DATASET_RUNS):
            for way, (run, _) in ways.items():
                runs[way].append(run())
    finally:
        for _, close in ways.values():
            close()
    for way, taken in runs.items():
        seconds = statistics.median(taken)
        out[way] = {"images_per_s": count / seconds, "seconds": seconds}
    # Where a lane's time goes, from an untimed run with --json (which adds the per-image
    # statistics of the summary, so it is not the run timed above): the mean per image of
    # reading the file, segmenting and writing the outputs.
    done = subprocess.run(command(fresh()) + ["--json"] + links, check=True, capture_output=True,
                          text=True)
    records = [json.loads(line)["ms"] for line in done.stdout.splitlines() if line.startswith("{")]
    if records and "read" in records[0]:
        out["vuro-slic"]["lane_ms"] = {k: statistics.mean(r[k] for r in records)
                                       for k in ("read", "total", "write")}
    report["dataset"] = out
    print_progress("dataset: " + ", ".join(
        f"{m} {r['images_per_s']:.0f}/s" for m, r in out.items() if m != "count"))


def busy_load(n):
    """n processes that only burn CPU, as scripts/busy-load.sh starts them."""
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(n)]


def run_busy(runner, args, samples, report):
    """One worker and all cores alternate call by call in one process, without the load and
    then under it: the ratio of the two compares them at the same moments, whatever else the
    machine does meanwhile."""
    rows = []
    sizes = [(640, 480)] if args.quick else [(640, 480), (1920, 1080)]
    repeat = 11

    def alternate(size, method):
        return runner.child({"kind": "alternate", "method": method, "paths": [samples[size]],
                             "k": 400, "repeat": repeat}, runner.cpus)

    methods = [m for m in ("vuro",) + FAST[:1] if runner.available(m)]
    idle = {(size, method): alternate(size, method) for size in sizes for method in methods}
    load = busy_load(runner.cpus)
    try:
        time.sleep(1)
        for size in sizes:
            for method in methods:
                busy = alternate(size, method)
                before = idle[(size, method)]
                for threads in (1, runner.cpus):
                    rows.append({"image": f"{size[0]}x{size[1]}", "method": method,
                                 "threads": threads, "busy_ms": busy["ms"][str(threads)],
                                 "idle_ms": before["ms"][str(threads)],
                                 "all_over_one": busy["all_over_one"]})
                print_progress(f"busy {size[0]}x{size[1]} {method}: one thread "
                               f"{fmt_ms(busy['ms']['1'])}, all cores "
                               f"{fmt_ms(busy['ms'][str(runner.cpus)])} (idle "
                               f"{fmt_ms(before['ms']['1'])}, "
                               f"{fmt_ms(before['ms'][str(runner.cpus)])})")
    finally:
        for p in load:
            p.kill()
        for p in load:
            p.wait()
    report["busy"] = {"load": runner.cpus, "cpus": runner.cpus, "repeat": repeat,
                      "rows": rows}


def run_quality(runner, args, bsds, report):
    truths = bsds_truths(bsds)
    rows = {}
    for method in METHODS:
        if method == "vuro-slic" or not runner.available(method):
            continue  # the tool's labels are vuro.slic's
        ks = (400,) if args.quick and method in SLOW else QUALITY_K
        points = []
        for k in ks:
            npz = os.path.join(runner.workdir, f"q_{method.replace(' ', '_')}_{k}.npz")
            # Labels do not depend on threads: the peers run on one, which is quickest on a
            # loaded machine.
            runner.time(method, bsds, k, runner.cpus if method == "vuro" else 1, 1, labels=npz)
            points.append(score(npz, truths, k))
        rows[method] = points
        print_progress(f"quality {method}: " + ", ".join(
            f"K {p['k']}: {p['count']:.0f} sp, recall {p['recall']:.4f}, "
            f"underseg {p['underseg']:.4f}" for p in points))
    if args.baseline_vuro_slic:
        points = []
        for k in QUALITY_K:
            npz = os.path.join(runner.workdir, f"q_baseline_{k}.npz")
            baseline_labels(args, bsds, k, npz, runner.workdir)
            points.append(score(npz, truths, k))
        rows["vuro (baseline)"] = points
    report["quality"] = rows


def baseline_labels(args, paths, k, npz, workdir):
    """Labels of an older vuro-slic (16-bit PNG label maps) for the quality comparison."""
    import cv2
    import numpy as np
    outdir = tempfile.mkdtemp(dir=workdir)
    subprocess.run([args.baseline_vuro_slic, "-k", str(k), "-m", str(COMPACTNESS), "-n",
                    str(ITERATIONS), "--min-size", str(args.min_size), "-o", outdir, *paths],
                   check=True, capture_output=True)
    maps = []
    for path in paths:
        name = os.path.splitext(os.path.basename(path))[0]
        maps.append(cv2.imread(os.path.join(outdir, f"{name}_labels.png"),
                               cv2.IMREAD_UNCHANGED).astype(np.int32))
    np.savez_compressed(npz, *maps)


def score(npz, truths, k):
    import numpy as np
    with np.load(npz) as data:
        maps = [data[f"arr_{i}"] for i in range(len(truths))]
    scores = [quality(m, t) for m, t in zip(maps, truths)]
    return {"k": k, "count": statistics.fmean(s["count"] for s in scores),
            "recall": statistics.fmean(s["recall"] for s in scores),
            "underseg": statistics.fmean(s["underseg"] for s in scores)}


def print_progress(text):
    print(f"  [{time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------
# Tables and the picture.

def tables(report):
    lines = []
    out = lines.append
    shown = [m for m in METHODS if any(m in r["ms"] for r in report["time"])]
    out("### Time per image (ms) and ratios\n")
    out("| image | K | threads | " + " | ".join(shown) +
        " | vuro / fast-slic AVX2 | OpenCV / vuro | vuro-slic / vuro |")
    out("|---|---:|---:|" + "---:|" * (len(shown) + 3))
    partial = []
    for r in report["time"]:
        ms = r["ms"]
        for method, n in r.get("partial", {}).items():
            partial.append(f"{method} on {r['image']} with {r['threads']} threads: the first {n} "
                           "images only (the set took over a minute)")
        v = ms.get("vuro")
        ratio = lambda a, b: f"{a / b:.2f}" if a and b else "-"
        out(f"| {r['image']} | {r['k']} | {r['threads']} | " +
            " | ".join(fmt_ms(ms.get(m)) for m in shown) +
            f" | {ratio(v, ms.get('fast-slic AVX2'))} | {ratio(ms.get('OpenCV SLIC'), v)}"
            f" | {ratio(ms.get('vuro-slic'), v)} |")
    if partial:
        out("\nTimed on part of the set: " + "; ".join(partial) + ".")
    ones = {(r["image"], r["k"]): r["ms"] for r in report["time"] if r["threads"] == 1}
    gains = []
    for r in report["time"]:
        one = ones.get((r["image"], r["k"]))
        if r["threads"] == 1 or not one:
            continue
        text = [f"{m} {one[m] / r['ms'][m]:.1f}x" for m in ("vuro", "fast-slic AVX2")
                if m in one and m in r["ms"]]
        gains.append(f"{r['image']} K {r['k']}: " + ", ".join(text))
    if gains:
        out("\nSpeed-up from one thread to all cores: " + "; ".join(gains) + ".")

    if "dataset" in report:
        d = report["dataset"]
        out(f"\n### Datasets: {d['count']} BSDS images (the 25 repeated), K 400, all cores\n")
        out("| how | images/s | seconds |")
        out("|---|---:|---:|")
        for key in ("vuro", "vuro-slic", "fast-slic AVX2 pool", "fast-slic pool"):
            if key in d:
                label = {"vuro": "vuro.slic_batch (arrays)",
                         "vuro-slic": "vuro-slic on the files (decode and write included)",
                         "fast-slic AVX2 pool": "fast-slic AVX2, process pool, 1 thread each",
                         "fast-slic pool": "fast-slic, process pool, 1 thread each"}[key]
                out(f"| {label} | {d[key]['images_per_s']:.0f} | {d[key]['seconds']:.2f} |")
        best = max((d[k]["images_per_s"] for k in ("fast-slic AVX2 pool", "fast-slic pool")
                    if k in d), default=None)
        if best:
            out(f"\nvuro.slic_batch / best fast-slic pool: {d['vuro']['images_per_s'] / best:.2f}x;"
                f" vuro-slic / best fast-slic pool: {d['vuro-slic']['images_per_s'] / best:.2f}x.")
        lane = d.get("vuro-slic", {}).get("lane_ms")
        if lane:
            out(f"\nvuro-slic, mean per image on its lane (ms): reading and decoding {lane['read']:.1f},"
                f" segmenting {lane['total']:.1f}, writing {lane['write']:.1f}.")

    if "busy" in report:
        b = report["busy"]
        cpus = b.get("cpus", b["load"])
        out(f"\n### Busy machine: {b['load']} busy processes, K 400 "
            f"(median of {b.get('repeat', 5)}, ms)\n")
        out("One thread and all cores (unpinned) take turns call by call in one process, idle "
            "and then under the load. The share is the idle time scaled by the processors a "
            "fair scheduler leaves the run, max(1, (busy processes + threads) / processors); "
            "busy / share at most 1.3 is the target, and all cores never slower than one "
            "worker under the same load.\n")
        out("| image | method | threads | idle | busy | busy / idle | busy / share |")
        out("|---|---|---:|---:|---:|---:|---:|")
        for r in b["rows"]:
            share = r["idle_ms"] * max(1.0, (b["load"] + r["threads"]) / cpus)
            out(f"| {r['image']} | {r['method']} | {r['threads']} | {fmt_ms(r['idle_ms'])} | "
                f"{fmt_ms(r['busy_ms'])} | {r['busy_ms'] / r['idle_ms']:.2f} | "
                f"{r['busy_ms'] / share:.2f} |")
        ones = {(r["image"], r["method"]): r["busy_ms"] for r in b["rows"] if r["threads"] == 1}
        gains = []
        for r in b["rows"]:
            if r["threads"] == 1 or (r["image"], r["method"]) not in ones:
                continue
            gain = f"{r['image']} {r['method']} {ones[(r['image'], r['method'])] / r['busy_ms']:.2f}x"
            if "all_over_one" in r:  # call by call, the median of the rounds' ratios
                gain += f" (per round {1 / r['all_over_one']:.2f}x)"
            gains.append(gain)
        if gains:
            out("\nUnder the load, one worker's time / all cores' time (above 1: all cores "
                "faster): " + "; ".join(gains) + ".")

    if "memory" in report:
        mem = report["memory"]
        out(f"\n### Memory: 3840x2160, K {mem['k']}, first call in a fresh process, all cores\n")
        out("| method | first call (ms) | peak RSS (MiB) | bytes/pixel (peak) | growth during the call (bytes/pixel) |")
        out("|---|---:|---:|---:|---:|")
        for method, m in mem["rows"].items():
            out(f"| {method} | {m['ms']:.0f} | {m['peak_kib'] / 1024:.0f} | "
                f"{m['peak_kib'] * 1024 / mem['pixels']:.1f} | "
                f"{m['growth_kib'] * 1024 / mem['pixels']:.1f} |")

    if "quality" in report:
        q = report["quality"]
        base = q.get("vuro")
        counts = [p["count"] for p in base] if base else [200, 400, 800]
        out("\n### Quality on the 25 training images, at equal superpixel counts\n")
        out("Each method's figures at K 200, 400, 800, interpolated (linear in log count) at "
            "the counts vuro made. Recall: higher is better; undersegmentation error: lower.\n")
        out("| method | " + " | ".join(f"recall @{c:.0f}" for c in counts) + " | " +
            " | ".join(f"underseg @{c:.0f}" for c in counts) + " | counts made |")
        out("|---|" + "---:|" * (2 * len(counts) + 1))
        for method, points in q.items():
            cells = []
            for key in ("recall", "underseg"):
                for c in counts:
                    if len(points) > 1:
                        cells.append(f"{at_count([(p['count'], p[key]) for p in points], c):.4f}")
                    elif min(counts, key=lambda n: abs(n - points[0]["count"])) == c:
                        cells.append(f"{points[0][key]:.4f} (@{points[0]['count']:.0f})")
                    else:
                        cells.append("-")  # one point: nothing to interpolate
            out(f"| {method} | " + " | ".join(cells) + " | " +
                ", ".join(f"{p['count']:.0f}" for p in points) + " |")
    return "\n".join(lines)


COLOURS = {"vuro": "tab:blue", "vuro-slic": "tab:cyan", "fast-slic AVX2": "tab:red",
           "fast-slic": "tab:orange", "OpenCV SLIC": "tab:green", "scikit-image": "tab:purple",
           "vuro (baseline)": "tab:gray"}


def picture(report, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    fig = plt.figure(figsize=(15, 9.5))
    grid = fig.add_gridspec(2, 2, height_ratios=[1.15, 1])
    rows = report["time"]
    methods = [m for m in METHODS if any(m in r["ms"] for r in rows)]
    ax = fig.add_subplot(grid[0, :])
    x = np.arange(len(rows))
    width = 0.8 / max(len(methods), 1)
    for i, method in enumerate(methods):
        values = [r["ms"].get(method, np.nan) for r in rows]
        ax.bar(x + (i - (len(methods) - 1) / 2) * width, values, width, label=method,
               color=COLOURS[method])
    ax.set_yscale("log")
    ax.set_xticks(x, [f"{r['image'].replace(' mean (25)', '')}\nK {r['k']}\n"
                      f"{'1 thread' if r['threads'] == 1 else 'all cores'}" for r in rows],
                  fontsize=8)
    ax.set_ylabel("ms per image (log scale)")
    ax.set_title("Time per image (BSDS: mean over the 25 training images)")
    ax.legend(fontsize=8, ncol=len(methods), loc="upper left")
    ax.grid(axis="y", alpha=0.3)
    for col, (key, label) in enumerate((("recall", "boundary recall (higher is better)"),
                                        ("underseg", "undersegmentation error (lower is better)"))):
        ax = fig.add_subplot(grid[1, col])
        for method, points in report.get("quality", {}).items():
            style = "o-" if len(points) > 1 else "s"
            ax.plot([p["count"] for p in points], [p[key] for p in points], style, label=method,
                    color=COLOURS.get(method), alpha=0.85)
        ax.set_xscale("log")
        ax.set_xlabel("superpixels made (mean over the 25 training images)")
        ax.set_title(label, fontsize=10)
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


# ---------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vuro-slic", help="the vuro-slic program (default: build-bench)")
    parser.add_argument("--vuro-python", help="folder holding the vuro package")
    parser.add_argument("--data", default=DATA,
                        help="data folder with bsds500-train25/ and samples/ (../shared/data)")
    parser.add_argument("--sample", help="the photograph to scale (samples/astronaut.png)")
    parser.add_argument("--fast-slic-path", help="folder with the built fast_slic package")
    parser.add_argument("--baseline-vuro-slic",
                        help="an older vuro-slic whose quality to show beside today's")
    parser.add_argument("--min-size", type=float, default=0.25,
                        help="vuro's min-size fraction (0.25, fast-slic's default)")
    parser.add_argument("--pin-cpu", type=int, default=2, help="processor for one-thread runs")
    parser.add_argument("--omp-wait-policy", default="passive",
                        help="OMP_WAIT_POLICY for the peers' OpenMP (passive)")
    parser.add_argument("--runs", default="time,dataset,busy,memory,quality",
                        help="which runs (time,dataset,busy,memory,quality)")
    parser.add_argument("--quick", action="store_true", help="a shorter run (a few minutes)")
    parser.add_argument("--json", metavar="FILE", help="write every figure to FILE")
    parser.add_argument("--markdown", metavar="FILE", help="write the tables to FILE")
    parser.add_argument("--picture", metavar="PNG", help="draw the figures into PNG")
    parser.add_argument("--report", metavar="JSON",
                        help="print and draw the figures of an earlier --json FILE, run nothing")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        if args.fast_slic_path:
            sys.path.insert(0, args.fast_slic_path)
        return child_main(args)

    if args.report:
        with open(args.report) as f:
            return output(json.load(f), args)

    build = os.path.join(ROOT, "build-bench")
    args.vuro_slic = args.vuro_slic or os.path.join(build, "bin", "vuro-slic")
    args.vuro_python = args.vuro_python or os.path.join(build, "python")
    if not os.access(args.vuro_slic, os.X_OK):
        sys.exit(f"compare.py: no vuro-slic at {args.vuro_slic}; build it or pass --vuro-slic")
    if args.sample is None:
        local = os.path.join(ROOT, "samples", "astronaut.png")
        args.sample = local if os.path.exists(local) else os.path.join(args.data, "samples",
                                                                       "astronaut.png")
    if args.fast_slic_path is None:
        print("fast-slic: not built (no peer source folder); its columns are left out",
              file=sys.stderr)
    runs = args.runs.split(",")
    report = {"processors": os.cpu_count(), "quick": args.quick,
              "load_before": os.getloadavg()[0], "started": time.strftime("%Y-%m-%d %H:%M UTC",
                                                                          time.gmtime())}
    with tempfile.TemporaryDirectory(prefix="vuro-compare-") as workdir:
        runner = Runner(args, workdir)
        samples = sample_images(args, workdir)
        bsds = bsds_images(args)
        if "time" in runs:
            run_time(runner, args, samples, bsds, report)
        if "dataset" in runs:
            run_dataset(runner, args, bsds, report)
        if "busy" in runs:
            run_busy(runner, args, samples, report)
        if "memory" in runs:
            run_memory(runner, args, samples, report)
        if "quality" in runs:
            run_quality(runner, args, bsds, report)
    report["load_after"] = os.getloadavg()[0]
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)
    output(report, args)


def output(report, args):
    text = tables(dict({"time": []}, **report))
    header = (f"{report['processors']} processors; load average {report['load_before']:.1f} at "
              f"the start, {report['load_after']:.1f} at the end; started {report['started']}"
              f"{'; --quick' if report['quick'] else ''}.\n")
    print(header)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(header + "\n" + text + "\n")
    if args.picture and "time" in report:
        picture(report, args.picture)


if __name__ == "__main__":
    main()
