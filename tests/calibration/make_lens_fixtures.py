#!/usr/bin/python3
"""Writes tests/data/lens/*.txt: known stereo rigs, one per lens model, with
what OpenCV makes of them, for the lens-map and rectification tests.

Run with the system Python and Debian's python3-opencv (a data generator
only; nothing of the toolkit links OpenCV). The unified lens's maps come from
OpenCV's omnidir module; the double sphere, extended unified and
field-of-view lenses, which OpenCV does not have, from their published
formulas in wide_lenses.py:

    /usr/bin/python3 tests/calibration/make_lens_fixtures.py

Each file holds, one record per line:
    camera I WIDTH HEIGHT MODEL FX FY CX CY C1 ... C8   (coefficients in the
        rig record's order, unused ones 0; MODEL the toolkit's name of the lens
        model: radial-tangential, rational, equidistant, unified,
        double-sphere, extended-unified, fov)
    R r0 ... r8          pose of camera 1: x1 = R x0 + T
    T t0 t1 t2
    rectify ALPHA R1(9) R2(9) P1(12) P2(12) Q(16)   cv2.stereoRectify with
        CALIB_ZERO_DISPARITY (cv2.fisheye.stereoRectify for the fisheye rig,
        whose balance stands in for alpha; for the lenses OpenCV's
        stereoRectify does not take, that of the same cameras without lens)
    map MODE I COUNT     then COUNT lines "x y u v": the CV_32FC1 source
        position (u, v) of target pixel (x, y) on a sparse grid, from
        cv2.initUndistortRectifyMap (cv2.fisheye.initUndistortRectifyMap,
        cv2.omnidir.initUndistortRectifyMap, or the rays of the same target
        pixels through wide_lenses.py).
        MODE undistort: R = I, new matrix K; rectify: R_I and P_I of the
        alpha 0 rectification; rectify-only: the same without the lens.
"""

import os

import cv2
import numpy as np

import wide_lenses

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "lens")
GRID_COLUMNS, GRID_ROWS = 13, 10


def f32(v):
    return float(np.float32(v))


