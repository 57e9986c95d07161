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


def bad_images(h: int, w: int):
    """Arrays an image argument refuses, each with the ValueError text it
    raises, for an H x W calibration."""
    rgb = np.zeros((h, w, 3), np.uint8)
    return [
        pytest.param(rgb.astype(np.float32), "must have dtype uint8, got float32", id="float32"),
        pytest.param(rgb.astype(bool), "must have dtype uint8, got bool", id="bool"),
        pytest.param(rgb.astype(np.int8), "must have dtype uint8, got int8", id="int8"),
        pytest.param(np.zeros((h, w, 4), np.uint8),
                     rf"must be H x W \(grey\) or H x W x 3 \(RGB\), got shape \({h}, {w}, 4\)",
                     id="rgba"),
        pytest.param(np.zeros(w, np.uint8),
                     rf"must be H x W \(grey\) or H x W x 3 \(RGB\), got shape \({w},\)", id="1-d"),
        pytest.param(np.zeros((0, w), np.uint8), rf"is empty, shape \(0, {w}\)", id="empty"),
        pytest.param(rgb[:, :, ::-1], "must be C-contiguous", id="bgr-view"),
        pytest.param(np.asfortranarray(np.zeros((h, w), np.uint8)), "must be C-contiguous",
                     id="fortran"),
    ]


@pytest.fixture(scope="session")
def io_data(data_dir) -> pathlib.Path:
    """The calibration fixtures of the io tests: the sample rig in every
    format, written by cv2 and by the formats' documented layouts."""
    return data_dir.parent / "io" / "data"


def sample_values(calibration: pathlib.Path):
    """K, the four lens coefficients, R and T of both cameras of the sample
    rig's calibration file, read as plain numbers (camera 0 at the origin)."""
    numbers = [float(t) for t in calibration.read_text().split()]
    cameras = []
    for i in range(2):
        block = numbers[1 + 27 * i: 28 + 27 * i]
        cameras.append(dict(size=(int(block[0]), int(block[1])),
                            K=np.array(block[2:11]).reshape(3, 3), coeffs=np.array(block[11:15]),
                            R=np.array(block[15:24]).reshape(3, 3), T=np.array(block[24:27])))
    return cameras
