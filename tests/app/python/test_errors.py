"""What the functions refuse, and with which exception."""

import re

import numpy as np
import pytest

import vuro

RGB = np.zeros((8, 10, 3), np.uint8)
FUNCTIONS = [vuro.slic, vuro.rgb2lab, vuro.rgb2lab_reference]


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("image", [
    [[0, 1], [2, 3]],
    "picture.png",
    None,
    memoryview(bytes(12)),
], ids=["list", "str", "none", "memoryview"])
def test_a_non_array_is_a_type_error(function, image):
    with pytest.raises(TypeError, match="numpy array"):
        function(image)


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("image,kwargs,message", [
    (np.zeros(10, np.uint8), {}, r"\(10,\)"),
    (np.zeros((2, 3, 4, 3), np.uint8), {}, r"\(2, 3, 4, 3\)"),
    (np.zeros((8, 10, 2), np.uint8), {}, r"\(8, 10, 2\).*2 channels"),
    (np.zeros((8, 10, 5), np.uint8), {}, r"\(8, 10, 5\).*expected 1 \(grey\), 3 \(RGB\) or 4"),
    (np.zeros((0, 10, 3), np.uint8), {}, r"\(0, 10, 3\)"),
    (np.zeros((8, 0), np.uint8), {}, r"\(8, 0\)"),
    (RGB, {"channel_axis": None}, r"\(8, 10, 3\)"),
    (RGB, {"channel_axis": 3}, r"channel_axis 3.*\(8, 10, 3\)"),
    (RGB, {"channel_axis": 0}, r"\(8, 10, 3\).*8 channels"),
    (RGB.astype(np.int64), {}, "int64"),
    (RGB.astype(np.uint32), {}, "uint32.*uint8, uint16"),
    (RGB.astype(bool), {}, "bool"),
    (RGB.astype(np.complex64), {}, "complex64"),
    (np.full((4, 4, 3), 1.5), {}, r"\[0, 1\]"),
    (np.full((4, 4, 3), -0.01, np.float32), {}, r"\[0, 1\]"),
    (np.full((4, 4), np.nan), {}, r"\[0, 1\]"),
])
def test_an_array_that_is_no_picture_is_a_value_error(function, image, kwargs, message):
    with pytest.raises(ValueError, match=message):
        function(image, **kwargs)


@pytest.mark.parametrize("kwargs,message", [
    ({"n_segments": 0}, "n_segments"),
    ({"compactness": -1.0}, "compactness"),
    ({"compactness": float("inf")}, "compactness"),
    ({"compactness": 1e300}, "compactness"),
    ({"max_num_iter": 0}, "max_num_iter"),
    ({"min_size_factor": 1.5}, "min_size_factor"),
    ({"min_size_factor": float("nan")}, "min_size_factor"),
    ({"max_size_factor": 0.5}, "max_size_factor"),
    ({"max_size_factor": float("inf")}, "max_size_factor"),
    ({"sigma": -1.0}, "sigma"),
    ({"mask": np.zeros((8, 10), bool)}, "mask is empty"),
    ({"mask": np.ones((10, 8), bool)}, "mask .* does not match"),
    ({"mask": np.eye(8, 10, dtype=bool), "n_segments": 20}, "more superpixels .* inside the mask"),
    ({"sigma": 1000.0}, "sigma"),
    ({"start_label": 2}, "start_label"),
    ({"workers": 0}, "workers"),
])
def test_parameters_out_of_range_are_value_errors(kwargs, message):
    with pytest.raises(ValueError, match=message):
        vuro.slic(RGB, **kwargs)


@pytest.mark.parametrize("kwargs", [
    {"workers": 2.5}, {"channel_axis": "last"}, {"n_segments": "many"}, {"compactness": None},
])
def test_parameters_of_the_wrong_type_are_type_errors(kwargs):
    with pytest.raises(TypeError):
        vuro.slic(RGB, **kwargs)


def test_too_few_superpixels_for_a_large_image_is_a_value_error():
    # Windows reach at most 8191 pixels to a side: 2 seeds along 20000 pixels are too few.
    with pytest.raises(ValueError, match="too few superpixels .* at least 3 are needed"):
        vuro.slic(np.zeros((1, 20000), np.uint8), n_segments=1)


