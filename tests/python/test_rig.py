import os
import pickle

import cv2
import numpy as np
import pytest

import velmora
from conftest import sample_values

SAMPLE = "camera_brenx_640x480_4mm.txt"

# The sample rig in each format: files, format, rectified, unit of T in mm.
FORMATS = [
    pytest.param([SAMPLE], "velmora", True, 1.0, id="velmora"),
    pytest.param(["sample_opencv.yml"], "opencv", True, 1.0, id="opencv-yaml"),
    pytest.param(["sample_opencv.xml"], "opencv", True, 1.0, id="opencv-xml"),
    pytest.param(["sample_intrinsics.yml", "sample_extrinsics.yml"], "opencv", True, 1.0,
                 id="opencv-intrinsics-extrinsics"),
    pytest.param(["sample_cam0.yml", "sample_cam1.yml", "sample_extrinsics_rt.xml"], "opencv",
                 False, 1.0, id="opencv-per-camera"),
    pytest.param(["sample_left.yaml", "sample_right.yaml"], "ros", True, 1.0, id="ros"),
    pytest.param(["sample_camchain.yaml"], "kalibr", False, 1000.0, id="kalibr"),
]


def load(sample_rig, io_data, files):
    return velmora.Rig.load(*[(sample_rig if f == SAMPLE else io_data) / f for f in files])


@pytest.mark.parametrize("files, fmt, rectified, unit", FORMATS)
def test_every_format_of_the_sample_rig_gives_its_cameras_and_pose(sample_rig, io_data, files,
                                                                   fmt, rectified, unit):
    rig = load(sample_rig, io_data, files)
    expected = sample_values(sample_rig / SAMPLE)
    assert rig.format == fmt and rig.rectified == rectified
    # The file's float numbers, up to their printed digits (ROS keeps only
    # what the rectified projections imply).
    tol = 1e-5 if fmt == "ros" else 1e-7
    for camera, want in zip(rig.cameras, expected):
        assert camera.size == (camera.width, camera.height) == want["size"]
        assert camera.model == "radial-tangential"
        np.testing.assert_allclose(camera.K, want["K"], rtol=tol)
        np.testing.assert_allclose(camera.coeffs, list(want["coeffs"]) + [0.0], rtol=tol, atol=1e-9)
    np.testing.assert_allclose(rig.R, expected[1]["R"], atol=tol)
    np.testing.assert_allclose(rig.T * unit, expected[1]["T"], rtol=tol, atol=tol)
    for name in ["R1", "R2", "P1", "P2", "Q"]:
        assert (getattr(rig, name) is not None) == rectified


def test_attributes_are_those_cv2_reads_from_the_file(io_data):
    rig = velmora.Rig.load(io_data / "rational_opencv.yml")
    fs = cv2.FileStorage(str(io_data / "rational_opencv.yml"), cv2.FILE_STORAGE_READ)
    assert [c.model for c in rig.cameras] == ["rational", "rational"]
    np.testing.assert_array_equal(rig.cameras[0].K, fs.getNode("M1").mat())
    np.testing.assert_array_equal(rig.cameras[1].coeffs, fs.getNode("D2").mat().ravel())
    for name in ["R", "R1", "R2", "P1", "P2", "Q"]:
        np.testing.assert_array_equal(getattr(rig, name), fs.getNode(name).mat())
    np.testing.assert_array_equal(rig.T, fs.getNode("T").mat().ravel())
    assert rig.R1.shape == (3, 3) and rig.P2.shape == (3, 4) and rig.Q.shape == (4, 4)
    for files in (["fisheye_opencv.yml"], ["fisheye_camchain.yaml"]):
        fisheye = velmora.Rig.load(*[io_data / f for f in files])
        assert fisheye.cameras[0].model == "equidistant" and fisheye.cameras[0].coeffs.shape == (4,)
        np.testing.assert_allclose(fisheye.cameras[0].coeffs, [-0.012, 0.048, -0.043, 0.011])


def test_attributes_are_read_only(io_data):
    rig = velmora.Rig.load(io_data / "sample_opencv.yml")
    with pytest.raises(ValueError, match="read-only"):
        rig.R[0, 0] = 2.0
    with pytest.raises(ValueError, match="read-only"):
        rig.cameras[0].K[0, 0] = 1.0
    with pytest.raises(AttributeError):
        rig.T = np.zeros(3)
    with pytest.raises(AttributeError):
        rig.cameras[0].width = 1
    assert rig.R[0, 0] != 2.0 and rig.cameras[0].K[0, 0] != 1.0


