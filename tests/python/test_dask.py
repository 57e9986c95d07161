"""The README's Dask recipe as a user runs it, on a LocalCluster of its own
(two worker processes, loopback only, no dashboard): the same files as
velmora-rectify, byte for byte, and the maps built once per worker."""

import os
import re
import shutil
import signal
import subprocess
import sys

import cv2

from conftest import helper


def test_dask_recipe_writes_what_the_command_writes(tmp_path, sample_rig, io_data, data_dir):
    readme = (data_dir.parent.parent / "README.md").read_text()
    recipe = [b for b in re.findall(r"^```python\n(.*?)^```$", readme, re.S | re.M) if "LocalCluster" in b]
    assert len(recipe) == 1
    (tmp_path / "recipe.py").write_text(recipe[0])
    shutil.copy(io_data / "sample_opencv.yml", tmp_path / "stereo.yml")
    # Twelve pairs that all differ: pair i has a mark of i + 1 pixels.
    for side in ("left", "right"):
        folder = tmp_path / "rec" / side
        folder.mkdir(parents=True)
        picture = cv2.imread(str(sample_rig / f"distorted_{side}.bmp"))
        for i in range(12):
            picture[0, :i + 1] = 255
            cv2.imwrite(str(folder / f"f{i:02d}.png"), picture)

    # A session of its own: whatever the recipe leaves running ends with it.
    recipe_run = subprocess.Popen([sys.executable, "recipe.py"], cwd=tmp_path, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = recipe_run.communicate(timeout=120)
    finally:
        try:
            os.killpg(recipe_run.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    assert recipe_run.returncode == 0, err
    assert out == "12 pairs written, 0 skipped; maps built per worker: [1, 1]\n"

    subprocess.run([helper("VELMORA_RECTIFY"), "--calib", "stereo.yml", "--left", "rec/left", "--right",
                    "rec/right", "-o", "command", "--quiet"], cwd=tmp_path, check=True)
    for side in ("left", "right"):
        names = sorted(p.name for p in (tmp_path / "command" / side).iterdir())
        assert sorted(p.name for p in (tmp_path / "rec" / "rectified" / side).iterdir()) == names
        for name in names:
            assert (tmp_path / "rec" / "rectified" / side / name).read_bytes() == \
                (tmp_path / "command" / side / name).read_bytes(), f"{side}/{name}"
