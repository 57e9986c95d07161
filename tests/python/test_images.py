import cv2
import numpy as np
import pytest

import velmora
from conftest import pattern_gray, pattern_rgb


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


def test_unreadable_files_raise_oserror(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        velmora.read_image(tmp_path / "missing.bmp")
    assert missing.value.filename == str(tmp_path / "missing.bmp")
    with pytest.raises(IsADirectoryError):
        velmora.read_image(tmp_path)


@pytest.mark.parametrize("name, content", [
    ("text.bmp", b"not an image at all"),
    ("short.ppm", b"P6\n7 5\n255\n\x01\x02"),
    ("sixteen.pgm", None),
    ("picture.gif", b"GIF89a"),
])
def test_files_that_are_no_image_raise_valueerror(tmp_path, data_dir, name, content):
    path = tmp_path / name
    path.write_bytes(content if content is not None else (data_dir / "gray16_7x5.pgm").read_bytes())
    with pytest.raises(ValueError, match=str(path)):
        velmora.read_image(path)
