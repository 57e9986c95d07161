#!/usr/bin/python3
"""Writes the calibrations the check is tried with on real footage.

    /usr/bin/python3 tests/check/make_footage_rigs.py IMAGES OUTDIR

IMAGES is the folder of Debian's opencv-doc samples
(/usr/share/doc/opencv-doc/examples/data): the chessboard pairs left01.jpg
... right14.jpg of a stereo rig and the rectified Middlebury pair aloeL.jpg,
aloeR.jpg. Writes to OUTDIR, as OpenCV FileStorage with the image size:

- chessboard.yml: the rig calibrated by cv2.stereoCalibrate from the
  chessboard's corners (9 x 6 inner corners), rectified by
  cv2.stereoRectify (alpha 0);
- chessboard_pitch_0.2.yml, chessboard_roll_0.2.yml: the same rig with its
  right camera turned by 0.2 degrees about its x (z) axis, about its own
  centre (R <- D R, T <- D T), rectified again;
- aloe.yml: the identity rig of an already rectified pair (no lens, no
  turn, the right camera one unit to the right; focal length 1250 px, about
  the pair's own) with the identity rectification;
- aloe_pitch_0.2.yml: its right camera turned by 0.2 degrees about x.

cv2 serves only as the peer tool that makes these files.
"""
import glob
import os
import sys

import cv2
import numpy as np

PATTERN = (9, 6)


def turn(axis, degrees):
    vector = np.zeros(3)
    vector[axis] = np.radians(degrees)
    return cv2.Rodrigues(vector)[0]


def write(path, size, K1, D1, K2, D2, R, T, rectification):
    R1, R2, P1, P2, Q = rectification
    fs = cv2.FileStorage(path, cv2.FILE_STORAGE_WRITE)
    fs.write("image_width", size[0])
    fs.write("image_height", size[1])
    for key, value in (("M1", K1), ("D1", D1), ("M2", K2), ("D2", D2), ("R", R), ("T", T),
                       ("R1", R1), ("R2", R2), ("P1", P1), ("P2", P2), ("Q", Q)):
        fs.write(key, np.asarray(value, dtype=np.float64))
    fs.release()
    print("wrote", path)


def rectify(size, K1, D1, K2, D2, R, T):
    R1, R2, P1, P2, Q, _, _ = cv2.stereoRectify(K1, D1, K2, D2, size, R, T, flags=cv2.CALIB_ZERO_DISPARITY,
                                                alpha=0)
    return R1, R2, P1, P2, Q


def chessboard(images, out):
    objp = np.zeros((PATTERN[0] * PATTERN[1], 3), np.float32)
    objp[:, :2] = np.mgrid[0:PATTERN[0], 0:PATTERN[1]].T.reshape(-1, 2)
    objects, lefts, rights = [], [], []
    size = None
    criteria = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 30, 0.001)
    for left in sorted(glob.glob(os.path.join(images, "left[0-9][0-9].jpg"))):
        right = left.replace("left", "right")
        found = []
        for path in (left, right):
            grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
            size = grey.shape[::-1]
            ok, corners = cv2.findChessboardCorners(grey, PATTERN)
            if ok:
                corners = cv2.cornerSubPix(grey, corners, (11, 11), (-1, -1), criteria)
            found.append(corners if ok else None)
        if found[0] is None or found[1] is None:
            print("no chessboard in both of", left, right)
            continue
        objects.append(objp)
        lefts.append(found[0])
        rights.append(found[1])
    _, K1, D1, _, _ = cv2.calibrateCamera(objects, lefts, size, None, None)
    _, K2, D2, _, _ = cv2.calibrateCamera(objects, rights, size, None, None)
    error, K1, D1, K2, D2, R, T, _, _ = cv2.stereoCalibrate(
        objects, lefts, rights, K1, D1, K2, D2, size, criteria=criteria, flags=cv2.CALIB_FIX_INTRINSIC)
    print("stereoCalibrate: %d pairs, RMS reprojection error %.3f px" % (len(objects), error))
    write(os.path.join(out, "chessboard.yml"), size, K1, D1, K2, D2, R, T, rectify(size, K1, D1, K2, D2, R, T))
    for name, axis in (("pitch", 0), ("roll", 2)):
        D = turn(axis, 0.2)
        write(os.path.join(out, "chessboard_%s_0.2.yml" % name), size, K1, D1, K2, D2, D @ R, D @ T,
              rectify(size, K1, D1, K2, D2, D @ R, D @ T))


def aloe(images, out):
    size = cv2.imread(os.path.join(images, "aloeL.jpg")).shape[1::-1]
    f = 1250.0
    K = np.array([[f, 0, (size[0] - 1) / 2], [0, f, (size[1] - 1) / 2], [0, 0, 1]])
    D = np.zeros(5)
    R, T = np.eye(3), np.array([[-1.0], [0], [0]])
    P1 = np.hstack([K, np.zeros((3, 1))])
    P2 = np.hstack([K, np.array([[-f], [0], [0]])])
    Q = np.array([[1, 0, 0, -K[0, 2]], [0, 1, 0, -K[1, 2]], [0, 0, 0, f], [0, 0, 1, 0]])
    write(os.path.join(out, "aloe.yml"), size, K, D, K, D, R, T, (np.eye(3), np.eye(3), P1, P2, Q))
    Dp = turn(0, 0.2)
    write(os.path.join(out, "aloe_pitch_0.2.yml"), size, K, D, K, D, Dp @ R, Dp @ T,
          rectify(size, K, D, K, D, Dp @ R, Dp @ T))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    os.makedirs(sys.argv[2], exist_ok=True)
    chessboard(sys.argv[1], sys.argv[2])
    aloe(sys.argv[1], sys.argv[2])
