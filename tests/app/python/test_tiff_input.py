"""vuro-slic on TIFF input: the labels of the same picture as PNG, whatever the TIFF's layout;
sides beyond the other formats' limit; a TIFF through a pipe refused with a clear line."""

import subprocess

import numpy as np
import pytest
import tifffile
from PIL import Image

from conftest import pictures

PICTURE = dict(pictures())["noisy_blocks"]

LAYOUTS = {
    "tiled": dict(tile=(32, 48), compression="zlib"),
    "bigtiff": dict(tile=(16, 16), bigtiff=True),
    "strips": dict(rowsperstrip=5),
    "planes": dict(planarconfig="separate"),
}


def labels_of(tool, path, out):
    subprocess.run([tool, "-k", "60", "--labels-format", "tiff", "-o", str(out), str(path)],
                   check=True, capture_output=True)
    return tifffile.imread(out / (path.stem + "_labels.tif"))


@pytest.mark.parametrize("layout", LAYOUTS, ids=list(LAYOUTS))
def test_a_tiff_gives_the_labels_of_the_same_png(tool, tmp_path, layout):
    Image.fromarray(PICTURE).save(tmp_path / "picture.png")
    image = np.moveaxis(PICTURE, 2, 0) if layout == "planes" else PICTURE
    tifffile.imwrite(tmp_path / "picture.tif", image, photometric="rgb", **LAYOUTS[layout])
    expected = labels_of(tool, tmp_path / "picture.png", tmp_path / "png")
    np.testing.assert_array_equal(labels_of(tool, tmp_path / "picture.tif", tmp_path / "tif"),
                                  expected)


def test_sides_beyond_32767_and_pipes(tool, tmp_path):
    wide = np.tile(PICTURE[:2], (1, 300, 1))[:, :33000]  # 33000 x 2
    tifffile.imwrite(tmp_path / "wide.tif", wide, photometric="rgb", tile=(16, 1024))
    labels = labels_of(tool, tmp_path / "wide.tif", tmp_path)
    assert labels.shape == (2, 33000)
    # Standard input redirected from a file can seek: read like the file; a pipe cannot.
    with open(tmp_path / "wide.tif", "rb") as f:
        subprocess.run([tool, "-k", "60", "--labels-format", "tiff", "-o", str(tmp_path / "stdin"),
                        "-"],
                       stdin=f, check=True, capture_output=True)
    np.testing.assert_array_equal(tifffile.imread(tmp_path / "stdin" / "stdin_labels.tif"),
                                  labels)
    run = subprocess.run([tool, "-o", str(tmp_path / "piped"), "-"],
                         input=(tmp_path / "wide.tif").read_bytes(), capture_output=True)
    assert run.returncode == 1
    assert b"TIFF is read out of order" in run.stderr
    assert not (tmp_path / "piped").exists() or not any((tmp_path / "piped").iterdir())
