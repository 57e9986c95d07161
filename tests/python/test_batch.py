"""rectify_pairs against velmora-rectify: the same files from a thread pool,
the same refusals, resume and skips; and unpickled mappers built once per
process of a process pool."""

import concurrent.futures
import multiprocessing
import os
import pathlib
import pickle
import shutil
import subprocess
import sys

import cv2
import numpy as np
import pytest

import velmora
from conftest import helper


@pytest.fixture(scope="module")
def rec(sample_rig, io_data, tmp_path_factory):
    """Five pairs of PNG files that all differ, and an OpenCV calibration."""
    root = tmp_path_factory.mktemp("rec")
    shutil.copy(io_data / "sample_opencv.yml", root / "stereo.yml")
    for side in ("left", "right"):
        (root / side).mkdir()
        picture = cv2.imread(str(sample_rig / f"distorted_{side}.bmp"))
        for i in range(5):
            picture[0, :i + 1] = 255
            cv2.imwrite(str(root / side / f"f{i}.png"), picture)
    return root


@pytest.fixture(scope="module")
def mapper(rec):
    return velmora.Mapper(velmora.Rig.load(rec / "stereo.yml"), "rectify")


def command(rec, out, *options):
    subprocess.run([helper("VELMORA_RECTIFY"), "--calib", str(rec / "stereo.yml"), "--left", str(rec / "left"),
                    "--right", str(rec / "right"), "-o", str(out), "--quiet", *options], check=True)


def files(out):
    return {f"{side}/{p.name}": p.read_bytes() for side in ("left", "right")
            for p in sorted((pathlib.Path(out) / side).iterdir())}


@pytest.mark.parametrize("options", [{}, {"format": "ppm"}, {"format": "jpg", "jpeg_quality": 80}], ids=str)
def test_pairs_from_a_thread_pool_are_the_commands_files(tmp_path, rec, mapper, options):
    args = [a for k, v in options.items() for a in (f"--{k.replace('_', '-')}", str(v))]
    command(rec, tmp_path / "command", *args)
    pairs = velmora.folder_pairs(rec / "left", rec / "right")
    assert pairs == [(str(rec / "left" / f"f{i}.png"), str(rec / "right" / f"f{i}.png")) for i in range(5)]
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        reports = list(pool.map(lambda chunk: velmora.rectify_pairs(mapper, chunk, tmp_path / "py", **options),
                                [pairs[0:2], pairs[2:4], pairs[4:]]))
    assert sum(len(r.written) for r in reports) == 5
    assert files(tmp_path / "py") == files(tmp_path / "command")


def test_refusals_resume_and_skipped_pairs(tmp_path, rec, mapper):
    out = tmp_path / "out"
    pairs = velmora.folder_pairs(rec / "left", rec / "right")
    first = velmora.rectify_pairs(mapper, pairs, out)
    written = files(out)
    left = [str(out / "left" / f"f{i}.png") for i in range(5)]
    right = [str(out / "right" / f"f{i}.png") for i in range(5)]
    assert first == velmora.PairsReport(list(zip(left, right)), [], [])

    with pytest.raises(FileExistsError, match=rf"^{left[0]} exists \(overwrite=True replaces it, resume=True keeps "
                                              r"it\)$"):
        velmora.rectify_pairs(mapper, pairs, out)
    (tmp_path / "other").mkdir()
    other = shutil.copy(pairs[0][0], tmp_path / "other")
    with pytest.raises(ValueError, match=rf"^{pairs[0][0]} and {other} would both be written to .*/left/f0.png$"):
        velmora.rectify_pairs(mapper, [pairs[0], (str(other), pairs[1][1])], tmp_path / "o2")
    with pytest.raises(ValueError, match=r"^.*/left/f0.png is an input; choose another out$"):
        velmora.rectify_pairs(mapper, pairs, rec)
    with pytest.raises(ValueError, match="^overwrite replaces what resume keeps"):
        velmora.rectify_pairs(mapper, pairs, out, resume=True, overwrite=True)

    # A pair left with one file is written again, the others kept.
    os.remove(right[3])
    again = velmora.rectify_pairs(mapper, pairs, out, resume=True)
    assert again == velmora.PairsReport([(left[3], right[3])], [p for i, p in enumerate(zip(left, right)) if i != 3],
                                        [])
    assert files(out) == written

    # A pair of another size is skipped, judged from its header, and the rest written.
    small = tmp_path / "small.png"
    cv2.imwrite(str(small), np.zeros((240, 320, 3), np.uint8))
    report = velmora.rectify_pairs(mapper, [(pairs[0][0], str(small)), pairs[1]], out, overwrite=True)
    assert report.written == [(left[1], right[1])]
    assert report.skipped == [((pairs[0][0], str(small)), f"{small}: 320 x 240 pixels, not the 640 x 480 asked for")]


def worker_builds(mapper):
    """In a pool's process: its id and how many mappers it built."""
    return os.getpid(), velmora.mapper_cache_info().misses


def test_unpickled_mappers_are_built_once_per_process(mapper):
    state = pickle.dumps(mapper)
    assert len(state) < 2000
    assert pickle.loads(state) is mapper
    # Fresh processes, each handed the mapper with every task.
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        builds = dict(pool.map(worker_builds, [mapper] * 8))
    assert list(builds.values()) == [1] * len(builds)
    # In a process of its own: two loads, one build.
    code = ("import pickle, sys, velmora\n"
            "data = sys.stdin.buffer.read()\n"
            "print(pickle.loads(data) is pickle.loads(data), velmora.mapper_cache_info())")
    result = subprocess.run([sys.executable, "-c", code], input=state, capture_output=True, check=True)
    assert result.stdout == b"True CacheInfo(hits=1, misses=1, maxsize=4, currsize=1)\n"
