"""SLIC superpixels on Dask: images larger than one machine's memory, and whole datasets.

    import dask.array as da
    import vuro.dask
    image = vuro.dask.open_image("scene.zarr")            # (H, W, 3) uint8, chunked
    labels = vuro.dask.slic(image, step=40)               # int64 labels, same chunks
    vuro.dask.save_labels(labels, "scene_labels.zarr")

The labels are those of vuro.slic on the whole image with the same parameters, byte for
byte, whatever the chunking and the number of workers: every iteration sums its per-seed
statistics over a fixed grid of blocks exactly, connectivity joins the chunks' components
across their borders before it applies the whole-image rule, and each oversized superpixel is
split in a window around it as the whole image's split would cut it.

Needs Debian's python3-dask and python3-distributed; zarr files need python3-zarr, TIFF files
python3-tifffile.
"""

import os
import pathlib
import tempfile

import dask
import dask.array as da
import numpy as np

import vuro
from vuro import _vuro

__all__ = [
    "enforce_connectivity",
    "local_client",
    "slic",
    "open_image",
    "overlay",
    "save_labels",
    "slic_files",
]


_local = None


def local_client():
    """The LocalCluster that vuro.dask starts when no distributed client exists: worker
    processes on this machine, started on first use and closed when the interpreter exits."""
    global _local
    if _local is None:
        import atexit

        import distributed

        cluster = distributed.LocalCluster(processes=True, dashboard_address=None)
        _local = distributed.Client(cluster)
        atexit.register(lambda: (_local.close(), cluster.close()))
    return _local


def _default_client(client):
    """Where the labels will be computed: the client given, one connected to a scheduler
    address (which becomes dask's default, as any new distributed.Client does), the current
    default client, or else local_client()."""
    import distributed

    if isinstance(client, distributed.Client):
        return client
    if isinstance(client, str):
        return distributed.Client(client)
    if client is not None:
        raise TypeError("client must be None, a scheduler address or a distributed.Client, "
                        f"got {type(client).__name__}")
    try:
        return distributed.get_client()
    except ValueError:
        return local_client()


# ---------------------------------------------------------------------------------------------
# SLIC: the iterations as maps over the chunks and reduces of their block statistics

BLOCK_SIDE = _vuro._block_side
MAX_CHUNK_SIDE = _vuro._max_tile_side


