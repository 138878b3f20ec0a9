# SPDX-License-Identifier: Apache-2.0
"""The package's build backend (PEP 517): CMake builds and installs the component python, and the
standard library packs it into a wheel. Nothing beyond Debian's cmake, compilers, pybind11-dev and
python3-dev is needed, so `pip install --no-build-isolation .` and
`python3 -m build --wheel --no-isolation` work without a package index.

config_settings: build-dir=PATH reuses a configured build tree (e.g. build/default); by default
the build goes to build/pip beside the sources. jobs=N for the compiler (default: all cores).
"""
import base64
import csv
import hashlib
import io
import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

SOURCE = pathlib.Path(__file__).resolve().parents[2]
NAME = "zelvo"


def _version():
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(\s*zelvo\s+VERSION\s+([0-9.]+)", text).group(1)


def _metadata():
    text = (SOURCE / "python" / "METADATA.in").read_text(encoding="utf-8")
    return text.replace("@PROJECT_VERSION@", _version())


def _tag():
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{python}-{python}-{platform}"


def _dist_info():
    return f"{NAME}-{_version()}.dist-info"


def _run(command):
    print("+", " ".join(command), file=sys.stderr, flush=True)
    subprocess.run(command, check=True, stdout=sys.stderr)


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = pathlib.Path(metadata_directory) / _dist_info()
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata(), encoding="utf-8")
    return info.name


def _build(staging, config_settings):
    settings = config_settings or {}
    build_dir = pathlib.Path(settings.get("build-dir") or SOURCE / "build" / "pip")
    jobs = str(settings.get("jobs") or os.cpu_count() or 2)
    if not (build_dir / "CMakeCache.txt").exists():
        _run(["cmake", "-S", str(SOURCE), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
              "-DZELVO_BUILD_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"])
    _run(["cmake", "--build", str(build_dir), "--target", "python", "-j", jobs])
    _run(["cmake", "--install", str(build_dir), "--component", "python", "--strip", "--prefix",
          str(staging)])
    # Wherever the tree installs the package (ZELVO_PYTHON_INSTALL_DIR), its folder is the site.
    sites = [p.parent.parent for p in staging.rglob(f"{NAME}/__init__.py")]
    if len(sites) != 1:
        raise RuntimeError(f"cmake --install gave no single package in {staging}")
    return sites[0]


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [path, f"sha256={digest}", str(len(data))]


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel_name = f"{NAME}-{_version()}-{_tag()}.whl"
    with tempfile.TemporaryDirectory() as tmp:
        site = _build(pathlib.Path(tmp), config_settings)
        info = _dist_info()
        files = {}
        for path in sorted(site.rglob("*")):
            relative = path.relative_to(site).as_posix()
            if path.is_file() and "__pycache__" not in relative and not relative.startswith(
                    info + "/"):
                files[relative] = path.read_bytes()
        files[f"{info}/METADATA"] = _metadata().encode()
        files[f"{info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: zelvo_build\n"
                                  f"Root-Is-Purelib: false\nTag: {_tag()}\n").encode()
        record = io.StringIO()
        writer = csv.writer(record, lineterminator="\n")
        for relative, data in files.items():
            writer.writerow(_record_line(relative, data))
        writer.writerow([f"{info}/RECORD", "", ""])
        files[f"{info}/RECORD"] = record.getvalue().encode()
        target = pathlib.Path(wheel_directory) / wheel_name
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as wheel:
            for relative, data in files.items():
                entry = zipfile.ZipInfo(relative, date_time=(2020, 1, 1, 0, 0, 0))
                entry.external_attr = (0o755 if relative.endswith(".so") else 0o644) << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(entry, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{_version()}"
    listed = subprocess.run(["git", "-C", str(SOURCE), "ls-files", "-z"], check=True,
                            capture_output=True).stdout.decode().split("\0")
    target = pathlib.Path(sdist_directory) / f"{base}.tar.gz"
    with tarfile.open(target, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for relative in filter(None, listed):
            path = SOURCE / relative
            if path.is_file():
                sdist.add(path, arcname=f"{base}/{relative}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return target.name


__all__ = ["build_wheel", "build_sdist", "get_requires_for_build_wheel",
           "get_requires_for_build_sdist", "prepare_metadata_for_build_wheel"]