@pytest.mark.parametrize("kwargs", [
    {"spacing": (1, 2)},
    {"sigma": (0, 1)},
], ids=["spacing", "sigma_per_axis"])
def test_features_we_lack_are_not_implemented(kwargs):
    with pytest.raises(NotImplementedError, match=next(iter(kwargs))):
        vuro.slic(RGB, **kwargs)


@pytest.mark.parametrize("kwargs", [
    {"mask": None}, {"slic_zero": False}, {"spacing": None}, {"spacing": (1, 1)}, {"sigma": 0},
    {"sigma": (0, 0)}, {"convert2lab": True}, {"convert2lab": None},
])
def test_those_features_switched_off_change_nothing(kwargs):
    image = np.random.default_rng(5).integers(0, 256, (30, 40, 3), dtype=np.uint8)
    np.testing.assert_array_equal(vuro.slic(image, n_segments=12, **kwargs),
                                  vuro.slic(image, n_segments=12))


def test_the_positional_order_is_scikit_images():
    image = np.random.default_rng(6).integers(0, 256, (30, 40, 3), dtype=np.uint8)
    positional = vuro.slic(image, 20, 5.0, 4, 0, None, None, True, 0.3, 2.0, False, 1, None)
    keywords = vuro.slic(image, n_segments=20, compactness=5.0, max_num_iter=4, sigma=0,
                         spacing=None, convert2lab=None, enforce_connectivity=True,
                         min_size_factor=0.3, max_size_factor=2.0, slic_zero=False,
                         start_label=1, mask=None)
    np.testing.assert_array_equal(positional, keywords)
    np.testing.assert_array_equal(vuro.slic(image, 20.0, 5, 4.0, 0.0, None, None, True, 0.3, 2,
                                            False, 1), keywords)
    # A call in vuro's earlier order (enforce_connectivity fifth) fails instead of smoothing.
    with pytest.raises(TypeError, match="sigma"):
        vuro.slic(RGB, 100, 10.0, 10, True, 0.5, 0)
    with pytest.raises(TypeError):
        vuro.slic(RGB, 100, 10.0, 10, 0, None, None, True, 0.5, 3, False, 0, None, -1)


@pytest.mark.parametrize("kwargs,message", [
    ({"multichannel": True}, r"^vuro.slic: keyword 'multichannel' was removed .*channel_axis"),
    ({"max_iter": 5}, r"^vuro.slic: keyword 'max_iter' was removed .*max_num_iter"),
    ({"n_segment": 5}, r"^vuro.slic\(\) got an unexpected keyword argument 'n_segment'$"),
    ({"n_segments": 12.5}, None),
    ({"n_segments": True}, "n_segments"),
    ({"max_size_factor": "big"}, "max_size_factor"),
])
def test_bad_keywords_give_one_line_naming_them(kwargs, message):
    image = np.zeros((300, 300, 3), np.uint8)  # large: its repr would be many lines
    error = ValueError if message is None else TypeError
    with pytest.raises(error) as raised:
        vuro.slic(image, **kwargs)
    text = str(raised.value)
    assert "\n" not in text and "array" not in text and len(text) < 160, text
    assert message is None or re.search(message, text), text


@pytest.mark.parametrize("function", [vuro.mark_boundaries, vuro.mean_colors],
                         ids=lambda f: f.__name__)
@pytest.mark.parametrize("labels,error,message", [
    ([[0] * 10] * 8, TypeError, "numpy array"),
    (np.zeros((10, 8), np.int32), ValueError, r"\(10, 8\).*\(8, 10\)"),
    (np.zeros((8, 10, 1), np.int32), ValueError, r"\(8, 10, 1\)"),
    (np.zeros((8, 10), np.float32), ValueError, "float32"),
    (np.full((8, 10), 2**40, np.int64), ValueError, "int32"),
])
def test_bad_label_maps(function, labels, error, message):
    with pytest.raises(error, match=message):
        function(RGB, labels)


def test_boundary_colour_components_are_bytes():
    with pytest.raises(ValueError, match="0..255"):
        vuro.mark_boundaries(RGB, np.zeros((8, 10), np.int32), color=(256, 0, 0))