def test_rectify_turns_both_cameras_as_cv2_does(io_data):
    rig = velmora.Rig.load(io_data / "sample_cam0.yml", io_data / "sample_cam1.yml",
                           io_data / "sample_extrinsics_rt.xml")
    with pytest.raises(ValueError, match="no rectification"):
        velmora.Mapper(rig, "rectify")
    rig.rectify(alpha=0.0)
    assert rig.rectified
    c0, c1 = rig.cameras
    R1, R2, *_ = cv2.stereoRectify(c0.K, c0.coeffs, c1.K, c1.coeffs, c0.size, rig.R, rig.T,
                                   flags=cv2.CALIB_ZERO_DISPARITY, alpha=0)
    np.testing.assert_allclose(rig.R1, R1, atol=1e-12)
    np.testing.assert_allclose(rig.R2, R2, atol=1e-12)
    # One camera matrix, the baseline along the rows.
    np.testing.assert_array_equal(rig.P1[:, :3], rig.P2[:, :3])
    baseline = rig.R2 @ rig.T
    assert rig.P2[0, 3] == pytest.approx(rig.P1[0, 0] * baseline[0])
    wider = velmora.Rig.load(io_data / "sample_cam0.yml", io_data / "sample_cam1.yml",
                             io_data / "sample_extrinsics_rt.xml")
    wider.rectify(alpha=1.0)
    assert wider.P1[0, 0] < rig.P1[0, 0]
    velmora.Mapper(rig, "rectify")


def test_rectify_refusals(sample_rig, io_data):
    rig = velmora.Rig.load(io_data / "sample_camchain.yaml")
    for alpha in (-0.1, 1.5, float("nan")):
        with pytest.raises(ValueError, match=r"alpha must lie in \[0, 1\]"):
            rig.rectify(alpha)
    assert not rig.rectified
    own = velmora.Rig.load(sample_rig / SAMPLE)
    with pytest.raises(ValueError, match="keeps the file's rectification"):
        own.rectify()


def test_saved_rigs_load_back_the_same(tmp_path, io_data):
    rig = velmora.Rig.load(io_data / "rational_opencv.yml")
    rig.save(tmp_path / "saved.yml", format="opencv")
    fs = cv2.FileStorage(str(tmp_path / "saved.yml"), cv2.FILE_STORAGE_READ)
    np.testing.assert_array_equal(fs.getNode("D1").mat().ravel(), rig.cameras[0].coeffs)
    again = velmora.Rig.load(tmp_path / "saved.yml")
    for name in ["R", "T", "R1", "R2", "P1", "P2", "Q"]:
        np.testing.assert_array_equal(getattr(again, name), getattr(rig, name))
    rig.save(tmp_path / "ros.yaml", "ros")
    ros = velmora.Rig.load(tmp_path / "ros_left.yaml", tmp_path / "ros_right.yaml")
    np.testing.assert_allclose(ros.cameras[1].coeffs, rig.cameras[1].coeffs)
    sample = velmora.Rig.load(io_data / "sample_opencv.yml")
    sample.save(tmp_path / "own.txt")
    own = velmora.Rig.load(tmp_path / "own.txt")
    assert own.format == "velmora" and own.path == str(tmp_path / "own.txt")
    np.testing.assert_allclose(own.cameras[0].K, sample.cameras[0].K, rtol=1e-6)


def test_save_refusals(tmp_path, io_data):
    rig = velmora.Rig.load(io_data / "rational_opencv.yml")
    with pytest.raises(ValueError, match="unknown format \"tiff\""):
        rig.save(tmp_path / "x.tiff", "tiff")
    with pytest.raises(ValueError, match="^" + str(tmp_path / "x.txt") + ": .*k3"):
        rig.save(tmp_path / "x.txt", "velmora")
    with pytest.raises(OSError, match="cannot be written"):
        rig.save(tmp_path / "missing" / "x.yml", "opencv")
    # camera_info files hold a rectification, which a Kalibr rig has not.
    kalibr = velmora.Rig.load(io_data / "sample_camchain.yaml")
    with pytest.raises(ValueError) as raised:
        kalibr.save(tmp_path / "x.yaml", "ros")
    assert str(raised.value) == f"{tmp_path / 'x.yaml'}: the rig has no rectification to write"
    assert not list(tmp_path.iterdir())


def test_load_errors_name_the_file(tmp_path, io_data):
    with pytest.raises(FileNotFoundError):
        velmora.Rig.load(tmp_path / "missing.yml")
    (tmp_path / "other.yml").write_text("%YAML:1.0\n---\nanswer: 42\n")
    with pytest.raises(ValueError, match="^" + str(tmp_path / "other.yml") + ": not a calibration"):
        velmora.Rig.load(tmp_path / "other.yml")
    with pytest.raises(ValueError, match="give files of one format"):
        velmora.Rig.load(io_data / "sample_left.yaml", io_data / "sample_opencv.yml")
    with pytest.raises(TypeError, match="must be str or os.PathLike, got int"):
        velmora.Rig.load(tmp_path / "a.yml", 3)
    # A FIFO is refused, not waited on.
    os.mkfifo(tmp_path / "fifo.yml")
    with pytest.raises(ValueError) as raised:
        velmora.Rig.load(tmp_path / "fifo.yml")
    assert str(raised.value) == f"{tmp_path / 'fifo.yml'}: not a regular file"


