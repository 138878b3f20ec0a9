#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The wheel as a user installs it: `python3 -m build --wheel --no-isolation` (reusing the build
tree), installed into a fresh venv (--system-site-packages, for numpy, scipy and pytest), the
Python tests run against it from outside the sources, then `pip uninstall zelvo` leaves nothing.

    wheel_venv.py SOURCE_DIR BUILD_DIR
"""
import os
import pathlib
import subprocess
import sys
import tempfile


def run(*command, **kwargs):
    print("+", " ".join(map(str, command)), flush=True)
    return subprocess.run([str(c) for c in command], check=True, **kwargs)


def main(source, build):
    source, build = pathlib.Path(source), pathlib.Path(build)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        run(sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", tmp / "dist",
            f"-Cbuild-dir={build}", source, stdout=subprocess.DEVNULL)
        wheel, = (tmp / "dist").glob("zelvo-*.whl")
        run(sys.executable, "-m", "venv", "--system-site-packages", tmp / "venv")
        python, pip = tmp / "venv" / "bin" / "python", tmp / "venv" / "bin" / "pip"
        run(pip, "install", "--no-index", "--no-deps", wheel, stdout=subprocess.DEVNULL)
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        site = run(python, "-c", "import zelvo, pathlib; print(pathlib.Path(zelvo.__file__).parent)",
                   cwd=tmp, env=env, capture_output=True, text=True).stdout.strip()
        if not site.startswith(str(tmp / "venv")):
            sys.exit(f"zelvo imported from {site}, not from the venv")
        run(python, "-m", "pytest", "-q", "-p", "no:cacheprovider", source / "python" / "tests",
            cwd=tmp, env=env)
        run(pip, "uninstall", "-y", "zelvo", stdout=subprocess.DEVNULL)
        left = list(pathlib.Path(site).parent.glob("zelvo*"))
        gone = subprocess.run([python, "-c", "import zelvo"], cwd=tmp, env=env,
                              capture_output=True).returncode != 0
        if left or not gone:
            sys.exit(f"pip uninstall zelvo left {left}")
    print("wheel installed, tested and uninstalled")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
