"""Peak memory of the toolkit's own paths by image size: velmora-rectify on
one pair, a Python caller that builds a Mapper and rectifies one pair, and
the native demo showing a pair for a few seconds (on a virtual display).
Each at 640x480, 1280x720, 1920x1080 and 3840x2160, with the sample rig's
OpenCV calibration scaled to the size; three runs in turns, the median and
range of the largest resident set, beside the bytes the two maps take.

    /usr/bin/python3 bench/map_memory.py BUILD_DIR INSTALL_PYTHON_DIR
    e.g. /usr/bin/python3 bench/map_memory.py out/native out/install-python
"""

import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile

import cv2
import numpy as np
from scaled_rig import write_scaled_rig

SIZES = [(640, 480), (1280, 720), (1920, 1080), (3840, 2160)]
# The exact bilinear map: about 4.5 bytes a pixel (README, exact sampling).
MAP_BYTES_PER_PIXEL = 4.5

PYTHON_RUN = """
import sys, velmora
rig = velmora.Rig.load("rig.yml")
rig.rectify()
mapper = velmora.Mapper(rig)
left, right = velmora.read_image("L.ppm"), velmora.read_image("R.ppm")
out = mapper.apply(left, right)
assert out[0].shape == left.shape
"""


def make_rig(work: pathlib.Path, width: int, height: int) -> None:
    write_scaled_rig(work / "rig.yml", width, height)
    noise = np.random.default_rng(1).integers(0, 256, (height, width, 3), dtype=np.uint8)
    cv2.imwrite(str(work / "L.ppm"), noise)
    cv2.imwrite(str(work / "R.ppm"), noise[:, ::-1].copy())


def peak_mb(command: list, work: pathlib.Path, env: dict) -> float:
    # Through time(1), which reports the largest of its descendants: a child
    # of this process would count this one's size as its own. The demo's
    # virtual display stays outside what is measured.
    display = ["xvfb-run", "-a"] if command[0] == "demo" else []
    command = command[1:] if display else command
    run = subprocess.run(display + ["/usr/bin/time", "-f", "%M", "-o", "peak.txt"] + command, cwd=work, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # The demo runs until timeout(1) stops it (124).
    if run.returncode != (124 if display else 0):
        sys.exit(f"{' '.join(command)}: exit code {run.returncode}\n{run.stderr}")
    return int((work / "peak.txt").read_text().split()[-1]) / 1024


def main() -> None:
    build = pathlib.Path(sys.argv[1]).resolve()
    install = pathlib.Path(sys.argv[2]).resolve()
    site = next((install / "lib").glob("python3*/dist-packages"))
    env = dict(os.environ, PYTHONPATH=str(site))
    commands = {
        "velmora-rectify": [str(install / "bin" / "velmora-rectify"), "--calib", "rig.yml", "--left", "L.ppm",
                            "--right", "R.ppm", "-o", "out", "--threads", "1", "--overwrite", "--quiet"],
        "Python Mapper.apply": ["/usr/bin/python3", "-c", PYTHON_RUN],
        # The demo shows the pair until it is stopped; 4 s is many frames.
        "demo (4 s)": ["demo", "timeout", "4", str(build / "app" / "velmora"), "--calib", "rig.yml", "L.ppm",
                       "R.ppm"],
    }
    work = pathlib.Path(tempfile.mkdtemp(prefix="velmora_map_memory_"))
    try:
        rows = []
        for width, height in SIZES:
            make_rig(work, width, height)
            peaks = {name: [] for name in commands}
            for _ in range(3):
                for name, command in commands.items():
                    peaks[name].append(peak_mb(command, work, env))
            maps = 2 * width * height * MAP_BYTES_PER_PIXEL / 2**20
            cells = [f"{statistics.median(p):.0f} ({min(p):.0f}-{max(p):.0f})" for p in peaks.values()]
            rows.append(f"| {width}x{height} | {maps:.1f} | " + " | ".join(cells) + " |")
        print("peak MB, median (range of 3); maps: the two exact maps at 4.5 bytes a pixel")
        print("| size | maps MB | " + " | ".join(commands) + " |")
        print("|---|---|" + "---|" * len(commands))
        print("\n".join(rows))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
