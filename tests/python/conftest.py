"""Shared fixtures of the velmora suite. ctest runs it with PYTHONPATH at the
build tree's package and the helper programs named in the environment."""

import os
import pathlib
import subprocess

import numpy as np
import pytest


def helper(variable: str) -> str:
    value = os.environ.get(variable)
    if not value:
        pytest.fail(f"{variable} is not set: run this suite through ctest")
    return value


@pytest.fixture(scope="session")
def data_dir() -> pathlib.Path:
    return pathlib.Path(helper("VELMORA_TEST_DATA"))


@pytest.fixture(scope="session")
def sample_rig(tmp_path_factory) -> pathlib.Path:
    """The demo's rig: its calibration file and its two 640x480 images."""
    out = tmp_path_factory.mktemp("sample_rig")
    subprocess.run([helper("VELMORA_MAKE_SAMPLE_RIG"), str(out)], check=True,
                   stdout=subprocess.DEVNULL)
    return out


def pattern_rgb(w: int, h: int) -> np.ndarray:
    """The colour pattern of the image fixtures (tools/make_test_images.sh)."""
    y, x = np.mgrid[0:h, 0:w]
    return np.dstack([(37 * x + 11) % 256, (53 * y + 17) % 256,
                      (29 * (x + y) + 101) % 256]).astype(np.uint8)


def pattern_gray(w: int, h: int) -> np.ndarray:
    y, x = np.mgrid[0:h, 0:w]
    return ((23 * x + 41 * y + 3) % 256).astype(np.uint8)
