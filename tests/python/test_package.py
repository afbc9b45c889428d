"""The package loads its own copy of the library, with no help from the environment."""

import os
import pathlib
import subprocess
import sys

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