def quaternion_rotation(w, x, y, z):
    n = 1.0 / np.sqrt(w * w + x * x + y * y + z * z)
    w, x, y, z = w * n, x * n, y * n, z * n
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
        [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
        [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


def sample_rig():
    """The demo's rig as tools/SampleRig.cpp builds it."""
    cams = []
    for fx, fy, cx, cy, k1, k2, p1, p2 in [
            (402.5, 401.0, 321.5, 238.0, -0.305, 0.082, 0.0035, -0.0025),
            (398.0, 397.5, 317.25, 242.5, -0.292, 0.076, -0.0022, 0.0031)]:
        # The coefficients are the file's floats.
        cams.append(dict(size=(640, 480), K=[fx, fy, cx, cy], model="radial-tangential",
                         D=[f32(k1), f32(k2), f32(p1), f32(p2), 0.0]))
    # The pose in double precision: the file's floats are no exact rotation.
    R = quaternion_rotation(1.0, 0.0052, -0.0178, 0.0036)
    T = -(R @ np.array([100.0, -1.5, -0.8]))
    return cams, R, T


def rotation(rx, ry, rz):
    return cv2.Rodrigues(np.array([rx, ry, rz], dtype=np.float64))[0]


RIGS = {
    "sample": sample_rig(),
    # A wide VGA-class stereo head with k3.
    "radtan5": ([dict(size=(752, 480), K=[461.3, 460.1, 368.2, 244.7], model="radial-tangential",
                      D=[-0.2853, 0.0741, 0.00041, -0.00023, -0.0087]),
                 dict(size=(752, 480), K=[458.9, 458.2, 379.6, 236.3], model="radial-tangential",
                      D=[-0.2791, 0.0702, -0.00035, 0.00052, -0.0069])],
                rotation(0.0043, -0.0121, 0.0025), np.array([-110.2, 0.83, -1.41])),
    # OpenCV's rational model as it fits a wide lens: large k1 and k4 that
    # nearly cancel, barrel distortion with no fold over the whole image.
    "rational": ([dict(size=(960, 600), K=[702.4, 701.8, 478.3, 303.9], model="rational",
                       D=[1.8, 0.35, 0.0006, -0.0004, 0.004, 2.15, 0.92, 0.06]),
                  dict(size=(960, 600), K=[698.7, 698.3, 485.1, 296.2], model="rational",
                       D=[1.75, 0.33, -0.0005, 0.0007, 0.005, 2.1, 0.88, 0.055])],
                 rotation(-0.0061, 0.0094, -0.0037), np.array([-0.1204, -0.0011, 0.0023])),
    # Equidistant fisheye, Kalibr-like: about 150 degrees across.
    "fisheye": ([dict(size=(640, 512), K=[255.2, 254.8, 318.4, 259.1], model="equidistant",
                      D=[-0.0118, 0.0213, -0.0147, 0.0036]),
                 dict(size=(640, 512), K=[256.9, 256.4, 323.7, 252.6], model="equidistant",
                      D=[-0.0097, 0.0182, -0.0129, 0.0031])],
                rotation(0.0089, 0.0213, -0.0052), np.array([-0.0801, 0.0006, -0.0012])),
    # Kalibr's wide-angle models as they fit lenses of about 140 degrees
    # across the corners. Unified (omni with radtan): xi, then k1 k2 p1 p2.
    "unified": ([dict(size=(752, 480), K=[610.2, 609.4, 375.8, 242.1], model="unified",
                      D=[0.93, -0.21, 0.043, 0.0004, -0.0003]),
                 dict(size=(752, 480), K=[612.7, 611.9, 370.3, 238.6], model="unified",
                      D=[0.95, -0.22, 0.047, -0.0002, 0.0005])],
                rotation(-0.0042, 0.0117, 0.0031), np.array([-0.1102, 0.0007, -0.0011])),
    # Double sphere: xi, alpha.
    "double_sphere": ([dict(size=(640, 512), K=[262.3, 261.9, 321.2, 254.7], model="double-sphere",
                            D=[-0.18, 0.59]),
                       dict(size=(640, 512), K=[263.8, 263.1, 317.6, 258.3], model="double-sphere",
                            D=[-0.17, 0.6])],
                      rotation(0.0063, -0.0088, 0.0019), np.array([-0.0998, -0.0004, 0.0009])),
    # Extended unified: alpha, beta.
    "extended_unified": ([dict(size=(640, 480), K=[300.4, 299.8, 318.9, 241.3], model="extended-unified",
                               D=[0.62, 1.04]),
                          dict(size=(640, 480), K=[298.6, 298.1, 322.4, 237.9], model="extended-unified",
                               D=[0.61, 1.07])],
                         rotation(-0.0051, 0.0102, -0.0027), np.array([-0.1201, 0.0012, 0.0006])),
    # Pinhole with the field-of-view distortion: w.
    "fov": ([dict(size=(640, 480), K=[330.5, 329.8, 321.7, 238.2], model="fov", D=[0.93]),
             dict(size=(640, 480), K=[331.9, 331.2, 316.4, 243.5], model="fov", D=[0.915])],
            rotation(0.0038, 0.0141, 0.0022), np.array([-0.0903, -0.0008, 0.0015])),
}

# The lenses whose maps come from wide_lenses.py: coefficients and rays to
# pixels.
WIDE = {
    "double-sphere": lambda K, D, rays: wide_lenses.double_sphere(K, D[0], D[1], rays),
    "extended-unified": lambda K, D, rays: wide_lenses.extended_unified(K, D[0], D[1], rays),
    "fov": lambda K, D, rays: wide_lenses.field_of_view(K, D[0], rays),
}
OPENCV_RECTIFIES = ("radial-tangential", "rational", "equidistant")


def camera_matrix(c):
    fx, fy, cx, cy = c["K"]
    return np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1]], dtype=np.float64)


def number(v):
    return repr(float(v))


def single(v):
    """The shortest text that reads back as the same float32."""
    return np.format_float_positional(np.float32(v), unique=True, trim="-")


