"""mask, slic_zero and enforce_connectivity=False through vuro.slic, against the tool's --mask,
--zero and --no-connectivity, with the properties that define them."""

import numpy as np
import pytest
from PIL import Image

import vuro
from conftest import pictures

PHOTO = pictures()[-1][1]


def disc_and_bar(shape):
    yy, xx = np.mgrid[:shape[0], :shape[1]]
    disc = (xx - shape[1] // 3) ** 2 + (yy - shape[0] // 2) ** 2 < (shape[0] // 4) ** 2
    bar = (xx > shape[1] * 2 // 3) & (xx < shape[1] - 10) & (yy > 20) & (yy < 60)
    return disc, bar


@pytest.mark.parametrize("slic_zero", [False, True])
def test_a_mask_keeps_every_superpixel_inside_one_part(run_tool, slic_zero):
    disc, bar = disc_and_bar(PHOTO.shape[:2])
    mask = disc | bar
    labels = vuro.slic(PHOTO, n_segments=300, mask=mask, slic_zero=slic_zero)
    assert (labels[~mask] == 0).all()
    assert labels[mask].min() == 1
    used = np.unique(labels[mask])
    np.testing.assert_array_equal(used, np.arange(1, labels.max() + 1))
    in_disc, in_bar = set(np.unique(labels[disc])), set(np.unique(labels[bar]))
    assert in_disc and in_bar and not in_disc & in_bar
    # Seeds in proportion to area: the parts' superpixels per pixel agree within a third (the
    # bar holds about 20 superpixels, so one more or less moves the ratio by 5 %).
    density = [len(in_disc) / disc.sum(), len(in_bar) / bar.sum()]
    assert max(density) / min(density) < 1.4, density
    # Labels the same as the tool's with the mask as a grey PNG; start_label does not move them.
    Image.fromarray(mask.astype(np.uint8) * 255).save(run_tool.tmp / "mask.png")
    extra = ["--max-size", "3", "--mask", str(run_tool.tmp / "mask.png")]
    if slic_zero:
        extra.append("--zero")
    expected, _, _ = run_tool(PHOTO, 300, 10, 10, 0.5, extra=extra)
    np.testing.assert_array_equal(labels, expected)
    np.testing.assert_array_equal(
        vuro.slic(PHOTO, n_segments=300, mask=mask.astype(np.uint8), slic_zero=slic_zero,
                  start_label=0), labels)


def isoperimetric(labels):
    r = vuro.regions(labels)
    area, perimeter = r["area"].astype(float), r["perimeter"].astype(float)
    used = area > 0
    return float((area[used] ** 2 * 4 * np.pi / perimeter[used] ** 2).sum() / area[used].sum())


@pytest.mark.parametrize("k", [200, 600])
def test_slic_zero_is_more_compact_than_slic_at_the_same_count(k):
    slic = vuro.slic(PHOTO, n_segments=k)
    zero = vuro.slic(PHOTO, n_segments=k, slic_zero=True)
    assert abs(zero.max() - slic.max()) < 0.25 * slic.max()
    assert isoperimetric(zero) > isoperimetric(slic) + 0.03


def test_without_connectivity_every_pixel_is_labelled_with_its_seed(run_tool):
    raw = vuro.slic(PHOTO, n_segments=200, enforce_connectivity=False, max_size_factor=None,
                    start_label=1)
    assert raw.min() == 1
    np.testing.assert_array_equal(np.unique(raw), np.arange(1, raw.max() + 1))
    connected = vuro.slic(PHOTO, n_segments=200, max_size_factor=None, start_label=1)
    assert not np.array_equal(raw, connected)
    expected, _, _ = run_tool(PHOTO, 200, 10, 10, 0.5, extra=["--no-connectivity"])
    np.testing.assert_array_equal(raw, expected + 1)


def test_lab_planes_given_directly_are_segmented_as_the_library_converts_them():
    lab = vuro.rgb2lab(PHOTO)
    np.testing.assert_array_equal(vuro.slic(lab, 300, convert2lab=False), vuro.slic(PHOTO, 300))
    # float64, another layout: the same values.
    np.testing.assert_array_equal(
        vuro.slic(np.asfortranarray(lab.astype(np.float64)), 300, convert2lab=False),
        vuro.slic(PHOTO, 300))
    for bad, message in [(PHOTO, "floating-point image of 3 channels"),
                         (lab[..., :1], "3 channels"),
                         (lab * 10, r"\[-200, 250\]"),
                         (np.where(lab > 50, np.nan, lab), r"\[-200, 250\]")]:
        with pytest.raises(ValueError, match=message):
            vuro.slic(bad, 300, convert2lab=False)
    with pytest.raises(ValueError, match="sigma"):
        vuro.slic(lab, 300, convert2lab=False, sigma=1)
