# SPDX-License-Identifier: Apache-2.0
"""cmake --install --component python puts the package where Debian's python3 finds it for the
prefix, with a RECORD of every file for pip uninstall."""
import os
import subprocess
import sys
import sysconfig


def test_installed_package_imports_from_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", os.environ["ZELVO_BINARY_DIR"], "--component", "python",
                    "--prefix", str(prefix)], check=True, capture_output=True)
    version = sysconfig.get_python_version()
    site = prefix / "lib" / f"python{version}" / "dist-packages"
    program = (
        "import importlib.metadata, numpy, zelvo\n"
        "assert zelvo.__file__.startswith(%r), zelvo.__file__\n"
        "assert importlib.metadata.metadata('zelvo')['License'] == 'Apache-2.0'\n"
        "pt1 = zelvo.PT1(Gain=2.0, TimeConstant=0.0, Enable=True)\n"
        "print(pt1.run(In=numpy.ones(3))['Out'].tolist())\n" % str(site))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    out = subprocess.run([sys.executable, "-c", program], env=env, cwd=tmp_path, check=True,
                         capture_output=True, text=True).stdout
    assert out.strip() == "[2.0, 2.0, 2.0]"
    installed = {p.relative_to(site).as_posix() for p in site.rglob("*")
                 if p.is_file() and "__pycache__" not in p.parts}
    record = next(site.glob("zelvo-*.dist-info/RECORD")).read_text().splitlines()
    assert {line.split(",")[0] for line in record} == installed
    assert {"zelvo/__init__.pyi", "zelvo/py.typed"} <= installed