def _tile_chunks(chunks, size):
    """Chunks along one axis that the tile step takes: all but the last a multiple of the
    block side, none above the largest tile side; the chunks themselves when they are."""
    inner_ok = all(c % BLOCK_SIDE == 0 for c in chunks[:-1])
    if inner_ok and max(chunks) <= MAX_CHUNK_SIDE:
        return tuple(chunks)
    side = int(round(np.mean(chunks) / BLOCK_SIDE)) * BLOCK_SIDE
    side = min(MAX_CHUNK_SIDE, max(BLOCK_SIDE, side))
    return (side,) * (size // side) + ((size % side,) if size % side else ())


def _convert(block, x0, y0, layout):
    return _vuro._convert_tile(np.ascontiguousarray(block), x0, y0, *layout)


def _window(pieces):
    """One array from the grid (rows of pieces) of the chunks' parts that a window spans."""
    return np.concatenate([np.concatenate([np.asarray(p) for p in row], axis=1)
                           for row in pieces], axis=0)


def _place(pieces, wx0, wy0, x0, y0, w, h, layout):
    """The seeds of one chunk, from its window given as the pieces of the chunks it spans (the
    chunk itself and the thin strips of its neighbours that the seeds' reach needs)."""
    return _vuro._place_seeds(_window(pieces), wx0, wy0, x0, y0, w, h, *layout)


def _merge_seeds(pieces, count):
    """The seeds placed by every chunk, each written by exactly one."""
    x, y = np.zeros(count), np.zeros(count)
    l, a, b = (np.zeros(count, np.float32) for _ in range(3))
    placed = np.zeros(count, np.int64)
    for index, *values in pieces:
        np.add.at(placed, index, 1)
        for out, v in zip((x, y, l, a, b), values):
            out[index] = v
    if not (placed == 1).all():
        raise RuntimeError("vuro.dask.slic: the chunks did not place every seed exactly once")
    return (x, y, l, a, b)


def _step(source, x0, y0, w, h, seeds, layout, last, iteration, subsample, rows=None):
    """One tile's step: its block partials, or in the last iteration its labels. rows: the
    band (first, end) of a chunk kept as pixels that the tile is, else the whole chunk."""
    if not isinstance(source, tuple):
        source = np.ascontiguousarray(source if rows is None else source[rows[0]:rows[1]])
    labels, partials = _vuro._tile_step(source, x0, y0, w, h, seeds, *layout, last,
                                        iteration=iteration, subsample=subsample)
    return labels if last else partials


def _bands(height, per_chunk):
    """A chunk's rows cut into `per_chunk` bands of whole blocks (as even as blocks allow)."""
    blocks = -(-height // BLOCK_SIDE)
    cuts = sorted({min(height, BLOCK_SIDE * (blocks * k // per_chunk)) for k in range(per_chunk + 1)})
    return list(zip(cuts[:-1], cuts[1:]))


def _concatenate(pieces):
    return np.concatenate(pieces, axis=0)


def _pick(values, index):
    """values[index] as a task of its own. Dask inlines operator.getitem into every task that
    uses it, which would make each of them compute `values` again."""
    return values[index]


def _move(seeds, partials, layout):
    return _vuro._move_seeds(seeds, list(partials), *layout)


def slic(image, n_segments=None, *, step=None, compactness=10.0, max_num_iter=10,
         min_size_factor=0.5, max_size_factor=3, start_label=0, keep="lab", client=None,
         subsample=_vuro._default_subsample):
    """SLIC superpixels of a chunked image, with exactly the labels of vuro.slic on the whole
    image, whatever the chunks and the workers.

    image: a dask array (H, W, 3) uint8 chunked in H and W (a numpy array is cut into chunks
    of 2048 x 2048). Chunks whose sides are not multiples of 64 pixels (the last in each
    direction excepted), or above 16384, are rechunked to multiples of 64 for the segmentation;
    the labels come back in the image's own chunks.
    n_segments or step: the superpixels to aim for, or the grid step in pixels between them
    (n_segments = round(H * W / step**2)); by default n_segments = 100, as vuro.slic.
    compactness, max_num_iter, min_size_factor, max_size_factor, start_label, subsample: as
    vuro.slic (superpixels above max_size_factor times H * W / n_segments pixels split; None:
    none).
    keep: what the workers keep of each chunk between iterations: "lab" its Lab planes (18
    bytes per pixel, fastest) or "rgb" its pixels (3 bytes per pixel), converted again in each
    iteration.
    client: the cluster that segments: None for the default distributed client, or
    local_client() when there is none; a scheduler address; or a distributed.Client.

    Returns an int64 dask array of labels with the image's chunks. The iterations start on
    the cluster at once. With max_size_factor=None the call returns at once and the last step
    (connectivity) runs when the labels are computed or stored (save_labels), on the same
    cluster; otherwise the call waits for the segmentation to find the oversized superpixels
    (the workers keep its labels, 4 bytes per pixel over the cluster) and only their split
    and the numbering remain for then. Per iteration, each chunk's task labels its pixels
    from the seeds and returns its blocks' partial statistics; one task sums them and moves
    the seeds. Only the seeds and the partials travel; the chunks stay on the workers that
    hold them.
    """
    if isinstance(image, np.ndarray):
        image = da.from_array(image, chunks=(2048, 2048, -1))
    if not isinstance(image, da.Array):
        raise TypeError(f"vuro.dask.slic: image must be a dask array, got {type(image).__name__}")
    if image.ndim != 3 or image.shape[2] != 3 or image.dtype != np.uint8:
        raise ValueError("vuro.dask.slic: image must be (H, W, 3) uint8, got "
                         f"{image.shape} {image.dtype}")
    height, width = image.shape[:2]
    if height < 1 or width < 1:
        raise ValueError(f"vuro.dask.slic: image of {height}x{width} pixels has none")
    if n_segments is not None and step is not None:
        raise ValueError("vuro.dask.slic: give n_segments or step, not both")
    if step is not None:
        if not step > 0:
            raise ValueError(f"vuro.dask.slic: step must be positive, got {step}")
        n_segments = max(1, int(round(height * width / float(step) ** 2)))
    elif n_segments is None:
        n_segments = 100
    if int(n_segments) != n_segments or n_segments < 1:
        raise ValueError(f"vuro.dask.slic: n_segments must be an integer >= 1, got {n_segments}")
    if not 0 <= compactness <= 1000:
        raise ValueError(f"vuro.dask.slic: compactness must lie in [0, 1000], got {compactness}")
    if int(max_num_iter) != max_num_iter or max_num_iter < 1:
        raise ValueError(f"vuro.dask.slic: max_num_iter must be at least 1, got {max_num_iter}")
    if not 0 <= min_size_factor <= 1:
        raise ValueError("vuro.dask.slic: min_size_factor must lie in [0, 1], got "
                         f"{min_size_factor}")
    if max_size_factor is not None and not (1 <= max_size_factor < float("inf")):
        raise ValueError("vuro.dask.slic: max_size_factor must be None or a finite number >= 1, "
                         f"got {max_size_factor}")
    if start_label not in (0, 1):
        raise ValueError(f"vuro.dask.slic: start_label must be 0 or 1, got {start_label}")
    if subsample not in (1, 2, 4, 8):
        raise ValueError(f"vuro.dask.slic: subsample must be 1, 2, 4 or 8, got {subsample!r}")
    if keep not in ("lab", "rgb"):
        raise ValueError(f"vuro.dask.slic: keep must be 'lab' or 'rgb', got {keep!r}")
    superpixels = int(min(n_segments, height * width))  # one per pixel at most, as vuro.slic
    layout = (width, height, superpixels, float(compactness))
    count = _vuro._layout(*layout)["seeds"]  # refuses what the loop cannot segment
    run = _default_client(client)

    original = image.chunks[:2]
    tiles = (_tile_chunks(original[0], height), _tile_chunks(original[1], width))
    # The chunks read once and kept by the workers for all iterations, as they are or
    # converted; the windows of the seeds are cut from them.
    image = run.persist(image.rechunk(tiles + ((3,),)))
    y0s, x0s = _grid_offsets(tiles[0]), _grid_offsets(tiles[1])
    blocks = image.to_delayed(optimize_graph=False)[:, :, 0]
    reach = _vuro._seed_reach
    keys = [(i, j) for i in range(len(y0s)) for j in range(len(x0s))]
    kept = [dask.delayed(_convert, pure=True)(blocks[i, j], x0s[j], y0s[i], layout)
            if keep == "lab" else blocks[i, j] for i, j in keys]
    pieces = []
    for i, j in keys:
        # The chunk grown by the seeds' reach: their gradients look that far.
        y0, x0, h, w = y0s[i], x0s[j], tiles[0][i], tiles[1][j]
        wy0, wx0 = max(0, y0 - reach), max(0, x0 - reach)
        window = image[wy0:min(height, y0 + h + reach), wx0:min(width, x0 + w + reach)]
        # Piece by piece, so that the task runs where the chunk is and only the strips move.
        parts = window.to_delayed(optimize_graph=False)[:, :, 0].tolist()
        pieces.append(dask.delayed(_place, pure=True)(parts, wx0, wy0, x0, y0, w, h, layout))
    # Each iteration goes to the cluster as soon as it is described, on the results of the one
    # before (futures): only the seeds and the partials move; the kept chunks stay put.
    if keep == "lab":
        kept = run.persist(kept)
    seeds = run.compute(dask.delayed(_merge_seeds, pure=True)(pieces, count))
    # A chunk kept as pixels steps in bands when the chunks are few: with at least eight tasks
    # per worker thread, the last wave of each iteration leaves few threads idle.
    threads = sum(run.nthreads().values()) or 1
    per_chunk = 1 if keep == "lab" else max(1, min(4, -(-8 * threads // len(keys))))
    bands = {key: _bands(tiles[0][key[0]], per_chunk) for key in keys}
    for iteration in range(int(max_num_iter)):
        last = iteration == max_num_iter - 1
        steps = [[dask.delayed(_step, pure=True)(source, x0s[j], y0s[i] + r0, tiles[1][j],
                                                 r1 - r0, seeds, layout, last, iteration,
                                                 int(subsample),
                                                 None if per_chunk == 1 else (r0, r1))
                  for r0, r1 in bands[i, j]] for (i, j), source in zip(keys, kept)]
        if last:
            steps = run.compute([dask.delayed(_concatenate, pure=True)(bands_of)
                                 if len(bands_of) > 1 else bands_of[0] for bands_of in steps])
        else:
            seeds = run.compute(dask.delayed(_move, pure=True)(
                seeds, [step for bands_of in steps for step in bands_of], layout))
    step_of = dict(zip(keys, steps))
    labels = da.block([[da.from_delayed(step_of[i, j], shape=(h, w), dtype=np.int32)
                        for j, w in enumerate(tiles[1])] for i, h in enumerate(tiles[0])])
    # From here the labels hold all that is needed: the workers may let go of the chunks.
    del image, blocks, kept, window, parts, pieces, seeds, steps, step_of
    min_size = _vuro._min_size(height * width, superpixels, float(min_size_factor))
    if max_size_factor is None:
        labels, _ = enforce_connectivity(labels, min_size, start_label=start_label)
    else:
        most = _vuro._max_size(height * width, superpixels, float(max_size_factor))
        # Handed over, so that no name here keeps the segmentation's labels once summarised.
        held = [labels]
        del labels
        labels = _split_large(held, min_size, most, run, start_label)
    return labels.rechunk(original) if tiles != original else labels


# ---------------------------------------------------------------------------------------------
# Oversized superpixels split, as on the whole image
#
# The whole image's rule: every superpixel above `most` pixels is cut into pieces of at most
# `most` pixels by breadth-first fills from its first pixel, and all regions are numbered again
# in raster order of their first pixels. A superpixel's fills look at its own pixels only, so
# each one is split on its own in a window around it (its bounding box), wherever its pixels
# lie. Its first piece keeps its first pixel, so the numbering only makes room for the further
# pieces: with the labels in raster order of first pixels, a piece whose first pixel comes
# after those of r labels is numbered r plus the further pieces before it, and every label u
# moves up by the number of further pieces that come before its first pixel.


def _label_stats(block, x0, y0, width):
    """Per label of a chunk: (lowest label, pixel counts, first pixels) from the lowest on."""
    return _vuro._label_stats(np.asarray(block, dtype=np.int32), x0, y0, width)


def _oversized(stats, most):
    """The labels above `most` pixels, in order, and the number of labels."""
    count = max(low + counts.size for low, counts, _ in stats)
    total = np.zeros(count, np.int64)
    for low, counts, _ in stats:
        total[low:low + counts.size] += counts
    over = np.flatnonzero(total > most)
    return over, count


def _first_pixels(stats, count):
    """Every label's first pixel (a raster index): the earliest over the chunks."""
    first = np.full(count, np.iinfo(np.int64).max)
    for low, _, seen in stats:
        view = first[low:low + seen.size]
        np.minimum(view, np.where(seen < 0, np.iinfo(np.int64).max, seen), out=view)
    return first


def _boxes(block, x0, y0, over, count):
    """Bounding boxes (y0, y1, x0, x1, inclusive) of the oversized labels seen in a chunk."""
    block = np.asarray(block)
    flagged = np.zeros(count, bool)
    flagged[over] = True
    present = flagged[block]
    if not present.any():
        return {}
    ys, xs = np.nonzero(present)
    values = block[ys, xs]
    order = np.argsort(values, kind="stable")
    values, ys, xs = values[order], ys[order], xs[order]
    starts = np.flatnonzero(np.r_[True, values[1:] != values[:-1]])
    return {int(v): (y0 + int(ys[a:b].min()), y0 + int(ys[a:b].max()),
                     x0 + int(xs[a:b].min()), x0 + int(xs[a:b].max()))
            for v, a, b in zip(values[starts], starts, np.r_[starts[1:], values.size])}


def _split_group(pieces, wx0, wy0, boxes, label_of, most, width):
    """Oversized superpixels split in one window that holds them all: per box, (box, its
    pieces in the box: 0 outside it, 1 .. n, the first pixels of pieces 2 .. n)."""
    window = _window(pieces)
    out = []
    for (by0, by1, bx0, bx1), label in zip(boxes, label_of):
        own = window[by0 - wy0:by1 + 1 - wy0, bx0 - wx0:bx1 + 1 - wx0] == label
        split, _ = _vuro._split_region(own.astype(np.int32), most)
        piece, first = np.unique(split, return_index=True)
        ys, xs = np.divmod(first[piece >= 2], split.shape[1])
        out.append(((by0, by1, bx0, bx1), split, (by0 + ys) * width + bx0 + xs))
    return out


def _numbering(first, groups):
    """Room for the further pieces: (how far every label moves up, per group and box the new
    labels of its pieces indexed by piece number)."""
    starts = np.concatenate([f for group in groups for _, _, f in group] + [np.zeros(0, np.int64)])
    before = np.searchsorted(first, starts)  # labels whose first pixel comes earlier
    order = np.argsort(starts, kind="stable")
    rank = np.empty_like(order)
    rank[order] = np.arange(order.size)
    labels_of = before + rank
    moves = np.cumsum(np.bincount(before, minlength=first.size)[:first.size])
    tables, k = [], 0
    for group in groups:
        per_box = []
        for _, _, f in group:
            per_box.append(np.concatenate([[0, 0], labels_of[k:k + f.size]]).astype(np.int64))
            k += f.size
        tables.append(per_box)
    return moves, tables


def _renumbered(block, x0, y0, moves, reach, start_label):
    """A chunk's final labels: each label moved up, the further pieces of the split
    superpixels that reach the chunk given their own."""
    block = np.asarray(block)
    out = block.astype(np.int64) + moves[block]
    h, w = block.shape
    for group, tables in reach:
        for ((by0, by1, bx0, bx1), split, _), table in zip(group, tables):
            ya, yb = max(by0, y0), min(by1 + 1, y0 + h)
            xa, xb = max(bx0, x0), min(bx1 + 1, x0 + w)
            if ya >= yb or xa >= xb:
                continue
            part = split[ya - by0:yb - by0, xa - bx0:xb - bx0]
            target = out[ya - y0:yb - y0, xa - x0:xb - x0]
            extra = part >= 2
            target[extra] = table[part[extra]]
    if start_label:
        out += start_label
    return out


def _numbered_from(labels, start_label):
    labels = labels.astype(np.int64)
    return labels + start_label if start_label else labels


def _split_large(held, min_size, most, run, start_label):
    """The segmentation's labels (the one item of `held`, taken from it) made connected, and
    every superpixel above `most` pixels split as vuro.slic splits it, numbered from
    start_label. Waits for the segmentation to learn which superpixels are oversized; the
    workers keep the connected labels meanwhile (4 bytes per pixel over the cluster), not the
    segmentation's."""
    labels, _ = _connectivity(held.pop(), min_size, 0, keep=True)
    height, width = labels.shape
    labels = run.persist(labels)
    blocks = labels.to_delayed(optimize_graph=False)
    y0s, x0s = _grid_offsets(labels.chunks[0]), _grid_offsets(labels.chunks[1])
    cells = [(i, j) for i in range(len(y0s)) for j in range(len(x0s))]
    # Kept as futures: the sizes find the oversized superpixels, the first pixels number them.
    stats = run.compute([dask.delayed(_label_stats, pure=True)(blocks[i, j], x0s[j], y0s[i],
                                                               width) for i, j in cells])
    over, count = run.submit(_oversized, stats, most).result()
    if over.size == 0:
        return _numbered_from(labels, start_label)
    found = run.gather(run.compute([dask.delayed(_boxes, pure=True)(
        blocks[i, j], x0s[j], y0s[i], over, count) for i, j in cells]))
    box = {}
    for chunk in found:
        for v, (a, b, c, d) in chunk.items():
            old = box.get(v, (a, b, c, d))
            box[v] = (min(a, old[0]), max(b, old[1]), min(c, old[2]), max(d, old[3]))
    # One task per chunk that holds the first corner of some boxes, in a window around them.
    groups = {}
    for v in over.tolist():
        b = box[v]
        corner = (np.searchsorted(y0s, b[0], "right") - 1, np.searchsorted(x0s, b[2], "right") - 1)
        groups.setdefault(corner, []).append((v, b))
    splits = []
    for members in groups.values():
        wy0, wy1 = min(b[0] for _, b in members), max(b[1] for _, b in members) + 1
        wx0, wx1 = min(b[2] for _, b in members), max(b[3] for _, b in members) + 1
        window = labels[wy0:wy1, wx0:wx1].to_delayed(optimize_graph=False).tolist()
        splits.append(((wy0, wy1, wx0, wx1), dask.delayed(_split_group, pure=True)(
            window, wx0, wy0, [b for _, b in members], [v for v, _ in members], most, width)))
    first = run.submit(_first_pixels, stats, count)
    numbering = dask.delayed(_numbering, pure=True)(first, [split for _, split in splits])
    moves = dask.delayed(_pick, pure=True)(numbering, 0)
    tables = dask.delayed(_pick, pure=True)(numbering, 1)
    rows = []
    for i, h in enumerate(labels.chunks[0]):
        row = []
        for j, w in enumerate(labels.chunks[1]):
            y0, x0 = y0s[i], x0s[j]
            reach = [(split, dask.delayed(_pick, pure=True)(tables, k))
                     for k, ((wy0, wy1, wx0, wx1), split) in enumerate(splits)
                     if wy0 < y0 + h and wy1 > y0 and wx0 < x0 + w and wx1 > x0]
            block = dask.delayed(_renumbered, pure=True)(blocks[i, j], x0, y0, moves, reach,
                                                         start_label)
            row.append(da.from_delayed(block, shape=(h, w), dtype=np.int64))
        rows.append(row)
    return da.block(rows)


# ---------------------------------------------------------------------------------------------
# Connectivity over chunks


def _grid_offsets(chunks):
    """Start of every chunk along one axis."""
    return np.concatenate([[0], np.cumsum(chunks)[:-1]]).astype(int).tolist()


def _summary(block, x0, y0, width, min_size, keep):
    """A chunk's summary, or with `keep` (components, summary)."""
    found = _vuro._chunk_components(np.asarray(block, dtype=np.int32), x0, y0, width, min_size)
    return found if keep else found[1]


def _join(summaries, rows, columns, min_size):
    tables, count = _vuro._join_chunks(list(summaries), rows, columns, min_size)
    return tables, count


def _relabel(block, x0, y0, width, min_size, table, start_label):
    """A chunk's final labels, its components found again."""
    components, _ = _vuro._chunk_components(np.asarray(block, dtype=np.int32), x0, y0, width,
                                            min_size)
    return _numbered(components, table, start_label)


def _numbered(components, table, start_label):
    # The labels of an int32 map number fewer than 2^31: int32 halves what the chunk holds.
    out = table.astype(np.int32)[components]
    if start_label:
        out += start_label
    return out


def enforce_connectivity(labels, min_size, *, start_label=0):
    """Every superpixel of a chunked label map made one 4-connected region, as vuro.slic does.

    labels: a 2-D dask array of integer labels (values within int32; -1 marks pixels no seed
    reached). Components of equal label smaller than min_size pixels, or unlabelled, are merged
    into a neighbour; the survivors are numbered start_label, start_label + 1, ... in raster
    order of their first pixels. Returns (a lazy int64 dask array with the same chunks, a lazy
    count). Each chunk's components are found where the chunk lies; only their summaries (a
    few numbers per component and per border pixel) meet in one task.
    """
    labels, count = _connectivity(labels, min_size, start_label)
    return labels.astype(np.int64), count


def _connectivity(labels, min_size, start_label, keep=False):
    """enforce_connectivity with int32 labels. keep: the components found for the summaries
    are kept until the relabelling (4 bytes per pixel), instead of found again from the
    labels, which then need not be kept: for labels that go once computed (the segmentation's
    own), not for labels held anyway."""
    if labels.ndim != 2:
        raise ValueError(f"enforce_connectivity: labels must be 2-D, got shape {labels.shape}")
    height, width = labels.shape
    row_chunks, column_chunks = labels.chunks
    y0s, x0s = _grid_offsets(row_chunks), _grid_offsets(column_chunks)
    blocks = labels.to_delayed()
    summaries = []
    for i, y0 in enumerate(y0s):
        for j, x0 in enumerate(x0s):
            summaries.append(dask.delayed(_summary, pure=True)(blocks[i, j], x0, y0, width,
                                                               int(min_size), keep))
    found = summaries
    if keep:
        summaries = [dask.delayed(_pick, pure=True)(both, 1) for both in found]
    joined = dask.delayed(_join, pure=True)(summaries, len(y0s), len(x0s), int(min_size))
    tables = dask.delayed(_pick, pure=True)(joined, 0)
    count = dask.delayed(_pick, pure=True)(joined, 1)
    rows = []
    for i, h in enumerate(row_chunks):
        row = []
        for j, w in enumerate(column_chunks):
            table = dask.delayed(_pick, pure=True)(tables, i * len(x0s) + j)
            if keep:
                components = dask.delayed(_pick, pure=True)(found[i * len(x0s) + j], 0)
                block = dask.delayed(_numbered, pure=True)(components, table, start_label)
            else:
                block = dask.delayed(_relabel, pure=True)(blocks[i, j], x0s[j], y0s[i], width,
                                                          int(min_size), table, start_label)
            row.append(da.from_delayed(block, shape=(h, w), dtype=np.int32))
        rows.append(row)
    return da.block(rows), count


# ---------------------------------------------------------------------------------------------
# Files: zarr and tiled TIFF/BigTIFF in and out


class _TiffRegions:
    """A TIFF file's first image as an array Dask can slice: every read opens the file, so
    the object travels to the workers as its path alone."""

    def __init__(self, path, level=0):
        import tifffile

        self.path = str(path)
        self.level = level
        try:
            with tifffile.TiffFile(self.path) as tif:
                if not tif.series:
                    raise ValueError("it holds no image")
                series = tif.series[0].levels[level]
                self.shape = tuple(series.shape)
                self.dtype = np.dtype(series.dtype)
                page = series.keyframe
                self.tile = (page.tilelength, page.tilewidth) if page.is_tiled else None
        except (tifffile.TiffFileError, ValueError, IndexError) as e:
            raise ValueError(f"open_image: {path} is not a readable TIFF image ({e})") from None
        self.ndim = len(self.shape)

    def __getitem__(self, key):
        import tifffile
        import zarr

        with tifffile.imread(self.path, aszarr=True, level=self.level) as store:
            return zarr.open(store, mode="r")[key]


def _as_rgb(block):
    block = np.asarray(block)
    if block.ndim == 2:
        return np.repeat(block[:, :, None], 3, axis=2)
    if block.shape[2] == 1:
        return np.repeat(block, 3, axis=2)
    return np.ascontiguousarray(block[:, :, :3])


def open_image(path, chunks=None):
    """A picture on disk as a lazy (H, W, 3) uint8 dask array, read chunk by chunk where the
    chunks are computed.

    path: a zarr array (a folder, or a .zip store) or a TIFF/BigTIFF file (tiled or in strips;
    its first image). Grey is repeated into three channels and alpha dropped. chunks: as in
    dask.array (for instance 2048 or (4096, 4096)); by default the zarr array's own chunks, or
    whole TIFF tiles grouped to about 2048 x 2048.
    """
    path = pathlib.Path(path)
    if not path.exists():
        raise FileNotFoundError(f"open_image: {path} does not exist")
    if path.suffix.lower() in (".tif", ".tiff", ".btf", ".tf8"):
        source = _TiffRegions(path)
        if chunks is None:
            tile = source.tile or (256, 256)
            chunks = tuple(max(t, 2048 // t * t) for t in tile)
        array = da.from_array(source, chunks=tuple(chunks) + (-1,) * (source.ndim - 2)
                              if not isinstance(chunks, int) else chunks,
                              lock=False, asarray=True, name=f"tiff-{path.name}-"
                              + dask.base.tokenize(str(path.resolve()), path.stat().st_mtime))
    else:
        import zarr

        stored = zarr.open(str(path), mode="r")
        if not hasattr(stored, "shape"):
            raise ValueError(f"open_image: {path} is a zarr group, not an array")
        array = da.from_zarr(stored, chunks=chunks if chunks is not None else stored.chunks)
    if array.ndim == 3 and array.shape[2] not in (1, 3, 4) or array.ndim not in (2, 3):
        raise ValueError(f"open_image: {path} holds shape {array.shape}, not a picture")
    if array.dtype != np.uint8:
        raise ValueError(f"open_image: {path} holds {array.dtype} samples; 8-bit pictures only")
    if array.ndim == 3:
        array = array.rechunk({2: -1})
    if array.ndim == 3 and array.shape[2] == 3:
        return array
    return array.map_blocks(_as_rgb, dtype=np.uint8,
                            chunks=array.chunks[:2] + ((3,),),
                            new_axis=None if array.ndim == 3 else 2)


def _temporary_beside(path):
    """A fresh name in path's folder, so that the final rename does not cross file systems."""
    fd, name = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".part", dir=path.parent)
    os.close(fd)
    os.unlink(name)
    return pathlib.Path(name)


def _replace(temporary, path):
    """Moves a finished output into place; a folder replaces an older one at the path."""
    if temporary.is_dir() and path.is_dir():
        import shutil

        old = _temporary_beside(path)
        os.replace(path, old)
        os.replace(temporary, path)
        shutil.rmtree(old)
    else:
        os.replace(temporary, path)


def _tiff_tiles(labels, tile):
    """The label map's tiles in the order TIFF stores them, fetched one row of tiles at a time
    (the edge tiles padded to full size)."""
    th, tw = tile
    height, width = labels.shape
    for y in range(0, height, th):
        band = np.asarray(labels[y:y + th].compute())
        for x in range(0, width, tw):
            piece = band[:, x:x + tw]
            if piece.shape != (th, tw):
                piece = np.pad(piece, ((0, th - piece.shape[0]), (0, tw - piece.shape[1])))
            yield np.ascontiguousarray(piece)


def save_labels(labels, path, *, tile=(512, 512)):
    """Writes a chunked label map without holding it in one process, atomically: the file (or
    folder) appears complete or not at all.

    path ending in .zarr: a zarr array of the labels' dtype and chunks, each chunk written by
    the worker that computed it. Ending in .tif or .tiff: a tiled BigTIFF of signed 32-bit
    labels (tile: its tile size, multiples of 16), written by this process one row of tiles at
    a time; the labels are computed once and held by the workers meanwhile (4 bytes per pixel
    over the cluster).
    """
    path = pathlib.Path(path)
    if labels.ndim != 2:
        raise ValueError(f"save_labels: labels must be 2-D, got shape {labels.shape}")
    suffix = path.suffix.lower()
    if suffix not in (".zarr", ".tif", ".tiff"):
        raise ValueError(f"save_labels: {path} must end in .zarr, .tif or .tiff")
    if not path.parent.is_dir():
        raise FileNotFoundError(f"save_labels: folder {path.parent} does not exist")
    temporary = _temporary_beside(path)
    try:
        if suffix == ".zarr":
            da.to_zarr(labels, str(temporary), overwrite=False)
        else:
            import tifffile

            tile = tuple(int(t) for t in tile)
            if len(tile) != 2 or any(t < 16 or t % 16 for t in tile):
                raise ValueError(f"save_labels: tile must be two multiples of 16, got {tile}")
            # This process writes the file a row of tiles at a time; every row depends on the
            # whole computation (the seeds of every iteration), so the labels are computed
            # once, kept by the workers as int32, and fetched row by row.
            narrow, low, high = dask.persist(labels.astype(np.int32), labels.min(), labels.max())
            info = np.iinfo(np.int32)
            if low.compute() < info.min or high.compute() > info.max:
                raise ValueError("save_labels: labels beyond int32 do not fit a 32-bit TIFF")
            labels = narrow
            with tifffile.TiffWriter(temporary, bigtiff=True) as tif:
                tif.write(_tiff_tiles(labels, tile), shape=labels.shape, dtype=np.int32,
                          tile=tile, compression="zlib", photometric="minisblack")
        _replace(temporary, path)
    except BaseException:
        if temporary.is_dir():
            import shutil

            shutil.rmtree(temporary, ignore_errors=True)
        elif temporary.exists():
            temporary.unlink()
        raise


def overlay(image, labels, region=None, color=(255, 255, 0)):
    """The superpixel boundaries over one region of the image, as a uint8 RGB numpy array.

    region: (rows, columns) as two slices, e.g. (slice(0, 2000), slice(5000, 7000)); None
    for the whole image (only for an image that fits in memory). A pixel is on a boundary
    when its right or lower neighbour, inside the image, has another label, as in
    vuro.mark_boundaries on the whole image.
    """
    height, width = labels.shape
    rows, columns = region if region is not None else (slice(None), slice(None))
    y0, y1, _ = rows.indices(height)
    x0, x1, _ = columns.indices(width)
    if y1 <= y0 or x1 <= x0:
        raise ValueError(f"overlay: region {region} holds no pixel of a {height}x{width} image")
    # One more row and column, where the image has them, to see the neighbours.
    ey, ex = min(y1 + 1, height), min(x1 + 1, width)
    picture, marks = dask.compute(image[y0:ey, x0:ex], labels[y0:ey, x0:ex])
    # Only which neighbours differ matters: any labels become 0 .. n-1.
    _, compact = np.unique(np.asarray(marks), return_inverse=True)
    drawn = vuro.mark_boundaries(np.asarray(picture),
                                 compact.reshape(marks.shape).astype(np.int32), color=color)
    return np.ascontiguousarray(drawn[:y1 - y0, :x1 - x0])


# ---------------------------------------------------------------------------------------------
# Datasets: many files, each segmented whole on one worker

_OUTPUT_SUFFIX = {"tiff": "_labels.tif", "npy": "_labels.npy"}


def _read_picture(path):
    path = pathlib.Path(path)
    if path.suffix.lower() in (".tif", ".tiff"):
        import tifffile

        return tifffile.imread(path)
    if path.suffix.lower() == ".npy":
        return np.load(path, allow_pickle=False)
    from PIL import Image

    with Image.open(path) as picture:
        if picture.mode not in ("L", "RGB", "RGBA"):
            picture = picture.convert("RGB")
        return np.asarray(picture)


def _write_labels_file(labels, path, fmt):
    path = pathlib.Path(path)
    temporary = _temporary_beside(path)
    try:
        if fmt == "tiff":
            import tifffile

            tifffile.imwrite(temporary, labels.astype(np.int32), compression="zlib",
                             photometric="minisblack")
        else:
            with open(temporary, "wb") as out:
                np.save(out, labels, allow_pickle=False)
        os.replace(temporary, path)
    finally:
        if temporary.exists():
            temporary.unlink()


def _segment_file(source, target, fmt, options):
    """One file of a dataset; every failure of the file itself comes back as its message."""
    try:
        labels = vuro.slic(_read_picture(source), **options)
        _write_labels_file(labels, target, fmt)
        return {"input": source, "output": target, "status": "done",
                "superpixels": int(labels.max()) + 1 - options["start_label"]}
    except Exception as e:  # reported per file; the other files go on
        return {"input": source, "output": target, "status": "failed",
                "error": f"{type(e).__name__}: {e}"}


def slic_files(inputs, output_dir, *, n_segments=100, compactness=10.0, max_num_iter=10,
               min_size_factor=0.5, start_label=0, output_format="tiff", threads_per_file=1,
               client=None):
    """Segments many pictures on the cluster, one task per file, and writes each label map.

    inputs: paths of PNG, JPEG, TIFF or .npy pictures, each segmented whole by vuro.slic
    (threads_per_file threads) with the parameters given. output_dir receives
    NAME_labels.tif (32-bit signed labels) or, with output_format="npy", NAME_labels.npy. Each
    output is written under a temporary name and renamed, so it is complete or absent; an
    output that already exists is not computed again (a run that was stopped resumes where it
    left off). Two inputs that would write the same output are refused before anything runs.

    Returns one dict per input, in the order given: input, output, status ("done",
    "skipped" or "failed") and, when failed, error (the reason; the other files go on).
    client: as for slic: None (the default distributed client, else local_client()), a
    scheduler address or a distributed.Client.
    """
    if output_format not in _OUTPUT_SUFFIX:
        raise ValueError(f"slic_files: output_format must be 'tiff' or 'npy', got {output_format!r}")
    output_dir = pathlib.Path(output_dir)
    output_dir.mkdir(parents=True, exist_ok=True)
    sources = [str(pathlib.Path(p)) for p in inputs]
    targets = [str(output_dir / (pathlib.Path(p).stem + _OUTPUT_SUFFIX[output_format]))
               for p in sources]
    seen = {}
    for source, target in zip(sources, targets):
        if target in seen and seen[target] != source:
            raise ValueError(f"slic_files: {seen[target]} and {source} would both write {target}")
        seen[target] = source
    options = dict(n_segments=n_segments, compactness=compactness, max_num_iter=max_num_iter,
                   min_size_factor=min_size_factor, start_label=start_label,
                   workers=threads_per_file)
    results = [None] * len(sources)
    todo, pending = [], set()
    for index, (source, target) in enumerate(zip(sources, targets)):
        # Done in an earlier run, or the same file named twice.
        if os.path.exists(target) or target in pending:
            results[index] = {"input": source, "output": target, "status": "skipped"}
        else:
            todo.append(index)
            pending.add(target)
    if todo:
        import distributed

        run = _default_client(client)
        futures = {run.submit(_segment_file, sources[k], targets[k], output_format, options,
                              pure=False): k for k in todo}
        for future in distributed.as_completed(futures):
            k = futures[future]
            try:
                results[k] = future.result()
            except Exception as e:  # the task itself was lost, e.g. its worker kept dying
                results[k] = {"input": sources[k], "output": targets[k], "status": "failed",
                              "error": f"{type(e).__name__}: {e}"}
    return results
