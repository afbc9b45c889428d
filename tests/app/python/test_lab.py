"""The two Lab conversions: the fixed-point one bit for bit, the float one against
scikit-image, and both for every input form."""

import numpy as np
import pytest

import vuro

# RGB -> (L, a, b) of the fixed-point conversion, exactly.
LISTED = [
    ((0, 0, 0), (0.0009765625, 0.0, 0.0)),
    ((255, 255, 255), (99.9964599609375, 0.0, -0.006103515625)),
    ((255, 0, 0), (53.236083984375, 80.108642578125, 67.22412109375)),
    ((0, 255, 0), (87.7337646484375, -86.1968994140625, 83.1787109375)),
    ((0, 0, 255), (32.2967529296875, 79.1778564453125, -107.861328125)),
    ((128, 128, 128), (53.5794677734375, -0.0152587890625, 0.0)),
]


@pytest.mark.parametrize("rgb,lab", LISTED)
def test_fixed_point_gives_the_listed_values(rgb, lab):
    out = vuro.rgb2lab(np.array([[rgb]], np.uint8))
    assert out.dtype == np.float32 and out.shape == (1, 1, 3)
    np.testing.assert_array_equal(out[0, 0], np.array(lab, np.float32))


def fixed_point_model(rgb):
    """The Q15 arithmetic of the conversion in numpy, tables made from their rules."""
    c = np.arange(256)
    linear = np.round(32768 * ((c / 255 + 0.055) / 1.055) ** 2.4).astype(np.uint32)
    linear[:11] = (c[:11] * 40739) >> 12
    cube = np.round(32768 * (np.arange(1025) / 1024) ** (1 / 3)).astype(np.uint32)
    cube = np.append(cube, 32768)
    r, g, b = (linear[rgb[..., i]] for i in range(3))
    x = ((g * 49311) >> 17) + ((r * 56880) >> 17) + ((b * 49766) >> 18)
    y = ((g * 46868) >> 16) + ((r * 55751) >> 18) + ((b * 37840) >> 19)
    z = ((g * 57397) >> 19) + ((r * 37241) >> 21) + ((b * 57201) >> 16)

    def f(t):
        i, rest = t >> 5, t & 31
        table = (cube[np.minimum(i + 1, 1025)] * rest + cube[i] * (32 - rest)) >> 5
        return np.where(t >= 291, table, 4520 + ((t * 63792) >> 13)).astype(np.int64)

    fx, fy, fz = f(x), f(y), f(z)
    lab = [fy.astype(np.float32) * np.float32(116 / 32768) - np.float32(16),
           (fx - fy).astype(np.float32) * np.float32(500 / 32768),
           (fy - fz).astype(np.float32) * np.float32(200 / 32768)]
    return np.stack(lab, axis=-1)


def test_fixed_point_matches_an_independent_model():
    rng = np.random.default_rng(7)
    rgb = rng.integers(0, 256, (301, 317, 3), dtype=np.uint8)
    # Every value of each channel alone, and all greys.
    ramp = np.arange(256, dtype=np.uint8)
    rgb[0, :256] = np.stack([ramp, ramp * 0, ramp * 0], -1)
    rgb[1, :256] = np.stack([ramp * 0, ramp, ramp * 0], -1)
    rgb[2, :256] = np.stack([ramp * 0, ramp * 0, ramp], -1)
    rgb[3, :256] = ramp[:, None]
    np.testing.assert_array_equal(vuro.rgb2lab(rgb), fixed_point_model(rgb))


def sample_colours():
    rng = np.random.default_rng(11)
    corners = np.array([[r, g, b] for r in (0, 255) for g in (0, 255) for b in (0, 255)])
    dark = np.stack([np.arange(24)] * 3, -1)
    return np.concatenate([corners, dark, rng.integers(0, 256, (4000, 3))]).astype(np.uint8)


def test_reference_agrees_with_scikit_image():
    color = pytest.importorskip("skimage.color", reason="scikit-image (python3-skimage) is "
                                "not installed: no outside reference to compare with")
    rgb = sample_colours().reshape(-1, 1, 3)
    np.testing.assert_allclose(vuro.rgb2lab_reference(rgb), color.rgb2lab(rgb), rtol=0,
                               atol=0.01)


def test_fixed_point_stays_near_the_reference():
    rgb = sample_colours()[None]
    # A few hundredths in general, more in the darkest colours.
    np.testing.assert_allclose(vuro.rgb2lab(rgb), vuro.rgb2lab_reference(rgb), rtol=0,
                               atol=0.3)


@pytest.mark.parametrize("convert", [vuro.rgb2lab, vuro.rgb2lab_reference],
                         ids=["fixed", "reference"])
@pytest.mark.parametrize("channel,axis,sign", [
    (0, 1, +1),  # more red: redder (a up)
    (1, 1, -1),  # more green: greener (a down)
    (2, 2, -1),  # more blue: bluer (b down)
])
def test_each_channel_is_read_from_its_own_place(convert, channel, axis, sign):
    base = np.array([[[90, 100, 110]]], np.uint8)
    more = base.copy()
    more[..., channel] += 80
    assert np.sign(convert(more)[0, 0, axis] - convert(base)[0, 0, axis]) == sign


@pytest.mark.parametrize("convert", [vuro.rgb2lab, vuro.rgb2lab_reference],
                         ids=["fixed", "reference"])
def test_every_input_form_gives_the_values_of_its_rgb(convert):
    rng = np.random.default_rng(3)
    rgb = rng.integers(0, 256, (23, 31, 3), dtype=np.uint8)
    expected = convert(rgb)
    alpha = np.full((23, 31, 1), 9, np.uint8)
    forms = [
        (np.concatenate([rgb, alpha], -1), {}),
        (np.asfortranarray(rgb), {}),
        (rgb[::-1, ::-1][::-1, ::-1], {}),
        (np.moveaxis(rgb, -1, 0), {"channel_axis": 0}),
        (rgb / 255.0, {}),
    ]
    for image, kwargs in forms:
        np.testing.assert_array_equal(convert(image, **kwargs), expected)
    grey = rgb[..., 1]
    np.testing.assert_array_equal(convert(grey), convert(np.repeat(grey[..., None], 3, -1)))
