"""One Python caller warping pairs: velmora.Mapper.apply on one thread and
with threads=N against cv2.remap as its users call it (CV_16SC2 maps from
initUndistortRectifyMap, OpenCV's own thread pool at its default size), at
each frame size, grey and colour, into the same output arrays each call.
Interleaved batches, the median batch per side; run it pinned to nothing,
as a user would, on a machine as quiet as can be found.

    PYTHONPATH=out/native/python /usr/bin/python3 bench/python_threads.py [--threads N] [--batches B]
"""

import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import time

import cv2
import numpy as np

import velmora

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from python_call import opencv_rig  # noqa: E402

SIZES = [(640, 480), (1280, 720), (1920, 1080), (3840, 2160)]


def race(calls, per_batch, batches):
    """Median milliseconds per call of each of calls, batch after batch."""
    for c in calls:
        c()
    samples = [[] for _ in calls]
    for _ in range(batches):
        for k, c in enumerate(calls):
            start = time.perf_counter()
            for _ in range(per_batch):
                c()
            samples[k].append(1000 * (time.perf_counter() - start) / per_batch)
    return [statistics.median(s) for s in samples]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--batches", type=int, default=15)
    args = parser.parse_args()
    print(f"one caller, ms per pair (rectify, bilinear); velmora threads=1 and threads={args.threads}; "
          f"cv2 {cv2.__version__} with its {cv2.getNumThreads()} threads; median of {args.batches} batches")
    print("| size | image | velmora 1 | velmora N | cv2 | cv2 / velmora 1 | cv2 / velmora N |")
    print("|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as folder:
        for w, h in SIZES:
            path = opencv_rig(folder, w, h)
            rig = velmora.Rig.load(path)
            rig.rectify(alpha=0.0)
            mapper = velmora.Mapper(rig, "rectify")
            maps = [cv2.initUndistortRectifyMap(c.K, c.coeffs, R, P[:, :3], (w, h), cv2.CV_16SC2)
                    for c, R, P in zip(rig.cameras, (rig.R1, rig.R2), (rig.P1, rig.P2))]
            rng = np.random.default_rng(7)
            per_batch = max(1, int(4e7 / (w * h)))
            for shape, name in (((h, w, 3), "Rgb24"), ((h, w), "GrayScale")):
                pair = [rng.integers(0, 256, shape, dtype=np.uint8) for _ in range(2)]
                out = (np.empty_like(pair[0]), np.empty_like(pair[1]))
                outs = [np.empty_like(p) for p in pair]

                def one():
                    mapper.apply(*pair, out=out)

                def many():
                    mapper.apply(*pair, out=out, threads=args.threads)

                def theirs():
                    for k in range(2):
                        cv2.remap(pair[k], maps[k][0], maps[k][1], cv2.INTER_LINEAR, dst=outs[k])

                t = race([one, many, theirs], per_batch, args.batches)
                print(f"| {w}x{h} | {name} | {t[0]:.3f} | {t[1]:.3f} | {t[2]:.3f} | "
                      f"{t[2] / t[0]:.2f}x | {t[2] / t[1]:.2f}x |", flush=True)


if __name__ == "__main__":
    main()
