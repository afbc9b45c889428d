"""SLIC superpixels for numpy arrays, computed by the vuro library.

    import vuro
    labels = vuro.slic(image, n_segments=400, compactness=10)
    overlay = vuro.mark_boundaries(image, labels)

The compute library and the host platform libraries it needs ship inside this package,
beside the native module, which loads them from there.
"""

from vuro._vuro import (
    LibraryError,
    __version__,
    library_path,
    mark_boundaries,
    mean_colors,
    regions,
    rgb2lab,
    release_buffers,
    rgb2lab_reference,
    slic_batch,
)
from vuro._graph import adjacency
from vuro._slic import slic

__all__ = [
    "LibraryError",
    "adjacency",
    "mark_boundaries",
    "mean_colors",
    "regions",
    "rgb2lab",
    "release_buffers",
    "rgb2lab_reference",
    "slic",
    "slic_batch",
]
