"""vuro.dask on LocalClusters of worker processes started here: the labels of vuro.slic, byte
for byte, for any chunking and worker count, also when a worker is killed in the middle of a
run; connectivity across chunk borders; oversized superpixels split alike; files in and out;
datasets."""

import os
import signal
import threading
import time

import dask
import dask.array as da
import distributed
import numpy as np
import pytest
import scipy.sparse
import scipy.sparse.csgraph
import tifffile
import zarr
from PIL import Image

import vuro
import vuro.dask
from conftest import sample_path


def picture(height, width):
    """A photograph tiled and cropped to the size, else a noisy made-up picture."""
    path = sample_path()
    if path is not None:
        photo = np.asarray(Image.open(path).convert("RGB"))
        reps = (-(-height // photo.shape[0]), -(-width // photo.shape[1]), 1)
        return np.ascontiguousarray(np.tile(photo, reps)[:height, :width])
    rng = np.random.default_rng(7)
    blocks = np.kron(rng.integers(0, 256, (height // 40 + 1, width // 40 + 1, 3)),
                     np.ones((40, 40, 1)))[:height, :width]
    return np.clip(blocks + rng.integers(-15, 16, blocks.shape), 0, 255).astype(np.uint8)


IMAGE = picture(900, 1100)


slic = vuro.slic


def regions(labels):
    """Number of 4-connected regions of equal label, independent of the code under test."""
    h, w = labels.shape
    index = np.arange(h * w).reshape(h, w)
    right = labels[:, 1:] == labels[:, :-1]
    down = labels[1:, :] == labels[:-1, :]
    rows = np.concatenate([index[:, :-1][right], index[:-1, :][down]])
    cols = np.concatenate([index[:, 1:][right], index[1:, :][down]])
    graph = scipy.sparse.coo_matrix((np.ones(rows.size, np.int8), (rows, cols)), (h * w, h * w))
    return scipy.sparse.csgraph.connected_components(graph, directed=False)[0]


@pytest.fixture(scope="module", params=[1, 2, 4], ids=lambda n: f"{n}-workers")
def cluster(request):
    with distributed.LocalCluster(n_workers=request.param, threads_per_worker=2,
                                  processes=True, dashboard_address=None) as c, \
            distributed.Client(c) as client:
        yield client


# (n_segments, step, compactness, max_num_iter, min_size_factor, max_size_factor, start_label):
# the defaults, and a limit that splits a superpixel in four.
SETTINGS = [
    (600, None, 10.0, 10, 0.5, 3, 0),
    (None, 17, 25.0, 3, 0.2, 1.2, 1),
]
# Chunks (rows, columns): whole, block multiples, and sizes that are not (rechunked).
CHUNKINGS = [(900, 1100), (256, 384), (200, 333), (64, 1100)]


@pytest.mark.parametrize("chunks", CHUNKINGS, ids=lambda c: f"{c[0]}x{c[1]}")
def test_labels_are_those_of_vuro_slic(cluster, chunks):
    image = da.from_array(IMAGE, chunks=chunks + (3,))
    for k, step, m, n, f, most, start in SETTINGS:
        expected_k = k if k is not None else round(IMAGE.shape[0] * IMAGE.shape[1] / step**2)
        expected = slic(IMAGE, n_segments=expected_k, compactness=m, max_num_iter=n,
                        min_size_factor=f, max_size_factor=most, start_label=start)
        labels = vuro.dask.slic(image, n_segments=k, step=step, compactness=m, max_num_iter=n,
                                min_size_factor=f, max_size_factor=most, start_label=start,
                                client=cluster)
        assert labels.chunks == image.chunks[:2]
        got = labels.compute()
        assert got.dtype == np.int64
        np.testing.assert_array_equal(got, expected)
        assert got.min() == start
        assert regions(got) == got.max() - start + 1, "a label is not one 4-connected region"


def test_keeping_pixels_instead_of_lab_gives_the_same_labels(cluster):
    image = da.from_array(IMAGE, chunks=(320, 448, 3))
    # Without splitting: the labels are computed where they are asked for.
    lab = vuro.dask.slic(image, n_segments=300, keep="lab", max_size_factor=None).compute()
    rgb = vuro.dask.slic(image, n_segments=300, keep="rgb", max_size_factor=None).compute()
    np.testing.assert_array_equal(lab, rgb)
    np.testing.assert_array_equal(lab, slic(IMAGE, n_segments=300, max_size_factor=None))


def test_chunks_taller_than_a_band_and_subsampled_give_the_same_labels(cluster):
    # The workers convert a chunk's pixels 512 rows at a time, for its seeds and for each
    # iteration's step on kept pixels: chunks of more rows than that, one ending inside a band.
    # Kept pixels are converted only where a subsampled iteration samples them.
    image = picture(2300, 200)
    for subsample, keeps in [(2, ("lab", "rgb")), (1, ("rgb",)), (4, ("rgb",))]:
        expected = slic(image, n_segments=250, subsample=subsample)
        for chunks in [(2300, 200), (1088, 128)]:
            for keep in keeps:
                labels = vuro.dask.slic(da.from_array(image, chunks=chunks + (3,)),
                                        n_segments=250, keep=keep, subsample=subsample)
                np.testing.assert_array_equal(labels.compute(), expected,
                                              err_msg=f"{chunks} {keep} {subsample}")


def random_map(rng, h, w):
    """Blocks of labels with noise, holes (-1) and often a small first component."""
    cell = int(rng.integers(3, 12))
    labels = (np.add.outer(np.arange(h) // cell * 13, np.arange(w) // cell * 7) % 9)
    noise = rng.random((h, w))
    labels = np.where(noise < 0.08, rng.integers(0, 9, (h, w)), labels)
    labels = np.where(noise > 0.97, -1, labels).astype(np.int32)
    if rng.random() < 0.5:
        labels[:2, :2] = 50
    return labels


def test_connectivity_over_chunks_is_the_whole_maps():
    rng = np.random.default_rng(3)
    for trial in range(12):
        h, w = (int(v) for v in rng.integers(20, 160, 2))
        labels = random_map(rng, h, w)
        min_size = int(rng.integers(0, 40))
        expected, count = vuro._vuro._enforce_connectivity(labels, min_size)
        chunks = (int(rng.integers(1, h + 1)), int(rng.integers(1, w + 1)))
        got, got_count = vuro.dask.enforce_connectivity(da.from_array(labels, chunks=chunks),
                                                        min_size, start_label=1)
        got, got_count = dask.compute(got, got_count, scheduler="threads")
        np.testing.assert_array_equal(got, expected + 1, err_msg=f"trial {trial}, {chunks}")
        assert got_count == count


def worker_pids(client):
    return client.run(os.getpid)


class TaskCounter(distributed.diagnostics.plugin.SchedulerPlugin):
    """Counts the tasks done, from the scheduler's own transitions."""

    def __init__(self):
        self.done = 0

    def transition(self, key, start, finish, *args, **kwargs):
        if finish == "memory":
            self.done += 1


def test_a_worker_killed_mid_run_changes_nothing():
    image = picture(768, 1024)
    expected = slic(image, n_segments=1500, max_num_iter=10, max_size_factor=1.5)
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as c, distributed.Client(c) as client:
        counter = TaskCounter()
        c.scheduler.add_plugin(counter)  # the scheduler runs in this process

        def run():  # superpixels split too
            return vuro.dask.slic(da.from_array(image, chunks=(128, 128, 3)), n_segments=1500,
                                  max_num_iter=10, max_size_factor=1.5, client=client).compute()

        np.testing.assert_array_equal(run(), expected)
        deadline = time.time() + 30
        while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)):
            assert time.time() < deadline, "the first run's results were never released"
            time.sleep(0.01)
        tasks, counter.done = counter.done, 0
        before = worker_pids(client)
        got = []
        running = threading.Thread(target=lambda: got.append(run()))
        running.start()
        deadline = time.time() + 60
        while counter.done < tasks // 3:
            assert time.time() < deadline, "the run never got going"
            time.sleep(0.005)
        # The worker holding the most results.
        held = client.run_on_scheduler(lambda dask_scheduler: {
            ws.address: len(ws.has_what) for ws in dask_scheduler.workers.values()})
        victim = max(held, key=held.get)
        os.kill(before[victim], signal.SIGKILL)
        running.join()
        assert got, "the run did not finish"
        assert set(worker_pids(client).values()) != set(before.values()), "no worker died"
        assert counter.done > tasks, "no task was done again"
    np.testing.assert_array_equal(got[0], expected)


def test_zarr_and_tiff_files_in_and_out(cluster, tmp_path):
    image = picture(700, 900)
    expected = slic(image, n_segments=500)
    zarr.save_array(str(tmp_path / "in.zarr"), image, chunks=(256, 256, 3))
    tifffile.imwrite(tmp_path / "in.tif", image, tile=(128, 128), compression="zlib",
                     bigtiff=True)
    for source in ("in.zarr", "in.tif"):
        opened = vuro.dask.open_image(tmp_path / source)
        assert opened.shape == image.shape and opened.dtype == np.uint8
        labels = vuro.dask.slic(opened, n_segments=500)
        vuro.dask.save_labels(labels, tmp_path / "labels.zarr")
        vuro.dask.save_labels(labels, tmp_path / "labels.tif", tile=(128, 256))
        np.testing.assert_array_equal(zarr.open(str(tmp_path / "labels.zarr"))[:], expected)
        with tifffile.TiffFile(tmp_path / "labels.tif") as tif:
            assert tif.is_bigtiff and tif.pages[0].is_tiled
            np.testing.assert_array_equal(tif.asarray(), expected)
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "in.tif", "in.zarr", "labels.tif", "labels.zarr"], "a temporary output was left behind"
    # Grey pictures come in as three equal channels.
    tifffile.imwrite(tmp_path / "grey.tif", image[:, :, 1], tile=(64, 64))
    grey = vuro.dask.open_image(tmp_path / "grey.tif").compute()
    np.testing.assert_array_equal(grey, np.repeat(image[:, :, 1:2], 3, axis=2))


def test_bad_input_is_refused_and_loses_nothing(tmp_path):
    image = da.from_array(IMAGE, chunks=(256, 256, 3))
    with pytest.raises(ValueError, match="n_segments or step"):
        vuro.dask.slic(image, n_segments=100, step=20)
    with pytest.raises(ValueError, match=r"\(H, W, 3\) uint8"):
        vuro.dask.slic(image.astype(np.float32))
    with pytest.raises(ValueError, match="compactness"):
        vuro.dask.slic(image, compactness=-1)
    with pytest.raises(ValueError, match="keep"):
        vuro.dask.slic(image, keep="disk")
    with pytest.raises(TypeError, match="dask array"):
        vuro.dask.slic([[1, 2, 3]])
    with pytest.raises(FileNotFoundError):
        vuro.dask.open_image(tmp_path / "missing.zarr")
    (tmp_path / "noise.tif").write_bytes(b"II*\0 not really a tiff")
    with pytest.raises(ValueError, match="not a readable TIFF"):
        vuro.dask.open_image(tmp_path / "noise.tif")
    labels = da.zeros((40, 40), dtype=np.int64, chunks=20)
    with pytest.raises(ValueError, match=".zarr, .tif or .tiff"):
        vuro.dask.save_labels(labels, tmp_path / "labels.png")
    # A write that fails leaves the earlier file as it was.
    vuro.dask.save_labels(labels, tmp_path / "kept.tif", tile=(16, 16))
    before = (tmp_path / "kept.tif").read_bytes()
    with pytest.raises(ValueError, match="int32"):
        vuro.dask.save_labels(labels + 2**40, tmp_path / "kept.tif")
    assert (tmp_path / "kept.tif").read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.tif", "noise.tif"]


def test_overlay_of_a_region_is_that_of_the_whole_picture():
    image = da.from_array(IMAGE, chunks=(300, 300, 3))
    labels = vuro.dask.enforce_connectivity(
        da.from_array(slic(IMAGE, n_segments=400), chunks=300), 0)[0]
    whole = vuro.mark_boundaries(IMAGE, slic(IMAGE, n_segments=400))
    for rows, cols in [(slice(100, 420), slice(250, 700)), (slice(800, None), slice(None, 64))]:
        region = vuro.dask.overlay(image, labels, (rows, cols))
        np.testing.assert_array_equal(region, whole[rows, cols])
    with pytest.raises(ValueError, match="no pixel"):
        vuro.dask.overlay(image, labels, (slice(10, 10), slice(None)))


def test_a_dataset_resumes_and_reports_failures_per_file(cluster, tmp_path):
    inputs = []
    for k, size in enumerate([(120, 160), (97, 61), (200, 130)]):
        path = tmp_path / f"picture{k}.png"
        Image.fromarray(picture(*size)).save(path)
        inputs.append(path)
    (tmp_path / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n truncated")
    inputs.insert(1, tmp_path / "broken.png")
    inputs.append(tmp_path / "missing.jpg")
    out = tmp_path / "out"
    results = vuro.dask.slic_files(inputs, out, n_segments=50, client=cluster)
    assert [r["status"] for r in results] == ["done", "failed", "done", "done", "failed"]
    assert "missing.jpg" in results[4]["error"]
    for path, result in zip(inputs, results):
        if result["status"] != "done":
            continue
        expected = vuro.slic(np.asarray(Image.open(path).convert("RGB")), n_segments=50)
        np.testing.assert_array_equal(tifffile.imread(result["output"]), expected)
    assert sorted(p.name for p in out.iterdir()) == [
        "picture0_labels.tif", "picture1_labels.tif", "picture2_labels.tif"]
    # A second run does only what is missing.
    (out / "picture1_labels.tif").unlink()
    again = vuro.dask.slic_files(inputs, out, n_segments=50, client=cluster)
    assert [r["status"] for r in again] == ["skipped", "failed", "done", "skipped", "failed"]
    assert sorted(p.name for p in out.iterdir()) == [
        "picture0_labels.tif", "picture1_labels.tif", "picture2_labels.tif"]
    [npy] = vuro.dask.slic_files(inputs[:1], out, n_segments=50, output_format="npy",
                                 client=cluster)
    np.testing.assert_array_equal(np.load(npy["output"]), tifffile.imread(results[0]["output"]))
    with pytest.raises(ValueError, match="would both write"):
        vuro.dask.slic_files([inputs[0], tmp_path / "other" / inputs[0].name], out)
