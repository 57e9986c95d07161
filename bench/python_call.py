"""The Python half of bench_python_call: the calls it times from Python in
the same process as the C++ ones, and the two-thread run that shows the GIL
released. Imported by the benchmark program's embedded interpreter."""

import pathlib
import threading
import time
from typing import Callable, List, Tuple

import numpy as np

import velmora


def pair_call(rig_path: str, mode: str, sampling: str, reuse: bool,
              left: str = "", right: str = "") -> Callable[[int], None]:
    """A function that applies a mapper of the rig to the pair of files (or
    to a grey pair of the rig's size) n times, into new arrays or (reuse)
    into the same two each time."""
    rig = velmora.Rig.load(rig_path)
    mapper = velmora.Mapper(rig, mode, sampling)
    if left:
        images = velmora.read_image(left), velmora.read_image(right)
    else:
        w, h = rig.cameras[0].size
        images = np.zeros((h, w), np.uint8), np.zeros((h, w), np.uint8)
    out = (np.empty_like(images[0]), np.empty_like(images[1])) if reuse else None

    def run(n: int) -> None:
        for _ in range(n):
            mapper.apply(*images, out=out)

    return run


def opencv_rig(folder: str, width: int, height: int) -> str:
    """An OpenCV calibration of a wide-angle rig of width x height cameras."""
    f, cx, cy = 0.6 * width, width / 2 - 0.5, height / 2 - 0.5

    def matrix(name: str, rows: int, cols: int, data: List[float]) -> str:
        values = ", ".join(repr(float(v)) for v in data)
        return (f"{name}: !!opencv-matrix\n   rows: {rows}\n   cols: {cols}\n"
                f"   dt: d\n   data: [ {values} ]\n")

    camera = [f, 0, cx, 0, f, cy, 0, 0, 1]
    text = (f"%YAML:1.0\n---\nimage_width: {width}\nimage_height: {height}\n"
            + matrix("M1", 3, 3, camera) + matrix("D1", 1, 5, [-0.3, 0.08, 0, 0, 0])
            + matrix("M2", 3, 3, camera) + matrix("D2", 1, 5, [-0.29, 0.07, 0, 0, 0])
            + matrix("R", 3, 3, [1, 0, 0, 0, 1, 0, 0, 0, 1])
            + matrix("T", 3, 1, [-100, 0, 0]))
    path = pathlib.Path(folder) / f"rig_{width}x{height}.yml"
    path.write_text(text)
    return str(path)


def two_threads(rig_path: str, calls: int) -> Tuple[float, float]:
    """Seconds for one thread to apply a mapper `calls` times to a large pair,
    and for two threads to do as much each at the same time (one mapper)."""
    rig = velmora.Rig.load(rig_path)
    mapper = velmora.Mapper(rig, "undistort", "bilinear")
    w, h = rig.cameras[0].size
    rng = np.random.default_rng(1)
    pairs = [tuple(rng.integers(0, 256, (h, w, 3), dtype=np.uint8) for _ in range(2))
             for _ in range(2)]

    def work(pair: Tuple[np.ndarray, ...]) -> None:
        for _ in range(calls):
            mapper.apply(*pair)

    work(pairs[0])
    start = time.perf_counter()
    work(pairs[0])
    one = time.perf_counter() - start

    threads = [threading.Thread(target=work, args=(p,)) for p in pairs]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return one, time.perf_counter() - start
