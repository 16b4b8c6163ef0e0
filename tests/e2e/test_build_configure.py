"""The build as scripts/run drives it: configuring an already configured
build directory again (every run does) must leave every compile and link
command as it was, or the second run rebuilds the whole tree."""

import re
import shutil
import subprocess

import pytest

from conftest import REPO

COMMAND_VARIABLES = re.compile(r"^  (FLAGS|INCLUDES|DEFINES|LINK_FLAGS|LINK_LIBRARIES|LINK_PATH) = ", re.M)


def _configure(build_dir):
    out = subprocess.run(["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja",
                          "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], capture_output=True, text=True)
    assert out.returncode == 0, out.stdout + out.stderr
    text = (build_dir / "build.ninja").read_text()
    return [line for line in text.splitlines() if COMMAND_VARIABLES.match(line + "\n")]


def test_configuring_again_changes_no_command(tmp_path):
    if shutil.which("cmake") is None or shutil.which("ninja") is None:
        pytest.skip("cmake or ninja is not installed")
    build = tmp_path / "build"
    first = _configure(build)
    assert any("INCLUDES" in line for line in first)
    second = _configure(build)
    changed = [(a, b) for a, b in zip(first, second) if a != b]
    assert len(first) == len(second) and not changed, changed[:3]
