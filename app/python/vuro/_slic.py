"""vuro.slic with scikit-image's signature: the positional order of skimage.segmentation.slic,
its keywords, and loud one-line errors for what vuro does not take."""

import math
import numbers

from vuro import _vuro

# Keywords scikit-image had once and dropped, with what replaced them.
_REMOVED = {
    "multichannel": "use channel_axis (None for a grey image without a channel axis)",
    "max_iter": "use max_num_iter",
}


def _whole(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"vuro.slic: {name} must be a whole number, not {type(value).__name__}")
    if not math.isfinite(value) or value != int(value):
        raise ValueError(f"vuro.slic: {name} must be a whole number, got {value!r}")
    return int(value)


def _real(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"vuro.slic: {name} must be a number, not {type(value).__name__}")
    return float(value)


def _same_along_axes(name, value, neutral):
    """A scalar, or a sequence whose entries are all equal (the same value on every axis)."""
    if value is None:
        return neutral
    if isinstance(value, numbers.Real) and not isinstance(value, bool):
        return float(value)
    try:
        values = [float(v) for v in value]
    except TypeError:
        raise TypeError(f"vuro.slic: {name} must be a number or a sequence of numbers, "
                        f"not {type(value).__name__}") from None
    if values and all(v == values[0] for v in values):
        return values[0]
    raise NotImplementedError(f"vuro.slic: {name} must be the same on every axis, got {values}")


def slic(image, n_segments=100, compactness=10.0, max_num_iter=10, sigma=0, spacing=None,
         convert2lab=None, enforce_connectivity=True, min_size_factor=0.5, max_size_factor=3,
         slic_zero=False, start_label=0, mask=None, *, channel_axis=-1, workers=None,
         subsample=_vuro._default_subsample, **others):
    """Segments an image into superpixels with SLIC.

    The parameters are scikit-image's, in its order; workers is vuro's own.

    image : numpy.ndarray
        (H, W) grey, or (H, W, C) with C = 1, 3 (RGB) or 4 (RGBA; alpha is ignored). uint8;
        uint16, converted to 8 bits as round(v / 257); or floating point in [0, 1],
        converted as rint(255 * v). Any memory layout.
    n_segments : int
        Superpixels to aim for, 1 to 10000000 (a float with a whole value is taken); the
        result has about as many. At most one per pixel.
    compactness : float
        The colour difference (L1 distance in Lab units) that weighs as much as a distance
        of one grid step, sqrt(H * W / n_segments); 0 to 1000. Larger values give more
        regular superpixels.
    max_num_iter : int
        SLIC iterations, 1 to 1000. Ctrl-C (any exception a signal handler raises) stops
        the call after the iteration that is running, with KeyboardInterrupt; the module
        stays usable.
    sigma : float
        Standard deviation in pixels of a Gaussian that smooths every channel before the
        segmentation (0: none), cut at 4 sigma, edges mirrored; 0 to 100. A sequence is taken
        when its entries are all equal.
    spacing : None
        Only square pixels: None, or the same spacing on every axis.
    convert2lab : None or True
        The image is always converted to Lab by the library.
    enforce_connectivity : bool
        Only True: every superpixel is one 4-connected region.
    min_size_factor : float
        Fragments smaller than this fraction of H * W / n_segments are merged into a
        neighbour; 0 to 1.
    max_size_factor : float or None
        Superpixels larger than this factor times H * W / n_segments are split into
        4-connected pieces of at most that size, as scikit-image does; None splits nothing.
    slic_zero : False
        Not supported.
    start_label : int
        0 or 1, the first label.
    mask : None
        Not supported.
    channel_axis : int or None
        The axis of a 3-D image that holds the channels; None only for 2-D images.
    workers : int or None
        Threads of the segmentation, 1 to 256; None uses every core. The labels do not
        depend on it. Where the system allows fewer threads, the call uses those it can
        start. An image gets no more workers than it keeps busy, about one per 36 000
        pixels: more would be slower.
    subsample : int
        vuro's own: every iteration but the last looks only at every subsample-th pixel
        along each axis (a lattice that moves from iteration to iteration), at about
        1 / subsample**2 of the work; the last labels every pixel. 1 (every iteration sees
        every pixel), 2 (the default), 4 or 8; lowered for small superpixels until a
        seed's window holds at least three samples to each side.

    Returns int32 labels of shape (H, W), start_label .. start_label + count - 1, numbered
    in the raster order of each superpixel's first pixel.

    Raises TypeError for an image that is not a numpy array or an unknown keyword,
    ValueError for a shape, dtype or value that cannot be segmented, NotImplementedError
    for a scikit-image feature vuro lacks, vuro.LibraryError when the library fails.
    """
    if others:
        name = next(iter(others))
        if name in _REMOVED:
            raise TypeError(f"vuro.slic: keyword {name!r} was removed from scikit-image's slic: "
                            f"{_REMOVED[name]}")
        raise TypeError(f"vuro.slic() got an unexpected keyword argument {name!r}")
    # In the positional order, so that a call in another order fails at its first misfit.
    n_segments = _whole("n_segments", n_segments)
    compactness = _real("compactness", compactness)
    max_num_iter = _whole("max_num_iter", max_num_iter)
    sigma = _same_along_axes("sigma", sigma, 0.0)
    if _same_along_axes("spacing", spacing, 1.0) != 1.0:
        raise NotImplementedError("vuro.slic: only square pixels (spacing None or all 1)")
    return _vuro._slic(
        image=image, n_segments=n_segments, compactness=compactness, max_num_iter=max_num_iter,
        sigma=sigma, convert2lab=convert2lab,
        enforce_connectivity=bool(enforce_connectivity),
        min_size_factor=_real("min_size_factor", min_size_factor),
        max_size_factor=None if max_size_factor is None else _real("max_size_factor",
                                                                  max_size_factor),
        slic_zero=bool(slic_zero), start_label=_whole("start_label", start_label), mask=mask,
        channel_axis=channel_axis, workers=workers, subsample=_whole("subsample", subsample))
