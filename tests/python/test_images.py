import cv2
import numpy as np
import pytest

import velmora
from conftest import bad_images, pattern_gray, pattern_rgb


@pytest.mark.parametrize("name", [
    "rgb_7x5_bmp3.bmp", "rgb_7x5_topdown.bmp", "rgb_7x5_bmp3_32.bmp",
    "magick_default_24.bmp", "rgb_7x5_comment.ppm", "rgb_w641_bmp3.bmp",
])
def test_colour_files_read_as_rgb_rows_top_first(data_dir, name):
    image = velmora.read_image(data_dir / name)
    h, w = image.shape[:2]
    assert image.dtype == np.uint8 and image.shape == (h, w, 3) and image.flags.c_contiguous
    np.testing.assert_array_equal(image, pattern_rgb(w, h))
    peer = cv2.imread(str(data_dir / name), cv2.IMREAD_COLOR)
    np.testing.assert_array_equal(image, peer[:, :, ::-1])


def test_grey_files_read_as_h_by_w(data_dir):
    image = velmora.read_image(str(data_dir / "gray_7x5_comment.pgm"))
    assert image.shape == (5, 7)
    np.testing.assert_array_equal(image, pattern_gray(7, 5))
    # An 8-bit BMP is grey from its palette index.
    index = velmora.read_image(data_dir / "palette_7x5_bmp3.bmp")
    assert index.shape == (5, 7)
    palette = cv2.imread(str(data_dir / "palette_7x5_bmp3.bmp"), cv2.IMREAD_COLOR)
    assert len(np.unique(index)) == len(np.unique(palette.reshape(-1, 3), axis=0))


def test_files_from_opencv_read_as_opencv_reads_them(tmp_path):
    rgb = pattern_rgb(33, 17)
    for name in ["peer.png", "peer.ppm", "peer.bmp"]:
        cv2.imwrite(str(tmp_path / name), rgb[:, :, ::-1])
        np.testing.assert_array_equal(velmora.read_image(tmp_path / name), rgb)
    cv2.imwrite(str(tmp_path / "grey.png"), pattern_gray(33, 17))
    np.testing.assert_array_equal(velmora.read_image(tmp_path / "grey.png"), pattern_gray(33, 17))
    cv2.imwrite(str(tmp_path / "peer.jpg"), rgb[:, :, ::-1], [cv2.IMWRITE_JPEG_QUALITY, 90])
    ours = velmora.read_image(tmp_path / "peer.jpg").astype(int)
    theirs = cv2.imread(str(tmp_path / "peer.jpg"))[:, :, ::-1].astype(int)
    assert ours.shape == (17, 33, 3) and np.abs(ours - theirs).max() <= 2


@pytest.mark.parametrize("name", ["a.bmp", "a.PNG", "a.ppm", "b.bmp", "b.png", "b.pgm"])
def test_lossless_files_round_trip(tmp_path, name):
    image = pattern_rgb(641, 3) if name.startswith("a") else pattern_gray(641, 3)
    velmora.write_image(tmp_path / name, image)
    np.testing.assert_array_equal(velmora.read_image(tmp_path / name), image)
    # What a peer reads from the file, in its BGR order.
    peer = cv2.imread(str(tmp_path / name), cv2.IMREAD_UNCHANGED)
    np.testing.assert_array_equal(peer, image[:, :, ::-1] if image.ndim == 3 else image)


def test_jpeg_round_trip_is_close_and_quality_counts(tmp_path):
    y, x = np.mgrid[0:48, 0:64]
    smooth = np.dstack([x * 4, y * 5, (x + y) * 2]).astype(np.uint8)
    velmora.write_image(tmp_path / "fine.jpg", smooth, jpeg_quality=98)
    velmora.write_image(tmp_path / "coarse.jpeg", smooth, jpeg_quality=10)
    fine = velmora.read_image(tmp_path / "fine.jpg")
    assert fine.shape == smooth.shape
    assert np.abs(fine.astype(int) - smooth).mean() < 1.5
    assert (tmp_path / "coarse.jpeg").stat().st_size < (tmp_path / "fine.jpg").stat().st_size


def test_pgm_stores_grey_and_ppm_colour(tmp_path):
    grey = pattern_gray(7, 5)
    velmora.write_image(tmp_path / "grey.ppm", grey)
    np.testing.assert_array_equal(velmora.read_image(tmp_path / "grey.ppm"), np.dstack([grey] * 3))
    colour = np.zeros((5, 7, 3), np.uint8)
    colour[..., 1] = 200
    velmora.write_image(tmp_path / "colour.pgm", colour)
    assert velmora.read_image(tmp_path / "colour.pgm").shape == (5, 7)


def test_unreadable_files_raise_oserror(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        velmora.read_image(tmp_path / "missing.bmp")
    assert missing.value.filename == str(tmp_path / "missing.bmp")
    with pytest.raises(IsADirectoryError):
        velmora.read_image(tmp_path)


@pytest.mark.parametrize("name, content, message", [
    ("text.bmp", b"not an image at all", "not a PNG, JPEG, BMP, PGM or PPM file"),
    ("short.ppm", b"P6\n7 5\n255\n\x01\x02", "corrupt, truncated or unsupported PGM/PPM file"),
    ("plain.pgm", b"P2\n1 1\n255\n7\n", "text and bitmap PNM files are not supported"),
    ("cut.png", b"\x89PNG\r\n\x1a\n\0\0", "corrupt PNG file"),
    ("empty.jpg", b"", "empty file"),
])
def test_files_that_are_no_image_raise_valueerror(tmp_path, name, content, message):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(ValueError) as error:
        velmora.read_image(path)
    assert str(error.value).startswith(f"{path}: ") and message in str(error.value)


@pytest.mark.parametrize("image, message", bad_images(5, 7))
def test_write_image_refuses_arrays_that_are_no_image(tmp_path, image, message):
    with pytest.raises(ValueError, match="^image " + message):
        velmora.write_image(tmp_path / "out.png", image)
    assert not list(tmp_path.iterdir())


def test_write_image_refusals(tmp_path):
    image = pattern_gray(7, 5)
    with pytest.raises(ValueError, match="unknown image file ending"):
        velmora.write_image(tmp_path / "out.tif", image)
    with pytest.raises(ValueError, match="jpeg_quality must lie in 1 to 100, got 0"):
        velmora.write_image(tmp_path / "out.jpg", image, jpeg_quality=0)
    with pytest.raises(ValueError, match="png_level must lie in 0 to 9, got 10"):
        velmora.write_image(tmp_path / "out.png", image, png_level=10)
    with pytest.raises(OSError, match=f"^{tmp_path}/missing/out.png: cannot write"):
        velmora.write_image(tmp_path / "missing" / "out.png", image)
    with pytest.raises(TypeError):
        velmora.write_image(tmp_path / "out.png", image.tolist())
    assert not list(tmp_path.iterdir())
