"""vuro-slic's files as other programs read them: label maps at the 16-bit limit and beyond
through PIL, tifffile and NumPy; the regions tables against vuro.regions; JSON lines for file
names that are not UTF-8."""

import csv
import json
import os
import subprocess

import numpy as np
import pytest
from PIL import Image

import vuro


def run(tool, *args):
    return subprocess.run([tool, *map(str, args)], capture_output=True)


# A flat picture of W x H pixels with K = W * H: every seed stays on its own pixel, so the
# labels are exactly 0 .. W*H - 1 in raster order.
@pytest.mark.parametrize("w,h", [(257, 255), (256, 256), (280, 250)], ids=["65535", "65536", "70000"])
@pytest.mark.parametrize("fmt", ["auto", "png", "tiff", "npy"])
def test_label_maps_round_trip_in_every_reader(tool, tmp_path, w, h, fmt):
    tifffile = pytest.importorskip("tifffile")
    Image.fromarray(np.full((h, w, 3), 120, np.uint8)).save(tmp_path / "flat.png")
    out = tmp_path / "out"
    args = ["-k", w * h, "--min-size", 0, "--outputs", "labels", "-o", out, tmp_path / "flat.png"]
    if fmt != "auto":
        args[:0] = ["--labels-format", fmt]
    result = run(tool, *args)
    expected = np.arange(w * h, dtype=np.int64).reshape(h, w)
    fits_png = w * h <= 65536
    if fmt == "png" and not fits_png:
        assert result.returncode == 1
        assert b"use --labels-format tiff or npy" in result.stderr
        assert not out.exists() or not any(out.iterdir())
        return
    assert result.returncode == 0, result.stderr
    (written,) = list(out.iterdir())
    suffix = {"png": ".png", "tiff": ".tif", "npy": ".npy"}.get(fmt, ".png" if fits_png else ".tif")
    assert written.name == "flat_labels" + suffix
    if suffix == ".npy":
        labels = np.load(written)
        assert labels.dtype == np.int32
    elif suffix == ".tif":
        labels = tifffile.imread(written)
        assert labels.dtype == np.int32
        np.testing.assert_array_equal(np.asarray(Image.open(written)), expected)
    else:
        with Image.open(written) as png:
            assert png.mode.startswith("I")
            labels = np.asarray(png)
    np.testing.assert_array_equal(labels, expected)


def test_regions_tables_are_those_of_vuro_regions(tool, tmp_path):
    image = np.asarray(Image.open(os.path.join(os.environ.get("VURO_SOURCE", "."), "samples",
                                               "astronaut.png")).convert("RGB"))
    Image.fromarray(image).save(tmp_path / "in.png")
    result = run(tool, "-k", 200, "--outputs", "labels,regions", "--labels-format", "npy",
                 "-o", tmp_path, tmp_path / "in.png")
    assert result.returncode == 0, result.stderr
    labels = np.load(tmp_path / "in_labels.npy")
    want = vuro.regions(labels, image)
    with open(tmp_path / "in_regions.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == labels.max() + 1
    for row in rows:
        v = int(row["label"])
        assert int(row["area"]) == want["area"][v]
        assert int(row["perimeter"]) == want["perimeter"][v]
        assert [int(row[k]) for k in ("min_row", "min_col", "max_row", "max_col")] == \
            list(want["bbox"][v])
        got = [float(row[k]) for k in ("centroid_row", "centroid_col")]
        np.testing.assert_allclose(got, want["centroid"][v], atol=5e-4)
        got = [float(row[k]) for k in ("mean_red", "mean_green", "mean_blue")]
        np.testing.assert_allclose(got, want["mean_rgb"][v], atol=5e-4)
        got = [float(row[k]) for k in ("mean_L", "mean_a", "mean_b")]
        np.testing.assert_allclose(got, want["mean_lab"][v], atol=5e-4)
    with open(tmp_path / "in_adjacency.csv", newline="") as f:
        pairs = [[int(x) for x in r] for r in list(csv.reader(f))[1:]]
    np.testing.assert_array_equal(np.array(pairs), vuro.adjacency(labels))


def test_json_is_valid_for_any_file_name(tool, tmp_path):
    names = [b"plain.png", "caf\u00e9 \u6771\u4eac.png".encode(), b"latin1-\xe9t\xe9.png",
             b'quote"back\\slash.png', b"tab\tnew\nline\x1b[31m.png"]
    image = np.random.default_rng(3).integers(0, 256, (24, 32, 3), dtype=np.uint8)
    paths = []
    for name in names:
        path = os.path.join(os.fsencode(tmp_path), name)
        Image.fromarray(image).save(path, format="PNG")
        paths.append(path)
    out = os.path.join(os.fsencode(tmp_path), b"out")
    missing = os.path.join(os.fsencode(tmp_path), b"gone-\xff.png")
    result = subprocess.run([os.fsencode(tool), b"--json", b"-k", b"10", b"-o", out, *paths,
                             missing], capture_output=True)
    assert result.returncode == 1
    lines = result.stdout.decode("utf-8").splitlines()
    assert len(lines) == len(paths) + 1
    for path, line in zip(paths + [missing], lines):
        record = json.loads(line)
        assert os.fsencode(record["input"]) == path
    for line in lines[:-1]:
        record = json.loads(line)
        assert os.path.exists(os.fsencode(record["outputs"]["labels"]))
    assert "error" in json.loads(lines[-1])
    # The summary for people shows control characters escaped, one line per message.
    text = subprocess.run([os.fsencode(tool), b"-k", b"10", b"-o", out, paths[-1]],
                          capture_output=True)
    assert b"\\x09new\\x0aline\\x1b[31m" in text.stdout
    assert b"\x1b" not in text.stdout
