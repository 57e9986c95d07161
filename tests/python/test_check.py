"""velmora.check: the figures of velmora-calib check, for pairs of arrays."""
import json
import math
import os
import subprocess

import numpy as np
import pytest

import velmora
from conftest import helper

SAMPLE = "camera_brenx_640x480_4mm.txt"


@pytest.fixture(scope="module")
def scene(sample_rig):
    rig = velmora.Rig.load(sample_rig / SAMPLE)
    return rig, [velmora.read_image(sample_rig / f"distorted_{side}.bmp") for side in ("left", "right")]


def test_same_figures_as_the_command(sample_rig, scene):
    rig, (left, right) = scene
    result = velmora.check(rig, [(left, right)])
    printed = subprocess.run([helper("VELMORA_CALIB"), "check", "--calib", str(sample_rig / SAMPLE), "--left",
                              str(sample_rig / "distorted_left.bmp"), "--right",
                              str(sample_rig / "distorted_right.bmp"), "--json"],
                             check=True, capture_output=True, text=True).stdout
    expected = json.loads(printed)
    assert (result.pairs, result.matches, result.matches_dropped) == (
        expected["pairs"], expected["matches"], expected["matches_dropped"])
    for name in ("median_abs_dy", "p95_abs_dy", "mean_dy", "max_error"):
        assert getattr(result, name) == pytest.approx(expected[name], abs=1e-4), name
    assert result.median_abs_dy_after == pytest.approx(expected["after_correction"]["median_abs_dy"], abs=1e-4)
    assert result.p95_abs_dy_after == pytest.approx(expected["after_correction"]["p95_abs_dy"], abs=1e-4)
    assert result.correction_degrees == pytest.approx(expected["correction_degrees"], abs=1e-5)
    grid = [[math.nan if v is None else v for v in row] for row in expected["grid"]["median_dy"]]
    np.testing.assert_allclose(result.grid_dy, grid, atol=1e-4)
    np.testing.assert_array_equal(result.grid_matches, expected["grid"]["matches"])
    assert result.grid_dy.shape == (3, 4)
    assert result.rectified is expected["rectified"] is True
    assert result.verdict == printed_verdict(sample_rig)
    assert result.median_abs_dy < 0.05


def printed_verdict(sample_rig):
    text = subprocess.run([helper("VELMORA_CALIB"), "check", "--calib", str(sample_rig / SAMPLE), "--left",
                           str(sample_rig / "distorted_left.bmp"), "--right", str(sample_rig / "distorted_right.bmp")],
                          check=True, capture_output=True, text=True).stdout
    return text.splitlines()[-1]


def test_limit_grey_pairs_and_any_iterable(scene):
    rig, (left, right) = scene
    grey = [np.ascontiguousarray(image.mean(axis=2).round().astype(np.uint8)) for image in (left, right)]
    result = velmora.check(rig, (pair for pair in [grey, grey]), max_error=0.01)
    assert result.pairs == 2
    assert result.max_error == 0.01
    assert not result.rectified
    assert result.verdict.startswith("not rectified: 95th percentile of |dy| ")


def test_too_few_matches_and_unsuitable_pairs(scene):
    rig, (left, right) = scene
    blank = np.full((480, 640), 128, np.uint8)
    with pytest.raises(ValueError, match=r"^too few matches to say: 0 found in 2 pairs, 50 needed$"):
        velmora.check(rig, [(blank, blank), (blank, blank)])
    with pytest.raises(ValueError, match=r"^too few matches to say: 0 found in 0 pairs, 50 needed$"):
        velmora.check(rig, [])
    with pytest.raises(ValueError, match=r"^pair 1: the right image is 320x240 grey, the calibration is for 640x480$"):
        velmora.check(rig, [(left, right), (left, np.zeros((240, 320), np.uint8))])
    with pytest.raises(ValueError, match=r"^pair 0, left image must have dtype uint8, got float32$"):
        velmora.check(rig, [(left.astype(np.float32), right)])
    with pytest.raises(ValueError, match=r"^pair 0 must be a \(left, right\) pair of images$"):
        velmora.check(rig, [left])
    with pytest.raises(ValueError, match=r"^max_error must be above 0, got -1.0$"):
        velmora.check(rig, [(left, right)], max_error=-1)
