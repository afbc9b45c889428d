"""vuro.slic's smoothing, 16-bit input and size limit: each against a model of what it
promises, and against the tool's option of the same name."""

import os
import struct
import subprocess
import zlib

import numpy as np
import pytest
from PIL import Image

import vuro
from conftest import pictures

PHOTO = pictures()[-1][1]


def smoothed_model(image, sigma):
    """scipy's Gaussian (mirrored edges, cut at 4 sigma) per channel, rounded to bytes."""
    ndimage = pytest.importorskip("scipy.ndimage")
    out = np.empty_like(image)
    for c in range(3):
        channel = ndimage.gaussian_filter(image[..., c].astype(np.float64), sigma,
                                          mode="reflect", truncate=4.0)
        out[..., c] = np.clip(np.rint(channel), 0, 255)
    return out


@pytest.mark.parametrize("sigma", [0.5, 1.0, 2.5])
def test_sigma_smooths_as_scipy_does(run_tool, sigma):
    image = pictures()[1][1]  # noisy blocks
    labels = vuro.slic(image, n_segments=60, sigma=sigma)
    assert not np.array_equal(labels, vuro.slic(image, n_segments=60))
    # Single against double precision may round a few pixels the other way.
    model = vuro.slic(smoothed_model(image, sigma), n_segments=60)
    assert np.mean(labels == model) > 0.98
    expected, _, _ = run_tool(image, 60, 10, 10, 0.5, extra=("--max-size", "3", "--sigma",
                                                              str(sigma)))
    np.testing.assert_array_equal(labels, expected)


def test_uint16_images_keep_their_depth_down_to_the_nearest_byte(run_tool, tmp_path):
    rng = np.random.default_rng(11)
    wide = (PHOTO.astype(np.uint32) * 257 + rng.integers(-128, 129, PHOTO.shape)).clip(0, 65535)
    wide = wide.astype(np.uint16)
    nearest = ((wide.astype(np.uint32) + 128) // 257).astype(np.uint8)
    assert not np.array_equal(nearest, (wide >> 8).astype(np.uint8))
    labels = vuro.slic(wide, n_segments=200)
    np.testing.assert_array_equal(labels, vuro.slic(nearest, n_segments=200))
    np.testing.assert_array_equal(vuro.slic(wide.astype(">u2"), n_segments=200), labels)
    # The tool reads the same picture from a 16-bit PNG the same way.
    png = tmp_path / "wide.png"
    _write_png16(png, wide)
    out = tmp_path / "out"
    subprocess.run([os.environ["VURO_SLIC"], "-k", "200", "--min-size", "0.5", "--max-size", "3",
                    "--outputs", "labels", "-o", str(out), str(png)], check=True,
                   capture_output=True)
    with Image.open(out / "wide_labels.png") as written:
        np.testing.assert_array_equal(np.asarray(written), labels)


def _write_png16(path, rgb16):
    """A 16-bit RGB PNG written with zlib, PIL having no such mode."""
    h, w, _ = rgb16.shape
    raw = b"".join(b"\0" + rgb16[y].astype(">u2").tobytes() for y in range(h))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def components(labels):
    ndimage = pytest.importorskip("scipy.ndimage")
    return sum(ndimage.label(labels == v)[1] for v in np.unique(labels))


@pytest.mark.parametrize("factor", [1.0, 1.5, 3.0])
def test_max_size_factor_splits_into_connected_pieces_within_the_limit(factor):
    image = PHOTO
    k = 150
    unsplit = vuro.slic(image, n_segments=k, max_size_factor=None, min_size_factor=0.4)
    labels = vuro.slic(image, n_segments=k, max_size_factor=factor, min_size_factor=0.4)
    limit = round(factor * image.shape[0] * image.shape[1] / k)
    areas = np.bincount(labels.ravel())
    assert areas.max() <= limit
    assert areas.min() > 0
    assert components(labels) == len(areas)  # each piece one region
    # Pieces only cut superpixels that were too large: every boundary stays.
    for v in np.unique(labels):
        assert len(np.unique(unsplit[labels == v])) == 1
    assert len(areas) >= unsplit.max() + 1
    if factor == 1.0:
        assert len(areas) > unsplit.max() + 1
