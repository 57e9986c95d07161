"""Peak memory of velmora-rectify on a 1080p recording by thread count: the
decoded pairs in hand are bounded whatever --threads says. Makes a 1080p
rig (the sample rig's OpenCV calibration scaled) and two FFV1 recordings
of 120 frames, then runs each binary given at 1 to 256 threads, three times,
in turns, and prints the median and range of its largest resident set.

    /usr/bin/python3 bench/recording_memory.py VELMORA_RECTIFY [OTHER_VELMORA_RECTIFY...]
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

WIDTH, HEIGHT, FRAMES = 1920, 1080, 120


def make_rig(work: pathlib.Path) -> None:
    write_scaled_rig(work / "rig.yml", WIDTH, HEIGHT)


def make_recordings(work: pathlib.Path) -> None:
    # A checkerboard under a gradient: quick to encode, and every frame differs.
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH + FRAMES * 4]
    pattern = np.dstack([((x // 40 + y // 40) % 2) * 160 + x % 64, y % 256, (x + y) % 256]).astype(np.uint8)
    for side in ("left", "right"):
        video = cv2.VideoWriter(str(work / f"{side}.mkv"), cv2.VideoWriter_fourcc(*"FFV1"), 30, (WIDTH, HEIGHT))
        assert video.isOpened()
        for k in range(FRAMES):
            video.write(np.ascontiguousarray(pattern[:, 4 * k:4 * k + WIDTH]))
        video.release()


def peak_mb(rectify: str, work: pathlib.Path, threads: int) -> float:
    out = work / "out"
    shutil.rmtree(out, ignore_errors=True)
    # Through time(1): a child of this process would count this one's size,
    # which the recordings made large, as its own.
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "peak.txt", rectify, "--calib", "rig.yml", "--left",
                    "left.mkv", "--right", "right.mkv", "-o", "out", "--threads", str(threads), "--quiet"],
                   cwd=work, check=True)
    assert len(os.listdir(out / "left")) == FRAMES
    return int((work / "peak.txt").read_text()) / 1024


def main() -> None:
    binaries = [str(pathlib.Path(b).resolve()) for b in sys.argv[1:]]
    work = pathlib.Path(tempfile.mkdtemp(prefix="velmora_recording_memory_"))
    try:
        make_rig(work)
        make_recordings(work)
        counts = [1, 4, 16, 64, 256]
        peaks = {(b, t): [] for b in binaries for t in counts}
        for _ in range(3):
            for threads in counts:
                for binary in binaries:
                    peaks[binary, threads].append(peak_mb(binary, work, threads))
        print(f"peak MB, {FRAMES} pairs of {WIDTH}x{HEIGHT} FFV1 to PNG, median (range of 3)")
        print("| binary | " + " | ".join(f"--threads {t}" for t in counts) + " |")
        print("|---|" + "---|" * len(counts))
        for binary in binaries:
            cells = [f"{statistics.median(p):.0f} ({min(p):.0f}-{max(p):.0f})"
                     for p in (peaks[binary, t] for t in counts)]
            print(f"| {binary} | " + " | ".join(cells) + " |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
