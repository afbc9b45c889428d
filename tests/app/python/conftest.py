"""Shared pieces of the Python package's tests: test pictures and the vuro-slic tool."""

import os
import pathlib
import subprocess

import numpy as np
import pytest
from PIL import Image

SOURCE = pathlib.Path(os.environ.get("VURO_SOURCE", pathlib.Path(__file__).parents[2]))


def sample_path():
    for path in (SOURCE / "samples" / "astronaut.png",
                 SOURCE.parent / "shared" / "data" / "samples" / "astronaut.png"):
        if path.exists():
            return path
    return None


def pictures():
    """(name, uint8 array) pairs: a photograph when one is at hand, and made-up pictures of
    odd sizes, noisy and smooth, colour and grey."""
    rng = np.random.default_rng(20261223)
    yy, xx = np.mgrid[0:83, 0:121]
    smooth = np.stack([xx * 2, yy * 3, (xx + yy) % 256], axis=-1).astype(np.uint8)
    blocks = np.kron(rng.integers(0, 256, (6, 9, 3)), np.ones((11, 13, 1))).astype(np.uint8)
    noisy = np.clip(blocks.astype(int) + rng.integers(-20, 21, blocks.shape), 0, 255)
    out = [
        ("smooth", smooth),
        ("noisy_blocks", noisy.astype(np.uint8)),
        ("grey", rng.integers(0, 256, (57, 40), dtype=np.uint8)),
    ]
    path = sample_path()
    if path is not None:
        out.append(("astronaut", np.asarray(Image.open(path).convert("RGB"))))
    return out


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("VURO_SLIC")
    if not path:
        pytest.skip("VURO_SLIC is not set: run through CTest, or name the built vuro-slic")
    return path


@pytest.fixture
def run_tool(tool, tmp_path):
    """Segments an array with vuro-slic through a PNG file; returns the label map and the
    overlay and mean pictures the tool wrote. `extra` are more options; by default the
    splitting of vuro.slic's default max_size_factor=3."""

    def run(image, k, m, n, min_size, workers=3, extra=("--max-size", "3")):
        Image.fromarray(image).save(tmp_path / "in.png")
        subprocess.run(
            [tool, "-k", str(k), "-m", str(m), "-n", str(n), "--min-size", str(min_size),
             "-j", str(workers), *extra, "-o", str(tmp_path), str(tmp_path / "in.png")],
            check=True, capture_output=True)
        with Image.open(tmp_path / "in_labels.png") as png:
            assert png.mode.startswith("I")  # 16-bit grey: fewer than 65536 superpixels
            labels = np.asarray(png)
        overlay = np.asarray(Image.open(tmp_path / "in_overlay.png").convert("RGB"))
        mean = np.asarray(Image.open(tmp_path / "in_mean.png").convert("RGB"))
        return labels.astype(np.int32), overlay, mean

    run.tmp = tmp_path
    return run
