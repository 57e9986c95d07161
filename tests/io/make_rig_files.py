#!/usr/bin/python3
"""Writes the calibration files the io tests read, from known rigs.

    /usr/bin/python3 tests/io/make_rig_files.py SAMPLE_CALIBRATION OUTDIR

SAMPLE_CALIBRATION is the file make_sample_rig writes (the demo's rig). The
OpenCV files come from cv2 itself (stereoRectify and FileStorage); the ROS
camera_info and Kalibr camchain files follow those tools' documented
layouts, with the rectification stereoRectify gives. Only for generating
test data: nothing in the toolkit or its tests links OpenCV.
"""
import os
import sys

import cv2
import numpy as np

SIZE = (640, 480)


def read_sample(path):
    numbers = [float(t) for t in open(path).read().split()]
    assert int(numbers[0]) == 2
    cams = []
    for i in range(2):
        b = numbers[1 + 27 * i: 28 + 27 * i]
        K = np.array(b[2:11]).reshape(3, 3)
        D = np.array(b[11:15] + [0.0])  # k1 k2 p1 p2, k3 = 0
        R = np.array(b[15:24]).reshape(3, 3)
        t = np.array(b[24:27]).reshape(3, 1)
        cams.append((K, D, R, t))
    # Camera 0 sits at the origin, so camera 1's pose is the relative one.
    return cams[0][0], cams[0][1], cams[1][0], cams[1][1], cams[1][2], cams[1][3]


def rectify(K1, D1, K2, D2, R, T, fisheye=False, alpha=0):
    if fisheye:
        R1, R2, P1, P2, Q = cv2.fisheye.stereoRectify(
            K1, D1, K2, D2, SIZE, R, T, flags=cv2.CALIB_ZERO_DISPARITY, balance=0.0, fov_scale=1.0)
    else:
        R1, R2, P1, P2, Q, _, _ = cv2.stereoRectify(
            K1, D1, K2, D2, SIZE, R, T, flags=cv2.CALIB_ZERO_DISPARITY, alpha=alpha)
    return R1, R2, P1, P2, Q


def write_storage(path, entries):
    fs = cv2.FileStorage(path, cv2.FILE_STORAGE_WRITE)
    for key, value in entries:
        fs.write(key, value)
    fs.release()


def flat(m):
    return ", ".join(repr(float(v)) for v in np.asarray(m).reshape(-1))


def ros_matrix(key, m, rows, cols):
    return "%s:\n  rows: %d\n  cols: %d\n  data: [%s]\n" % (key, rows, cols, flat(m))


def write_ros(path, name, K, D, model, R, P):
    text = "image_width: %d\nimage_height: %d\ncamera_name: %s\n" % (SIZE[0], SIZE[1], name)
    text += ros_matrix("camera_matrix", K, 3, 3)
    text += "distortion_model: %s\n" % model
    text += ros_matrix("distortion_coefficients", D, 1, len(np.asarray(D).reshape(-1)))
    text += ros_matrix("rectification_matrix", R, 3, 3)
    text += ros_matrix("projection_matrix", P, 3, 4)
    open(path, "w").write(text)


def write_kalibr(path, K1, D1, K2, D2, R, T, model, scale):
    def cam(K, D):
        return ("  camera_model: pinhole\n  intrinsics: [%s]\n  distortion_model: %s\n"
                "  distortion_coeffs: [%s]\n  resolution: [%d, %d]\n" %
                (flat([K[0, 0], K[1, 1], K[0, 2], K[1, 2]]), model, flat(np.asarray(D).reshape(-1)[:4]),
                 SIZE[0], SIZE[1]))
    Tm = np.eye(4)
    Tm[:3, :3] = R
    Tm[:3, 3] = np.asarray(T).reshape(-1) * scale
    text = "cam0:\n" + cam(K1, D1) + "  rostopic: /cam0/image_raw\n"
    text += "cam1:\n  T_cn_cnm1:\n" + "".join("  - [%s]\n" % flat(row) for row in Tm)
    text += cam(K2, D2) + "  cam_overlaps: [0]\n  rostopic: /cam1/image_raw\n"
    open(path, "w").write(text)


