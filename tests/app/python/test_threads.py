"""Thread counts that mean what they say, the batch call, and the buffers kept between calls."""

import ctypes
import json
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import vuro
from conftest import pictures

PICTURES = pictures()


@pytest.fixture(scope="module")
def pool():
    """The host platform's test controls, from the compute-services library the package
    loaded (the same file, so the same pool and counters)."""
    lib = ctypes.CDLL(os.path.join(os.path.dirname(vuro.library_path), "liblumo_skel.so"))
    lib.lumo_test_submit_count.restype = ctypes.c_uint64
    return lib


def photo(height=1080, width=1920):
    rng = np.random.default_rng(5)
    blocks = np.kron(rng.integers(0, 256, (height // 40 + 1, width // 40 + 1, 3)),
                     np.ones((40, 40, 1)))[:height, :width]
    return np.clip(blocks + rng.integers(-15, 16, blocks.shape), 0, 255).astype(np.uint8)


def submits(pool, call):
    before = pool.lumo_test_submit_count()
    call()
    return pool.lumo_test_submit_count() - before


def test_the_conversion_runs_as_many_jobs_as_workers(pool):
    image = photo(300, 200)
    for workers in (1, 3, 8):
        assert submits(pool, lambda: vuro.rgb2lab(image, workers=workers)) == workers


def cpu_ns_per_thread():
    out = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/schedstat") as f:
                out[int(tid)] = int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return out


def test_one_worker_runs_on_one_thread_at_a_time():
    image = photo()
    vuro.slic(image, n_segments=400, workers=1)  # threads and buffers made
    before = cpu_ns_per_thread()
    labels = vuro.slic(image, n_segments=400, workers=1)
    after = cpu_ns_per_thread()
    me = threading.get_native_id()
    busy = [t for t, ns in after.items() if t != me and ns - before.get(t, 0) > 2_000_000]
    # The caller waits while the conversion runs on one pool thread; nothing else works.
    assert len(busy) <= 1, f"threads besides the caller that ran: {len(busy)}"
    assert labels.max() > 100


def test_a_fresh_process_has_no_more_threads_than_the_workers_asked():
    # In a process of its own: the pool of the platform, once started, lives as long as the
    # process. The segmentation's conversion runs on its own team's threads, so that pool
    # never starts; one worker adds no thread at all.
    script = """
        import json, os
        import numpy as np, vuro
        threads = lambda: len(os.listdir("/proc/self/task"))
        image = np.random.default_rng(3).integers(0, 256, (1080, 1920, 3), dtype=np.uint8)
        before = threads()
        vuro.slic(image, n_segments=400, workers=1)
        one = threads()
        vuro.slic(image, n_segments=400, workers=3)
        print(json.dumps({"before": before, "one": one, "three": threads()}))
    """
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    counts = json.loads(done.stdout.strip().splitlines()[-1])
    assert counts["one"] == counts["before"], counts
    assert counts["three"] == counts["before"] + 2, counts  # the caller and two members


@pytest.mark.parametrize("in_flight", [None, 1, 3])
def test_a_batch_gives_what_slic_gives_for_each_image(in_flight):
    images = [image for _, image in PICTURES]
    images += [images[0].astype(np.float32) / 255, np.asfortranarray(images[1])]
    settings = dict(n_segments=150, compactness=12.0, max_num_iter=5, min_size_factor=0.3,
                    start_label=1)
    expected = [vuro.slic(image, **settings) for image in images]
    got = vuro.slic_batch(images, workers=4, in_flight=in_flight, **settings)
    assert len(got) == len(images)
    for e, g in zip(expected, got):
        assert g.dtype == np.int32
        np.testing.assert_array_equal(g, e)


def test_a_batch_takes_a_stack_of_images():
    stack = np.stack([photo(120, 160), photo(120, 160)[::-1].copy(), photo(120, 160) // 2])
    got = vuro.slic_batch(stack, n_segments=80)
    for image, labels in zip(stack, got):
        np.testing.assert_array_equal(labels, vuro.slic(image, n_segments=80))
    grey = stack[:, :, :, 0]
    got = vuro.slic_batch(grey, n_segments=80, channel_axis=None)
    np.testing.assert_array_equal(got[1], vuro.slic(grey[1], n_segments=80, channel_axis=None))
    assert vuro.slic_batch([]) == []


def test_a_batch_refuses_what_it_cannot_segment_and_names_the_image():
    good = photo(64, 64)
    with pytest.raises(ValueError, match=r"images\[2\]"):
        vuro.slic_batch([good, good, np.zeros((64, 64, 2), np.uint8)])
    with pytest.raises(ValueError, match=r"images\[1\].*\[0, 1\]"):
        vuro.slic_batch([good, np.full((64, 64, 3), 2.0)])
    with pytest.raises(ValueError, match="one axis more"):
        vuro.slic_batch(good)  # one picture, not a stack
    with pytest.raises(ValueError, match="in_flight"):
        vuro.slic_batch([good], in_flight=0)
    with pytest.raises(ValueError, match="workers"):
        vuro.slic_batch([good], workers=0)
    with pytest.raises(TypeError):
        vuro.slic_batch([good, [1, 2, 3]])
    # Nothing is left half done: the module still segments.
    assert vuro.slic_batch([good], n_segments=10)[0].max() >= 1


def test_buffers_kept_between_calls_change_no_result():
    a, b = photo(200, 300), photo(300, 200)
    first = vuro.slic(a, n_segments=100, workers=2)
    vuro.slic(b, n_segments=100, workers=2)  # same Segmenter, another size
    np.testing.assert_array_equal(vuro.slic(a, n_segments=100, workers=2), first)
    assert vuro.release_buffers() >= 1
    np.testing.assert_array_equal(vuro.slic(a, n_segments=100, workers=2), first)
    # Other parameters never reuse a Segmenter made for these.
    settings = [dict(compactness=30.0), dict(max_num_iter=3), dict(min_size_factor=0.0),
                dict(n_segments=150), dict(workers=3)]
    kept = [vuro.slic(a, **dict(dict(n_segments=100, workers=2), **s)) for s in settings]
    vuro.release_buffers()
    for s, labels in zip(settings, kept):
        fresh = vuro.slic(a, **dict(dict(n_segments=100, workers=2), **s))
        vuro.release_buffers()
        np.testing.assert_array_equal(labels, fresh, err_msg=str(s))


def test_labels_made_in_the_memory_of_freed_arrays_show_nothing_of_them():
    # A freed result's memory becomes the next result of its size: whatever the caller wrote
    # into it must not show, and memory that an array or a view still uses is never taken.
    a = photo(200, 300)
    mask = np.zeros(a.shape[:2], bool)
    mask[20:180, 30:250] = True
    cases = [dict(), dict(start_label=1), dict(mask=mask), dict(sigma=1.0),
             dict(max_size_factor=1.5), dict(slic_zero=True)]
    vuro.release_buffers()
    expected = []
    for case in cases:
        expected.append(vuro.slic(a, n_segments=100, workers=3, **case))
        vuro.release_buffers()
    held = vuro.slic(a, n_segments=100, workers=3)
    view = held[50:60]
    held_copy = held.copy()
    del held  # the view keeps its memory in use
    for case, labels in zip(cases, expected):
        scrawled = vuro.slic(a, n_segments=100, workers=3, **case)
        scrawled.fill(-7)
        del scrawled
        np.testing.assert_array_equal(vuro.slic(a, n_segments=100, workers=3, **case), labels,
                                      err_msg=str(case))
    scrawled = vuro.slic_batch([a, a], n_segments=100, workers=3)
    for labels in scrawled:
        labels.fill(-7)
    del scrawled, labels
    for labels in vuro.slic_batch([a, a], n_segments=100, workers=3):
        np.testing.assert_array_equal(labels, expected[0])
    np.testing.assert_array_equal(view, held_copy[50:60])


def test_concurrent_batches_and_calls_agree():
    images = [photo(150, 100 + 10 * i) for i in range(6)]
    expected = [vuro.slic(image, n_segments=60, workers=1) for image in images]
    results = [None] * 4

    def run(i):
        results[i] = vuro.slic_batch(images, n_segments=60, workers=1 + i)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got in results:
        for e, g in zip(expected, got):
            np.testing.assert_array_equal(g, e)
