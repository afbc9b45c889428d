"""The pictures made from labels: the same as vuro-slic's, and boundaries where labels
change."""

import numpy as np
import pytest

import vuro
from conftest import pictures

PICTURES = pictures()


@pytest.mark.parametrize("name,image", PICTURES, ids=[name for name, _ in PICTURES])
def test_pictures_are_those_vuro_slic_writes(run_tool, name, image):
    labels, overlay, mean = run_tool(image, 150, 10, 10, 0.5)
    np.testing.assert_array_equal(vuro.mark_boundaries(image, labels), overlay)
    np.testing.assert_array_equal(vuro.mean_colors(image, labels), mean)


def two_regions(shape, cut):
    labels = np.zeros(shape, np.int64)
    labels[:, cut:] = 5
    return labels


@pytest.mark.parametrize("labels,marked", [
    (np.zeros((4, 6), np.int32), []),
    # A vertical border: the pixels left of it are marked.
    (two_regions((4, 6), 2), [(y, 1) for y in range(4)]),
    # A corner: the pixels above and left of the other region.
    (np.pad(np.ones((2, 2), np.uint8), ((2, 0), (3, 1))),
     [(1, 3), (1, 4), (2, 2), (3, 2), (2, 4), (3, 4)]),
], ids=["one_label", "vertical", "corner"])
def test_boundaries_are_drawn_where_the_right_or_lower_neighbour_differs(labels, marked):
    image = np.random.default_rng(2).integers(0, 200, labels.shape + (3,), dtype=np.uint8)
    out = vuro.mark_boundaries(image, labels, color=(255, 0, 255))
    expected = image.copy()
    for y, x in marked:
        expected[y, x] = (255, 0, 255)
    np.testing.assert_array_equal(out, expected)


def test_mean_colours_do_not_depend_on_label_values():
    image = dict(PICTURES)["noisy_blocks"]
    labels = vuro.slic(image, n_segments=40)
    expected = vuro.mean_colors(image, labels)
    for relabelled in (labels + 1, labels * 1000 - 7, (-labels).astype(np.int16),
                       labels.astype(np.uint64) + 2**30):
        np.testing.assert_array_equal(vuro.mean_colors(image, relabelled), expected)


def test_mean_colours_are_rounded_means():
    image = np.array([[[0, 10, 255], [1, 11, 254], [1, 12, 200]]], np.uint8)
    labels = np.array([[3, 3, 3]])
    # Means 0.67, 11 and 236.33.
    np.testing.assert_array_equal(vuro.mean_colors(image, labels), [[[1, 11, 236]] * 3])
