"""Builds and installs the vuro Python package with the project's own CMake build.

    pip install .

The native module, the compute library and the host platform libraries are built by CMake
(the target vuro_python) and copied into the package, so the installed package is
self-contained. Needs the Debian packages that scripts/setup.sh installs.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(vuro VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Builds the package folder with CMake instead of compiling sources itself."""

    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DVURO_BUILD_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"],
                       check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "vuro_python", "-j", jobs],
                       check=True)
        destination = pathlib.Path(self.get_ext_fullpath(ext.name)).parent
        destination.mkdir(parents=True, exist_ok=True)
        # The module and the libraries it loads from its own folder.
        for built in (build / "python" / "vuro").glob("*.so"):
            shutil.copy2(built, destination / built.name)


setup(
    name="vuro",
    version=project_version(),
    description="SLIC superpixels for numpy arrays",
    license="BSD-3-Clause",
    license_files=["LICENSE"],
    classifiers=["License :: OSI Approved :: BSD License"],
    packages=["vuro"],
    package_dir={"": "app/python"},
    ext_modules=[Extension("vuro._vuro", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    # Not setuptools' default "build", which is the project's own build folder.
    options={"build": {"build_base": "build-pip"}},
    zip_safe=False,
)