def main():
    sample, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    at = lambda name: os.path.join(out, name)

    # The demo's rig in every format.
    K1, D1, K2, D2, R, T = read_sample(sample)
    R1, R2, P1, P2, Q = rectify(K1, D1, K2, D2, R, T)
    size = [("image_width", SIZE[0]), ("image_height", SIZE[1])]
    intrinsics = [("M1", K1), ("D1", D1.reshape(1, 5)), ("M2", K2), ("D2", D2.reshape(1, 5))]
    extrinsics = [("R", R), ("T", T), ("R1", R1), ("R2", R2), ("P1", P1), ("P2", P2), ("Q", Q)]
    write_storage(at("sample_opencv.yml"), size + intrinsics + extrinsics)
    write_storage(at("sample_opencv.xml"), size + intrinsics + extrinsics)
    write_storage(at("sample_intrinsics.yml"), size + intrinsics)
    write_storage(at("sample_extrinsics.yml"), extrinsics)
    write_storage(at("sample_extrinsics_rt.xml"), [("R", R), ("T", T)])
    # The two files of OpenCV's stereo calibration sample, which give no
    # image size.
    os.makedirs(at("opencv_sample"), exist_ok=True)
    write_storage(at("opencv_sample/intrinsics.yml"), intrinsics)
    write_storage(at("opencv_sample/extrinsics.yml"), extrinsics)
    for i, (K, D) in enumerate([(K1, D1), (K2, D2)]):
        write_storage(at("sample_cam%d.yml" % i),
                      size + [("camera_matrix", K), ("distortion_coefficients", D.reshape(5, 1))])
    write_ros(at("sample_left.yaml"), "left", K1, D1, "plumb_bob", R1, P1)
    write_ros(at("sample_right.yaml"), "right", K2, D2, "plumb_bob", R2, P2)
    # With alpha 1 (stereoRectify's validPixROI1 and 2 printed for the tests).
    R1a, R2a, P1a, P2a, Qa = rectify(K1, D1, K2, D2, R, T, alpha=1)
    write_storage(at("sample_alpha1_opencv.yml"), size + intrinsics +
                  [("R", R), ("T", T), ("R1", R1a), ("R2", R2a), ("P1", P1a), ("P2", P2a), ("Q", Qa)])
    print("alpha 1 valid regions:", cv2.stereoRectify(K1, D1, K2, D2, SIZE, R, T,
                                                      flags=cv2.CALIB_ZERO_DISPARITY, alpha=1)[5:7])
    # Kalibr works in metres; the sample rig's unit is the millimetre.
    write_kalibr(at("sample_camchain.yaml"), K1, D1, K2, D2, R, T, "radtan", 0.001)
    # The same cameras one above the other (T's x and y swapped): the
    # rectification aligns columns, and P2 carries the baseline in its
    # second row.
    Tv = T[[1, 0, 2]]
    R1v, R2v, P1v, P2v, Qv = rectify(K1, D1, K2, D2, R, Tv)
    assert P2v[0, 3] == 0 and P2v[1, 3] != 0
    write_storage(at("vertical_opencv.yml"), size + intrinsics +
                  [("R", R), ("T", Tv), ("R1", R1v), ("R2", R2v), ("P1", P1v), ("P2", P2v), ("Q", Qv)])
    write_ros(at("vertical_left.yaml"), "upper", K1, D1, "plumb_bob", R1v, P1v)
    write_ros(at("vertical_right.yaml"), "lower", K2, D2, "plumb_bob", R2v, P2v)

    # One rig per further lens model, about the same geometry.
    Kw1 = np.array([[420.0, 0, 318.0], [0, 421.5, 243.0], [0, 0, 1]])
    Kw2 = np.array([[417.0, 0, 322.5], [0, 416.0, 236.5], [0, 0, 1]])
    rational1 = np.array([-0.28, 0.071, 0.0012, -0.0009, -0.004, 0.021, -0.0035, 0.0011])
    rational2 = np.array([-0.265, 0.066, -0.0008, 0.0015, -0.003, 0.019, -0.004, 0.0009])
    R1r, R2r, P1r, P2r, Qr = rectify(Kw1, rational1, Kw2, rational2, R, T)
    write_storage(at("rational_opencv.yml"), size + [
        ("M1", Kw1), ("D1", rational1.reshape(1, 8)), ("M2", Kw2), ("D2", rational2.reshape(1, 8)),
        ("R", R), ("T", T), ("R1", R1r), ("R2", R2r), ("P1", P1r), ("P2", P2r), ("Q", Qr)])
    # OpenCV's 14-coefficient vector with its thin-prism and tilt terms zero.
    write_storage(at("rational14_opencv.yml"), size + [
        ("M1", Kw1), ("D1", np.concatenate([rational1, np.zeros(6)]).reshape(1, 14)),
        ("M2", Kw2), ("D2", np.concatenate([rational2, np.zeros(6)]).reshape(1, 14)), ("R", R), ("T", T)])
    write_ros(at("rational_left.yaml"), "left", Kw1, rational1, "rational_polynomial", R1r, P1r)
    write_ros(at("rational_right.yaml"), "right", Kw2, rational2, "rational_polynomial", R2r, P2r)

    Kf1 = np.array([[285.0, 0, 321.0], [0, 284.5, 239.5], [0, 0, 1]])
    Kf2 = np.array([[287.5, 0, 318.5], [0, 286.0, 241.0], [0, 0, 1]])
    fish1 = np.array([-0.012, 0.048, -0.043, 0.011])
    fish2 = np.array([-0.014, 0.051, -0.047, 0.013])
    R1f, R2f, P1f, P2f, Qf = rectify(Kf1, fish1.reshape(4, 1), Kf2, fish2.reshape(4, 1), R, T, fisheye=True)
    write_storage(at("fisheye_opencv.yml"), size + [("fisheye_model", 1),
        ("M1", Kf1), ("D1", fish1.reshape(1, 4)), ("M2", Kf2), ("D2", fish2.reshape(1, 4)),
        ("R", R), ("T", T), ("R1", R1f), ("R2", R2f), ("P1", P1f), ("P2", P2f), ("Q", Qf)])
    write_kalibr(at("fisheye_camchain.yaml"), Kf1, fish1, Kf2, fish2, R, T, "equidistant", 0.001)

    # A five-coefficient rig with k3, which the toolkit's own file cannot hold.
    k3a = np.array([-0.305, 0.082, 0.0035, -0.0025, 0.0123])
    k3b = np.array([-0.292, 0.076, -0.0022, 0.0031, 0.0])
    R1k, R2k, P1k, P2k, Qk = rectify(K1, k3a, K2, k3b, R, T)
    write_storage(at("k3_opencv.yml"), size + [
        ("M1", K1), ("D1", k3a.reshape(1, 5)), ("M2", K2), ("D2", k3b.reshape(1, 5)),
        ("R", R), ("T", T), ("R1", R1k), ("R2", R2k), ("P1", P1k), ("P2", P2k), ("Q", Qk)])


if __name__ == "__main__":
    main()
