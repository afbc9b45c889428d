"""The package loads its own copy of the library, with no help from the environment."""

import os
import pathlib
import subprocess
import sys

import pytest

import vuro


def test_the_library_is_loaded_from_the_package_folder():
    folder = pathlib.Path(vuro.__file__).parent
    assert pathlib.Path(vuro.library_path).parent == folder
    for name in ("libvuroObjectSegmentation_skel.so", "liblumo_skel.so", "libzep.so"):
        assert (folder / name).is_file()


def test_import_needs_no_library_path(tmp_path):
    package_parent = pathlib.Path(vuro.__file__).parent.parent
    env = {"PATH": os.environ.get("PATH", "/usr/bin"), "PYTHONPATH": str(package_parent)}
    code = ("import numpy, vuro; "
            "print(vuro.slic(numpy.zeros((6, 6, 3), numpy.uint8), n_segments=4).max())")
    out = subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path, check=True,
                         capture_output=True, text=True)
    assert out.stdout.strip() == "3"


FORK = """
import os, sys, numpy, vuro
image = numpy.zeros((20, 20, 3), numpy.uint8)
if sys.argv[1] == "after_use":
    vuro.slic(image)
pid = os.fork()
if pid == 0:
    try:
        vuro.slic(image)
        vuro.rgb2lab(image)
        os._exit(0)
    except RuntimeError as e:
        os.write(1, str(e).encode())
        os._exit(3)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
"""


@pytest.mark.parametrize("when,code", [("before_use", 0), ("after_use", 3)])
def test_a_forked_child_works_or_says_why_it_cannot(when, code):
    # The library's worker threads start on first use and are not copied by fork: a child
    # forked after that must get an error, not wait for ever.
    out = subprocess.run([sys.executable, "-c", FORK, when], capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == code, out.stderr
    if code:
        assert "fork" in out.stdout and "spawn" in out.stdout
