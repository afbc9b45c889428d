"""vuro.regions and vuro.adjacency against a slow NumPy model, pixel by pixel, on random label
maps (blocky and noisy, with unused labels) and on a real segmentation."""

import numpy as np
import pytest

import vuro
from conftest import pictures


def model_regions(labels, image=None, lab=None):
    count = int(labels.max()) + 1
    out = {"area": np.zeros(count, np.int64), "centroid": np.full((count, 2), np.nan),
           "bbox": np.full((count, 4), -1, np.int64), "perimeter": np.zeros(count, np.int64)}
    if image is not None:
        for key in ("mean_rgb", "std_rgb", "mean_lab"):
            out[key] = np.full((count, 3), np.nan)
    padded = np.pad(labels, 1, constant_values=-1)
    for v in range(count):
        inside = labels == v
        rows, cols = np.nonzero(inside)
        if rows.size == 0:
            continue
        out["area"][v] = rows.size
        out["centroid"][v] = rows.mean(), cols.mean()
        out["bbox"][v] = rows.min(), cols.min(), rows.max() + 1, cols.max() + 1
        edges = 0
        for dy, dx in ((-1, 0), (1, 0), (0, -1), (0, 1)):
            neighbour = padded[1 + dy:1 + dy + labels.shape[0], 1 + dx:1 + dx + labels.shape[1]]
            edges += int(np.count_nonzero(inside & (neighbour != v)))
        out["perimeter"][v] = edges
        if image is not None:
            pixels = image[inside].astype(np.float64)
            out["mean_rgb"][v] = pixels.mean(axis=0)
            out["std_rgb"][v] = pixels.std(axis=0)
            out["mean_lab"][v] = lab[inside].astype(np.float64).mean(axis=0)
    return out


def model_adjacency(labels):
    pairs = {}
    h, w = labels.shape
    for y in range(h):
        for x in range(w):
            for ny, nx in ((y, x + 1), (y + 1, x)):
                if ny < h and nx < w and labels[ny, nx] != labels[y, x]:
                    key = tuple(sorted((int(labels[y, x]), int(labels[ny, nx]))))
                    pairs[key] = pairs.get(key, 0) + 1
    return np.array([(a, b, n) for (a, b), n in sorted(pairs.items())], np.int64).reshape(-1, 3)


def label_maps():
    rng = np.random.default_rng(7)
    blocky = np.kron(rng.integers(0, 40, (9, 13)), np.ones((5, 4), np.int64))[:43, :50]
    noisy = rng.integers(0, 12, (31, 29))
    sparse = rng.choice([0, 5, 9, 30], size=(20, 26))  # unused labels in between
    column = rng.integers(0, 3, (17, 1))
    row = rng.integers(0, 3, (1, 23))
    image = pictures()[1][1]
    segmented = vuro.slic(image, n_segments=60)
    return [("blocky", blocky.astype(np.int32)), ("noisy", noisy.astype(np.uint16)),
            ("sparse", sparse.astype(np.int64)), ("column", column), ("row", row),
            ("single", np.zeros((4, 6), np.uint8)), ("slic", segmented)]


MAPS = label_maps()


@pytest.mark.parametrize("name,labels", MAPS, ids=[n for n, _ in MAPS])
def test_regions_and_adjacency_match_the_model(name, labels):
    rng = np.random.default_rng(len(name))
    image = rng.integers(0, 256, labels.shape + (3,), dtype=np.uint8)
    got = vuro.regions(labels, image)
    want = model_regions(labels, image, vuro.rgb2lab(image))
    count = int(labels.max()) + 1
    np.testing.assert_array_equal(got["label"], np.arange(count))
    for key in ("area", "bbox", "perimeter"):
        np.testing.assert_array_equal(got[key], want[key], err_msg=key)
    for key in ("centroid", "mean_rgb", "std_rgb", "mean_lab"):
        np.testing.assert_allclose(got[key], want[key], rtol=1e-9, atol=1e-9, err_msg=key)
    edges = vuro.adjacency(labels)
    assert edges.dtype == np.int64 and edges.shape[1] == 3
    np.testing.assert_array_equal(edges, model_adjacency(labels))
    # Without an image, only the geometric fields.
    plain = vuro.regions(labels)
    assert set(plain) == {"label", "area", "centroid", "bbox", "perimeter"}
    np.testing.assert_array_equal(plain["perimeter"], want["perimeter"])


def test_sparse_adjacency_is_the_symmetric_matrix_of_the_borders():
    scipy_sparse = pytest.importorskip("scipy.sparse")
    labels = MAPS[0][1]
    edges = vuro.adjacency(labels)
    matrix = vuro.adjacency(labels, sparse=True)
    assert scipy_sparse.issparse(matrix)
    assert matrix.shape == (labels.max() + 1,) * 2
    dense = matrix.toarray()
    np.testing.assert_array_equal(dense, dense.T)
    for a, b, n in edges:
        assert dense[a, b] == n
    assert np.count_nonzero(dense) == 2 * len(edges)


def test_perimeters_and_borders_add_up():
    """Every border edge is counted in both regions' perimeters; the rest lie on the
    image's edge."""
    labels = MAPS[-1][1]
    h, w = labels.shape
    perimeter = vuro.regions(labels)["perimeter"].sum()
    assert perimeter == 2 * vuro.adjacency(labels)[:, 2].sum() + 2 * (h + w)


@pytest.mark.parametrize("labels,message", [
    (np.array([[0, -1], [2, 3]]), "negative"),
    (np.array([[0, 2**30]]), "renumber"),
    (np.zeros((2, 2, 2), np.int32), "2-D"),
    (np.zeros((2, 2), np.float32), "dtype"),
])
def test_bad_label_maps_are_refused(labels, message):
    with pytest.raises(ValueError, match=message):
        vuro.regions(labels)
    with pytest.raises(ValueError, match=message):
        vuro.adjacency(labels)


def test_an_image_of_another_size_is_refused():
    with pytest.raises(ValueError, match="do not match"):
        vuro.regions(np.zeros((4, 5), np.int32), np.zeros((5, 4, 3), np.uint8))
    with pytest.raises(TypeError):
        vuro.regions([[0, 1]])
