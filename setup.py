"""Builds the package qmxcorr for pip: the extension and the libraries it needs come from the
project's CMake build, configured so that every binary finds the others beside itself, and are
copied into the package directory. The CMake build directory is kept between installs
(QMX_PIP_BUILD_DIR, default build-pip/ in the checkout), so that a second install only
relinks what changed."""
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
BUILD = pathlib.Path(os.environ.get("QMX_PIP_BUILD_DIR", ROOT / "build-pip"))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release", "-DQMX_BUILD_TESTS=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
            # Binaries run from where pip puts them: the package directory, side by side.
            "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON", "-DQMX_PYTHON_RPATH=$ORIGIN",
        ])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        subprocess.check_call(["cmake", "--build", str(BUILD), "--target", "qmxcorr_python",
                               "--parallel", jobs])
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        (module,) = (BUILD / "python" / "qmxcorr").glob("_core.*.so")
        shutil.copyfile(module, target)
        for library in (BUILD / "correlation" / "libqmxcorr.so.1",
                        BUILD / "platform" / "libvesk.so.1"):
            shutil.copyfile(library.resolve(), target.parent / library.name)


setup(
    packages=["qmxcorr"],
    package_dir={"": "python"},
    package_data={"qmxcorr": ["py.typed", "_core.pyi"]},
    ext_modules=[Extension("qmxcorr._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD / "setuptools")}},
)
