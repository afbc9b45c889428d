"""Arguments at and past their limits, Ctrl-C in a long call, and a process that may start
few threads: each gives its documented exception or result, never a crash."""

import json
import os
import pwd
import resource
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vuro

RGB = np.random.default_rng(3).integers(0, 256, (24, 32, 3), dtype=np.uint8)


@pytest.mark.parametrize("function,kwargs,message", [
    (vuro.slic, {"n_segments": 2**31}, r"n_segments must lie from 1 to 10000000, got 2147483648"),
    (vuro.slic, {"n_segments": -2**70}, "n_segments"),
    (vuro.slic, {"n_segments": 10_000_001}, "n_segments"),
    (vuro.slic, {"max_num_iter": 1001}, "max_num_iter must lie from 1 to 1000"),
    (vuro.slic, {"max_num_iter": 2**63}, "max_num_iter"),
    (vuro.slic, {"start_label": 2**40}, "start_label"),
    (vuro.slic, {"workers": 257}, "workers must lie from 1 to 256"),
    (vuro.slic, {"workers": 2**100}, "workers"),
    (vuro.slic_batch, {"workers": 257}, "workers"),
    (vuro.slic_batch, {"in_flight": 0}, "in_flight"),
    (vuro.slic_batch, {"in_flight": 2**40}, "in_flight"),
    (vuro.rgb2lab, {"workers": 1000}, "workers"),
])
def test_whole_numbers_out_of_range_are_value_errors(function, kwargs, message):
    image = [RGB] if function is vuro.slic_batch else RGB
    with pytest.raises(ValueError, match=message):
        function(image, **kwargs)


@pytest.mark.parametrize("function,kwargs", [
    (vuro.slic, {"n_segments": True}), (vuro.slic, {"n_segments": False}),
    (vuro.slic, {"max_num_iter": True}), (vuro.slic, {"start_label": True}),
    (vuro.slic, {"workers": True}), (vuro.slic, {"workers": 2.0}),
    (vuro.slic_batch, {"n_segments": True}), (vuro.slic_batch, {"in_flight": False}),
    (vuro.rgb2lab, {"workers": True}),
])
def test_booleans_are_no_whole_numbers(function, kwargs):
    image = [RGB] if function is vuro.slic_batch else RGB
    with pytest.raises(TypeError, match="whole number"):
        function(image, **kwargs)


@pytest.mark.parametrize("value", [float("inf"), float("nan"), 1e300, 2.0**31])
def test_floats_without_a_whole_value_in_range_are_value_errors(value):
    with pytest.raises(ValueError, match="n_segments"):
        vuro.slic(RGB, n_segments=value)


def test_numpy_integers_and_the_range_ends_are_taken():
    expected = vuro.slic(RGB, n_segments=20)
    np.testing.assert_array_equal(vuro.slic(RGB, n_segments=np.int64(20)), expected)
    np.testing.assert_array_equal(vuro.slic(RGB, n_segments=np.uint8(20), workers=np.int32(3)),
                                  expected)
    assert vuro.slic(RGB, n_segments=20, max_num_iter=1000, workers=256).shape == (24, 32)
    assert vuro.rgb2lab(RGB, workers=256).shape == (24, 32, 3)


def test_a_float_just_outside_the_range_is_shown_in_full():
    image = np.full((4, 4, 3), np.nextafter(np.float32(1), np.float32(2)), np.float32)
    with pytest.raises(ValueError, match=r"found 1\.0000001192092896"):
        vuro.slic(image)


def run_python(script, **kwargs):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env,
                          capture_output=True, text=True, timeout=300, **kwargs)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_ctrl_c_stops_a_long_call_within_an_iteration_and_the_module_stays_usable():
    # A 1000-iteration call on 1536x1536 takes tens of seconds; the interrupt comes after 0.3 s.
    result = run_python("""
        import json, os, signal, threading, time
        import numpy as np, vuro
        image = np.random.default_rng(1).integers(0, 256, (1536, 1536, 3), dtype=np.uint8)
        small = image[:200, :300].copy()
        expected = vuro.slic(small, n_segments=50)
        t0 = time.monotonic()
        vuro.slic(image, n_segments=2000, max_num_iter=1)
        one_iteration = time.monotonic() - t0
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        t0 = time.monotonic()
        try:
            vuro.slic(image, n_segments=2000, max_num_iter=1000)
            raised = None
        except KeyboardInterrupt:
            raised = "KeyboardInterrupt"
        stopped_after = time.monotonic() - t0
        again = vuro.slic(small, n_segments=50)
        print(json.dumps({"raised": raised, "stopped_after": stopped_after,
                          "one_iteration": one_iteration,
                          "same_after": bool((again == expected).all())}))
    """)
    assert result["raised"] == "KeyboardInterrupt"
    # The signal at 0.3 s, then at most the iteration running (plus slack for a busy machine).
    assert result["stopped_after"] < 0.3 + 3 * result["one_iteration"] + 2.0, result
    assert result["same_after"]


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root, to run Python as the unprivileged "
                    "user 'nobody' under a process limit (the limit binds only such a user)")
@pytest.mark.parametrize("tasks", [2, 4, 12])
def test_a_thread_limit_never_aborts_the_interpreter(tasks):
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("no user 'nobody'")

    def become_nobody():
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)

    def limited():
        become_nobody()
        resource.setrlimit(resource.RLIMIT_NPROC, (tasks, tasks))

    # The build may sit in a folder that other users cannot enter (a home folder).
    probe = subprocess.run([sys.executable, "-c", "import vuro"], preexec_fn=become_nobody,
                           cwd="/", capture_output=True, env=dict(os.environ))
    if probe.returncode != 0:
        pytest.skip("the user 'nobody' cannot import the built package")

    result = run_python("""
        import json
        import numpy as np, vuro
        image = np.random.default_rng(3).integers(0, 256, (120, 160, 3), dtype=np.uint8)
        labels = vuro.slic(image, n_segments=60, workers=16)
        print(json.dumps({"labels": labels.tolist()}))
    """, preexec_fn=limited, cwd="/")
    image = np.random.default_rng(3).integers(0, 256, (120, 160, 3), dtype=np.uint8)
    np.testing.assert_array_equal(np.array(result["labels"]),
                                  vuro.slic(image, n_segments=60, workers=16))
