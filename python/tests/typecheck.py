#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Debian's mypy over the notebook's code and the Python examples, against the package's stubs.

    typecheck.py PACKAGE_DIR NOTEBOOK EXAMPLE.py...
"""
import json
import pathlib
import subprocess
import sys
import tempfile


def main(package_dir, notebook, *examples):
    with tempfile.TemporaryDirectory() as tmp:
        cells = json.loads(pathlib.Path(notebook).read_text(encoding="utf-8"))["cells"]
        code = "\n".join("".join(line for line in c["source"] if not line.startswith("%"))
                         for c in cells if c["cell_type"] == "code")
        notebook_code = pathlib.Path(tmp) / (pathlib.Path(notebook).stem + "_notebook.py")
        notebook_code.write_text(code + "\n", encoding="utf-8")
        command = [sys.executable, "-m", "mypy", "--ignore-missing-imports", "--no-incremental",
                   "--cache-dir", str(pathlib.Path(tmp) / "cache"), str(notebook_code), *examples]
        result = subprocess.run(command, env={"MYPYPATH": package_dir, "PATH": "/usr/bin:/bin"},
                                capture_output=True, text=True)
        sys.stdout.write(result.stdout + result.stderr)
        return result.returncode


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
