"""The installed package: its files under the prefix's Python directory import and
find the library of the prefix by their run path, without the build tree."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import build_dir


def test_the_installed_package_imports_and_finds_its_library(tmp_path):
    if os.environ.get("LD_PRELOAD"):
        pytest.skip("the sanitizer tree's library needs its runtime in every consumer")
    cmake = shutil.which("cmake")
    if cmake is None:
        pytest.skip("cmake is not on PATH")
    prefix = tmp_path / "prefix"
    for component in ("Runtime", "Python"):
        subprocess.run([cmake, "--install", build_dir(), "--prefix", str(prefix), "--component", component],
                       check=True, capture_output=True)
    packages = [p for p in prefix.glob("lib/python3*/*-packages/sorvek")]
    assert len(packages) == 1
    names = sorted(p.name for p in packages[0].iterdir())
    for expected in ("__init__.py", "_sorvek.pyi", "net.py", "py.typed", "rdb.py", "recording.py", "scp.py",
                     "shm.py"):
        assert expected in names
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(packages[0].parent)
    out = subprocess.run([sys.executable, "-c",
                          "import sorvek; from sorvek import rdb; print(sorvek.__file__, sorvek.__version__); "
                          "print(rdb.compose([(9, rdb.zeros(9, 2))]).entries[1].count)"],
                         env=env, cwd=str(tmp_path), check=True, capture_output=True, text=True).stdout.split()
    version = open(os.path.join(build_dir(), "generated", "include", "SorvekVersion.hh")).read()
    assert out == [str(packages[0] / "__init__.py"), version.split('SORVEK_VERSION_STRING "')[1].split('"')[0], "2"]
