"""The sample rig's OpenCV calibration scaled to another image size, for the
benchmarks that measure a size (the intrinsics scaled, the pose kept)."""

import pathlib

import cv2
import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent


def write_scaled_rig(path: pathlib.Path, width: int, height: int) -> None:
    source = cv2.FileStorage(str(ROOT / "tests" / "io" / "data" / "sample_opencv.yml"), cv2.FILE_STORAGE_READ)
    scale = np.diag([width / 640, height / 480, 1])
    rig = cv2.FileStorage(str(path), cv2.FILE_STORAGE_WRITE)
    rig.write("image_width", width)
    rig.write("image_height", height)
    for name in ("M1", "M2"):
        rig.write(name, scale @ source.getNode(name).mat())
    for name in ("D1", "D2", "R", "T"):
        rig.write(name, source.getNode(name).mat())
    rig.release()