def test_rigs_pickle(sample_rig, io_data):
    for rig in (velmora.Rig.load(io_data / "fisheye_opencv.yml"), velmora.Rig.load(sample_rig / SAMPLE)):
        again = pickle.loads(pickle.dumps(rig))
        assert (again.format, again.path, again.rectified) == (rig.format, rig.path, rig.rectified)
        assert [c.model for c in again.cameras] == [c.model for c in rig.cameras]
        for name in ["R", "T", "R1", "R2", "P1", "P2", "Q"]:
            np.testing.assert_array_equal(getattr(again, name), getattr(rig, name))
        np.testing.assert_array_equal(again.cameras[1].coeffs, rig.cameras[1].coeffs)
    with pytest.raises(ValueError, match="not a pickled velmora.Rig"):
        velmora.Rig.__new__(velmora.Rig).__setstate__((1, 2))


def test_a_pair_of_a_camchain_of_five(io_data):
    chain = io_data / "wild" / "12_rovio_kalibr_5cam_T_cam_imu_only" / "calibration.yaml"
    rig = velmora.Rig.load(chain, pair=(2, 4))
    assert (rig.camera_count, rig.pair) == (5, (2, 4))
    np.testing.assert_allclose(rig.cameras[0].K[0], [401.6472159834467, 0, 364.5763065095566])
    assert pickle.loads(pickle.dumps(rig)).pair == (2, 4)
    with pytest.raises(ValueError, match=r"calibration.yaml: no camera 5 \(the camchain has cam0 to cam4\)$"):
        velmora.Rig.load(chain, pair=(0, 5))
    with pytest.raises(ValueError, match="pair must be two different camera numbers"):
        velmora.Rig.load(chain, pair=(1, 1))


def test_other_resolutions_and_regions(io_data):
    """The sample rig (camera 0: fx 402.5, fy 401, cx 321.5, cy 238) binned,
    resized and cropped, worked out by hand as image_geometry does it."""
    rig = velmora.Rig.load(io_data / "sample_opencv.yml")
    half = rig.scaled(0.5)
    assert half.image_size == (320, 240) and half.rectified
    np.testing.assert_allclose(half.cameras[0].K, [[201.25, 0, 160.75], [0, 200.5, 119], [0, 0, 1]])
    np.testing.assert_allclose(half.P2[:2], rig.P2[:2] / 2)
    wide = rig.scaled(size=(800, 480))
    assert not wide.rectified
    np.testing.assert_allclose(wide.cameras[0].K[0], [503.125, 0, 401.875])
    crop = rig.cropped(40, 30, 560, 420)
    np.testing.assert_allclose(crop.cameras[0].K, [[402.5, 0, 281.5], [0, 401, 208], [0, 0, 1]])
    np.testing.assert_allclose(crop.P1[:2, 2], rig.P1[:2, 2] - [40, 30])
    with pytest.raises(ValueError, match="^640x480 times 0.33 is not a whole number of pixels$"):
        rig.scaled(0.33)
    with pytest.raises(ValueError, match=r"^600x400 at \(100, 100\) does not lie inside the 640x480 images$"):
        rig.cropped(100, 100, 600, 400)


def test_a_size_for_a_file_without_one(io_data):
    files = [io_data / "opencv_sample" / "intrinsics.yml", io_data / "opencv_sample" / "extrinsics.yml"]
    rig = velmora.Rig.load(*files)
    assert rig.image_size is None and rig.with_size(640, 480).image_size == (640, 480)
    rig.rectify(alpha=0.0, image_size=(640, 480))
    assert rig.rectified and rig.image_size == (640, 480)
    rig.rectify(fov=90)
    assert rig.P1[0, 0] == pytest.approx(319.5)


def test_a_rig_that_cannot_be_rectified_says_why(tmp_path):
    chain = tmp_path / "apart.yaml"
    camera = ("  camera_model: pinhole\n  intrinsics: [400, 400, 319.5, 239.5]\n  distortion_model: radtan\n"
              "  distortion_coeffs: [0, 0, 0, 0]\n  resolution: [640, 480]\n")
    chain.write_text("cam0:\n" + camera + "cam1:\n  T_cn_cnm1: [[-0.5, 0, 0.8660254037844386, -0.1], [0, 1, 0, 0],"
                     " [-0.8660254037844386, 0, -0.5, 0], [0, 0, 0, 1]]\n" + camera)
    rig = velmora.Rig.load(chain)
    with pytest.raises(ValueError) as raised:
        rig.rectify()
    assert str(raised.value) == f"{chain}: the rig cannot be rectified: the cameras do not share a view"
    velmora.Mapper(rig, "undistort")


def test_rigs_save_to_a_camchain(tmp_path, io_data):
    rig = velmora.Rig.load(io_data / "fisheye_camchain.yaml")
    rig.save(tmp_path / "chain.yaml", "kalibr")
    again = velmora.Rig.load(tmp_path / "chain.yaml")
    assert again.format == "kalibr"
    np.testing.assert_array_equal(again.cameras[1].coeffs, rig.cameras[1].coeffs)
    np.testing.assert_array_equal(again.T, rig.T)
