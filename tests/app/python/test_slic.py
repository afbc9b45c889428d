"""vuro.slic against the vuro-slic tool, and its independence of threads and memory layout."""

import collections
import sys
import threading

import numpy as np
import pytest

import vuro
from conftest import pictures

PICTURES = pictures()
PICTURE_IDS = [name for name, _ in PICTURES]

# (n_segments, compactness, max_num_iter, min_size_factor)
SETTINGS = [
    (100, 10.0, 10, 0.5),
    (400, 25.0, 4, 0.25),
    (37, 1.5, 2, 0.0),
    (900, 0.0, 1, 1.0),
]


@pytest.mark.parametrize("name,image", PICTURES, ids=PICTURE_IDS)
@pytest.mark.parametrize("k,m,n,min_size", SETTINGS)
def test_labels_are_those_vuro_slic_writes(run_tool, name, image, k, m, n, min_size):
    expected, _, _ = run_tool(image, k, m, n, min_size)
    labels = vuro.slic(image, n_segments=k, compactness=m, max_num_iter=n,
                       min_size_factor=min_size)
    assert labels.dtype == np.int32
    assert labels.shape == image.shape[:2]
    np.testing.assert_array_equal(labels, expected)
    ones = vuro.slic(image, n_segments=k, compactness=m, max_num_iter=n,
                     min_size_factor=min_size, start_label=1)
    np.testing.assert_array_equal(ones, expected + 1)


def components(labels):
    """Number of 4-connected regions of equal label, by flood fill."""
    h, w = labels.shape
    seen = np.zeros(labels.shape, bool)
    count = 0
    for y0 in range(h):
        for x0 in range(w):
            if seen[y0, x0]:
                continue
            count += 1
            seen[y0, x0] = True
            todo = collections.deque([(y0, x0)])
            while todo:
                y, x = todo.popleft()
                for v, u in ((y - 1, x), (y + 1, x), (y, x - 1), (y, x + 1)):
                    if 0 <= v < h and 0 <= u < w and not seen[v, u] and labels[v, u] == labels[y, x]:
                        seen[v, u] = True
                        todo.append((v, u))
    return count


@pytest.mark.parametrize("start_label", [0, 1])
def test_labels_are_consecutive_connected_and_in_raster_order(start_label):
    image = dict(PICTURES)["noisy_blocks"]
    labels = vuro.slic(image, n_segments=60, compactness=5, start_label=start_label)
    values = np.unique(labels)
    np.testing.assert_array_equal(values, np.arange(start_label, start_label + len(values)))
    assert components(labels) == len(values)
    _, first = np.unique(labels.ravel(), return_index=True)
    assert np.all(np.diff(first) > 0)
    assert 30 <= len(values) <= 120


@pytest.mark.parametrize("name,image", PICTURES, ids=PICTURE_IDS)
def test_workers_do_not_change_the_labels(name, image):
    reference = vuro.slic(image, n_segments=150, workers=1)
    for workers in (2, 3, 8, None):
        np.testing.assert_array_equal(vuro.slic(image, n_segments=150, workers=workers),
                                      reference)


def layouts(image):
    """The same picture in other memory layouts and forms."""
    rgb = image if image.ndim == 3 else np.repeat(image[..., None], 3, axis=-1)
    rgba = np.concatenate([rgb, np.full(rgb.shape[:2] + (1,), 77, np.uint8)], axis=-1)
    yield "fortran", np.asfortranarray(rgb), {}
    yield "transposed_view", np.ascontiguousarray(rgb.transpose(1, 0, 2)).transpose(1, 0, 2), {}
    yield "reversed_view", np.ascontiguousarray(rgb[::-1, ::-1])[::-1, ::-1], {}
    yield "strided_view", np.repeat(np.repeat(rgb, 2, axis=0), 2, axis=1)[::2, ::2], {}
    yield "rgba", rgba, {}
    yield "channels_first", np.ascontiguousarray(rgb.transpose(2, 0, 1)), {"channel_axis": 0}
    yield "float64", rgb / 255.0, {}
    yield "float32", (rgb / np.float32(255)).astype(np.float32), {}
    yield "big_endian_float", (rgb / 255.0).astype(">f8"), {}
    if image.ndim == 2:
        yield "grey_with_channel", image[..., None], {}
        yield "grey_float", image / 255.0, {}


LAYOUT_CASES = [(name, form, kw) for name, image in PICTURES[:3]
                for form, _, kw in layouts(image)]


@pytest.mark.parametrize("name,form", [(n, f) for n, f, _ in LAYOUT_CASES],
                         ids=[f"{n}-{f}" for n, f, _ in LAYOUT_CASES])
def test_memory_layout_and_form_do_not_change_the_labels(name, form):
    image = dict(PICTURES)[name]
    reference = vuro.slic(image, n_segments=80)
    variant, kwargs = next((a, kw) for f, a, kw in layouts(image) if f == form)
    np.testing.assert_array_equal(vuro.slic(variant, n_segments=80, **kwargs), reference)


def test_float_images_are_rounded_to_the_nearest_byte():
    image = dict(PICTURES)["smooth"]
    # Just below and above the midpoint between two bytes.
    below = (image.astype(np.float64) + 0.49) / 255
    above = (image.astype(np.float64) - 0.49) / 255
    reference = vuro.slic(image, n_segments=50)
    np.testing.assert_array_equal(vuro.slic(np.clip(below, 0, 1), n_segments=50), reference)
    np.testing.assert_array_equal(vuro.slic(np.clip(above, 0, 1), n_segments=50), reference)


@pytest.mark.parametrize("shape,n_segments", [
    ((1, 1, 3), 100),   # one pixel
    ((1, 200, 3), 10),  # one row
    ((150, 1, 3), 10),  # one column
    ((2, 3, 3), 6),     # one superpixel per pixel
    ((7, 5, 3), 100),   # smaller than one superpixel of the count asked for
    ((9, 9), 1),        # grey, one superpixel
])
def test_tiny_images(shape, n_segments):
    rng = np.random.default_rng(sum(shape))
    image = rng.integers(0, 256, shape, dtype=np.uint8)
    labels = vuro.slic(image, n_segments=n_segments)
    assert labels.shape == shape[:2]
    values = np.unique(labels)
    np.testing.assert_array_equal(values, np.arange(len(values)))
    assert len(values) <= min(n_segments, labels.size)
    assert components(labels) == len(values)


def test_the_gil_is_released_while_segmenting():
    image = dict(PICTURES)["smooth"]
    image = np.tile(image, (10, 8, 1))
    started, finished = threading.Event(), []

    def segment():
        started.set()
        # Several calls, each some 100 ms: this thread has more than one chance to be woken.
        for _ in range(3):
            vuro.slic(image, n_segments=500, max_num_iter=20, workers=1)
        finished.append(True)

    # No forced switches: this thread can only run while the other is in vuro.slic if the
    # call lets go of the GIL.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(60)
    try:
        worker = threading.Thread(target=segment)
        worker.start()
        started.wait()
        ran_meanwhile = not finished
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_meanwhile and finished


def test_concurrent_calls_give_the_results_of_sequential_ones():
    images = [image for _, image in PICTURES]
    expected = [vuro.slic(image, n_segments=120, workers=2) for image in images]
    results = [None] * (3 * len(images))

    def segment(i):
        results[i] = vuro.slic(images[i % len(images)], n_segments=120, workers=2)

    threads = [threading.Thread(target=segment, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, labels in enumerate(results):
        np.testing.assert_array_equal(labels, expected[i % len(images)])