def rectify(cams, R, T, alpha):
    K0, K1 = camera_matrix(cams[0]), camera_matrix(cams[1])
    D0, D1 = np.array(cams[0]["D"]), np.array(cams[1]["D"])
    size = cams[0]["size"]
    if cams[0]["model"] not in OPENCV_RECTIFIES:
        D0 = D1 = np.zeros(5)
    if cams[0]["model"] == "equidistant":
        R1, R2, P1, P2, Q = cv2.fisheye.stereoRectify(
            K0, D0.reshape(4, 1), K1, D1.reshape(4, 1), size, R, T.reshape(3, 1),
            flags=cv2.CALIB_ZERO_DISPARITY, newImageSize=size, balance=alpha, fov_scale=1.0)
    else:
        R1, R2, P1, P2, Q, _, _ = cv2.stereoRectify(
            K0, D0, K1, D1, size, R, T.reshape(3, 1), flags=cv2.CALIB_ZERO_DISPARITY,
            alpha=alpha)
    return R1, R2, P1, P2, Q


def source_map(c, Rr, P, lens):
    K = camera_matrix(c)
    size = c["size"]
    if not lens:
        return cv2.initUndistortRectifyMap(K, np.zeros(5), Rr, P, size, cv2.CV_32FC1)
    if c["model"] == "unified":
        xi = np.array([[c["D"][0]]])
        return cv2.omnidir.initUndistortRectifyMap(K, np.array([c["D"][1:]]), xi, Rr, P, size, cv2.CV_32FC1,
                                                   cv2.omnidir.RECTIFY_PERSPECTIVE)
    if c["model"] in WIDE:
        # The target pixel's ray as initUndistortRectifyMap takes it,
        # (P R)^-1 (x, y, 1), then the lens; the source as a CV_32FC1 map
        # holds it.
        W, H = size
        xs, ys = np.meshgrid(np.arange(W, dtype=np.float64), np.arange(H, dtype=np.float64))
        rays = np.stack([xs, ys, np.ones_like(xs)], -1) @ np.linalg.inv(P[:, :3] @ Rr).T
        u, v = WIDE[c["model"]](c["K"], c["D"], rays)
        return u.astype(np.float32), v.astype(np.float32)
    if c["model"] == "equidistant":
        return cv2.fisheye.initUndistortRectifyMap(K, np.array(c["D"]).reshape(4, 1), Rr, P,
                                                   size, cv2.CV_32FC1)
    return cv2.initUndistortRectifyMap(K, np.array(c["D"]), Rr, P, size, cv2.CV_32FC1)


def write_rig(name, cams, R, T):
    lines = ["# Written by tests/calibration/make_lens_fixtures.py with OpenCV %s; do not edit."
             % cv2.__version__]
    for i, c in enumerate(cams):
        coeffs = list(c["D"]) + [0.0] * (8 - len(c["D"]))
        lines.append(" ".join(["camera", str(i), str(c["size"][0]), str(c["size"][1]), c["model"]] +
                              [number(v) for v in c["K"] + coeffs]))
    lines.append("R " + " ".join(number(v) for v in R.ravel()))
    lines.append("T " + " ".join(number(v) for v in T.ravel()))
    results = {}
    for alpha in (0.0, 1.0):
        results[alpha] = rectify(cams, R, T, alpha)
        lines.append("rectify %g " % alpha +
                     " ".join(number(v) for m in results[alpha] for v in np.asarray(m).ravel()))
    R1, R2, P1, P2, _ = results[0.0]
    for mode in ("undistort", "rectify", "rectify-only"):
        for i, c in enumerate(cams):
            W, H = c["size"]
            if mode == "undistort":
                Rr, P = np.eye(3), camera_matrix(c)
            else:
                Rr, P = (R1, P1) if i == 0 else (R2, P2)
            mx, my = source_map(c, Rr, P, mode != "rectify-only")
            xs = np.unique(np.round(np.linspace(0, W - 1, GRID_COLUMNS)).astype(int))
            ys = np.unique(np.round(np.linspace(0, H - 1, GRID_ROWS)).astype(int))
            lines.append("map %s %d %d" % (mode, i, len(xs) * len(ys)))
            for y in ys:
                for x in xs:
                    lines.append("%d %d %s %s" % (x, y, single(mx[y, x]), single(my[y, x])))
    with open(os.path.join(OUT, name + ".txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (cams, R, T) in RIGS.items():
        write_rig(name, cams, R, T)
        print("wrote", os.path.normpath(os.path.join(OUT, name + ".txt")))


if __name__ == "__main__":
    main()
