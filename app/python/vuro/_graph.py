"""The region adjacency graph of a label map, from the native module's border counts."""

from vuro import _vuro


def adjacency(labels, sparse=False):
    """The pairs of labels whose regions touch (4-connectivity), with their border length.

    labels: a 2-D integer array, values 0 or more. Returns an int64 array of shape (E, 3):
    one row (a, b, length) per touching pair, a < b, sorted by a then b; length is the
    number of horizontally or vertically adjacent pixel pairs with one pixel in each.

    With sparse=True, returns instead a scipy.sparse.csr_matrix of shape (N, N), N the
    largest label + 1, symmetric, holding the length at (a, b) and (b, a) (needs scipy).
    """
    edges, count = _vuro._adjacency(labels)
    if not sparse:
        return edges
    import scipy.sparse

    rows = edges[:, 0].tolist() + edges[:, 1].tolist()
    cols = edges[:, 1].tolist() + edges[:, 0].tolist()
    data = edges[:, 2].tolist() * 2
    return scipy.sparse.csr_matrix((data, (rows, cols)), shape=(count, count))
