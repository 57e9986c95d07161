import os
import pickle
import subprocess
import threading
import time
import tracemalloc

import cv2
import numpy as np
import pytest

import velmora
from conftest import bad_images, helper

SAMPLE = "camera_brenx_640x480_4mm.txt"
RIGS = [
    pytest.param(SAMPLE, id="velmora"),
    pytest.param("sample_opencv.yml", id="opencv"),
    pytest.param("rational_opencv.yml", id="rational"),
    pytest.param("fisheye_opencv.yml", id="fisheye"),
]
MODES = ["undistort", "rectify", "rectify-only"]


@pytest.fixture(scope="session")
def pair(sample_rig, tmp_path_factory):
    """The sample rig's two pictures in colour and in grey, as files for the
    C++ side and arrays for the Python side."""
    folder = tmp_path_factory.mktemp("pair")
    images = {}
    for kind in ("rgb", "grey"):
        files, arrays = [], []
        for side in ("left", "right"):
            path = sample_rig / f"distorted_{side}.bmp"
            if kind == "grey":
                grey = cv2.cvtColor(cv2.imread(str(path)), cv2.COLOR_BGR2GRAY)
                path = folder / f"{side}.pgm"
                cv2.imwrite(str(path), grey)
            files.append(path)
            arrays.append(velmora.read_image(path))
        images[kind] = files, arrays
    return images


def rig_path(sample_rig, io_data, name):
    return (sample_rig if name == SAMPLE else io_data) / name


def cpp_apply(tmp_path, rig_file, mode, sampling, files):
    """What the C++ library makes of the pair: raw samples from apply_reference."""
    outs = [tmp_path / "left.raw", tmp_path / "right.raw"]
    subprocess.run([helper("VELMORA_APPLY_REFERENCE"), mode, sampling, *map(str, files),
                    *map(str, outs), str(rig_file)], check=True, stdout=subprocess.DEVNULL)
    return [o.read_bytes() for o in outs]


@pytest.mark.parametrize("sampling", ["bilinear", "nearest"])
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("rig_name", RIGS)
def test_apply_equals_the_cpp_library(tmp_path, sample_rig, io_data, pair, rig_name, mode,
                                      sampling):
    path = rig_path(sample_rig, io_data, rig_name)
    mapper = velmora.Mapper(velmora.Rig.load(path), mode, sampling)
    assert (mapper.mode, mapper.sampling) == (mode, sampling)
    for kind in ("rgb", "grey"):
        files, (left, right) = pair[kind]
        outs = mapper.apply(left, right)
        expected = cpp_apply(tmp_path, path, mode, sampling, files)
        for out, image, raw in zip(outs, (left, right), expected):
            assert out.shape == image.shape and out.dtype == np.uint8 and out.flags.c_contiguous
            assert out.tobytes() == raw
        # Not a copy of the input, and each camera on its own the same.
        assert not np.array_equal(outs[0], left)
        for camera, image in enumerate((left, right)):
            np.testing.assert_array_equal(mapper.apply_one(camera, image), outs[camera])


@pytest.fixture(scope="module")
def mapper(sample_rig):
    return velmora.Mapper(velmora.Rig.load(sample_rig / SAMPLE), "rectify")


@pytest.mark.parametrize("image, message", bad_images(480, 640))
def test_apply_refuses_arrays_that_are_no_image(mapper, pair, image, message):
    good = pair["rgb"][1][0]
    with pytest.raises(ValueError, match="^left image " + message):
        mapper.apply(image, good)
    with pytest.raises(ValueError, match="^right image " + message):
        mapper.apply(good, image)
    with pytest.raises(ValueError, match="^image " + message):
        mapper.apply_one(1, image)


def test_apply_refuses_other_sizes_and_cameras(mapper, pair):
    left, right = pair["rgb"][1]
    with pytest.raises(ValueError, match="^right image is 320x240 RGB but camera 1 is calibrated "
                                         "for 640x480$"):
        mapper.apply(left, np.zeros((240, 320, 3), np.uint8))
    with pytest.raises(ValueError, match="^image is 480x640 grey but camera 0"):
        mapper.apply_one(0, np.zeros((640, 480), np.uint8))
    with pytest.raises(ValueError, match="^camera must be 0 \\(left\\) or 1 \\(right\\), got 2$"):
        mapper.apply_one(2, left)
    with pytest.raises(ValueError, match="camera must be 0"):
        mapper.size(-1)
    with pytest.raises(TypeError):
        mapper.apply(left.tolist(), right)
    assert mapper.size(0) == mapper.size(1) == (640, 480)


def test_mapper_refusals(sample_rig, io_data, tmp_path, capfd):
    rig = velmora.Rig.load(sample_rig / SAMPLE)
    with pytest.raises(ValueError, match='^mode must be "undistort", "rectify" or "rectify-only", '
                                         'got "sharpen"$'):
        velmora.Mapper(rig, "sharpen")
    with pytest.raises(ValueError, match='^sampling must be "bilinear" or "nearest", got "cubic"$'):
        velmora.Mapper(rig, "rectify", "cubic")
    unrectified = velmora.Rig.load(io_data / "sample_camchain.yaml")
    velmora.Mapper(unrectified, "undistort")
    for mode in ("rectify", "rectify-only"):
        with pytest.raises(ValueError, match="no rectification .*Rig.rectify"):
            velmora.Mapper(unrectified, mode)
    # A rig of the toolkit's own file builds its maps from the file.
    (tmp_path / SAMPLE).write_bytes((sample_rig / SAMPLE).read_bytes())
    moved = velmora.Rig.load(tmp_path / SAMPLE)
    (tmp_path / SAMPLE).unlink()
    with pytest.raises(ValueError, match="could not load the calibration " + str(tmp_path)):
        velmora.Mapper(moved, "undistort")
    # Images too wide for a map: the mapper's own words, and nothing printed.
    wide = tmp_path / "wide.yml"
    wide.write_text((io_data / "sample_opencv.yml").read_text().replace("image_width: 640", "image_width: 40000"))
    capfd.readouterr()
    with pytest.raises(ValueError, match='^could not build the maps for mode "undistort": invalid map size for '
                                         'CExactMapper::ComputeMap; camera 0 has no map for CStereoMapper::Build$'):
        velmora.Mapper(velmora.Rig.load(wide), "undistort")
    # The same size given by the caller for a file without one.
    unsized = velmora.Rig.load(io_data / "opencv_sample" / "intrinsics.yml",
                               io_data / "opencv_sample" / "extrinsics.yml")
    with pytest.raises(ValueError) as raised:
        velmora.Mapper(unsized, "rectify", image_size=(40000, 10))
    assert str(raised.value) == ('could not build the maps for mode "rectify": invalid map size for '
                                 'CExactMapper::ComputeMap; camera 0 has no map for CStereoMapper::Build')
    assert capfd.readouterr() == ("", "")


def test_inputs_are_left_as_they_were_and_may_be_read_only(mapper, pair, tmp_path):
    left, right = (a.copy() for a in pair["rgb"][1])
    expected = mapper.apply(left, right)
    np.testing.assert_array_equal(left, pair["rgb"][1][0])
    np.testing.assert_array_equal(right, pair["rgb"][1][1])
    # Read-only memory, here a file mapped for reading, is never written.
    left.tofile(tmp_path / "left.raw")
    mapped = np.memmap(tmp_path / "left.raw", np.uint8, "r", shape=left.shape)
    right.setflags(write=False)
    outs = mapper.apply(mapped, right)
    for out, want in zip(outs, expected):
        np.testing.assert_array_equal(out, want)
    np.testing.assert_array_equal(mapper.apply_one(0, mapped), expected[0])
    # ... and used as it is: no copy of it is made.
    tracemalloc.start()
    mapper.apply(mapped, right, out=outs)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert peak < left.nbytes // 10


def test_threads_sharing_inputs_and_mappers_get_the_single_thread_results(sample_rig, pair):
    rig = velmora.Rig.load(sample_rig / SAMPLE)
    mappers = [velmora.Mapper(rig, m, s) for m in MODES for s in ("bilinear", "nearest")]
    left, right = pair["rgb"][1]
    # One buffer, and two overlapping views of another.
    block = np.zeros((481, 640, 3), np.uint8)
    block[:480] = left
    views = [block[:480], block[1:]]
    inputs = [left.copy(), views[0], views[1]]
    before = [a.copy() for a in inputs]
    expected = [[m.apply(a, right) for a in before] for m in mappers]
    failures = []

    def work(k):
        for i in range(12):
            m = (k + i) % len(mappers)
            a = (k + 2 * i) % len(inputs)
            outs = mappers[m].apply(inputs[a], right)
            if not all(np.array_equal(o, e) for o, e in zip(outs, expected[m][a])):
                failures.append((k, i))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    for a, b in zip(inputs, before):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("rig_name", RIGS)
def test_threads_split_a_call_with_the_bytes_of_one_thread(sample_rig, io_data, pair, rig_name):
    rig = velmora.Rig.load(rig_path(sample_rig, io_data, rig_name))
    if rig_name != SAMPLE:
        rig.rectify(alpha=1.0)  # outside areas, whose runs the threads split
    for sampling in ("bilinear", "nearest"):
        mapper = velmora.Mapper(rig, "rectify", sampling)
        for kind in ("rgb", "grey"):
            left, right = pair[kind][1]
            expected = mapper.apply(left, right)
            for threads in (2, 7, 64):
                for o, e in zip(mapper.apply(left, right, threads=threads), expected):
                    np.testing.assert_array_equal(o, e)
                np.testing.assert_array_equal(mapper.apply_one(1, right, threads=threads), expected[1])
    for threads in (0, -2):
        with pytest.raises(ValueError, match=f"threads must be at least 1, got {threads}"):
            mapper.apply(left, right, threads=threads)
        with pytest.raises(ValueError, match=f"threads must be at least 1, got {threads}"):
            mapper.apply_one(0, left, threads=threads)


def test_a_forked_child_splits_its_calls_over_threads_of_its_own(mapper, pair):
    """A process forked after threaded calls (a fork-started process pool)
    has none of its parent's workers; its calls start their own and give the
    same bytes."""
    left, right = pair["rgb"][1]
    expected = mapper.apply(left, right, threads=4)
    pid = os.fork()
    if pid == 0:
        ok = False
        try:
            outs = mapper.apply(left, right, threads=4)
            ok = all(np.array_equal(o, e) for o, e in zip(outs, expected))
            ok = ok and len(os.listdir("/proc/self/task")) >= 4
        finally:
            os._exit(0 if ok else 1)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0


def test_two_threads_warp_the_same_arrays_at_once(mapper, pair):
    """Warps of the same arrays are not serialised. Told by thread time, not
    by a duration: under a lock, a warp whose call overlaps most of another
    thread's spends most of its call waiting, without CPU time. Such a pair
    of calls that both spent at least 3/4 of their time running shows both
    warps ran at once; the threads go on until one is seen (on a machine
    that never runs both at once the test fails)."""
    left, right = (a.copy() for a in pair["rgb"][1])
    expected = mapper.apply(left, right)
    calls = [[], []]
    seen = threading.Event()
    start = threading.Barrier(2)
    wrong = []

    def both_running(a, b):
        overlap = min(a[1], b[1]) - max(a[0], b[0])
        return all(overlap >= 0.5 * (c[1] - c[0]) and c[2] >= 0.75 * (c[1] - c[0]) for c in (a, b))

    def work(k):
        start.wait()
        for _ in range(3000):
            if seen.is_set():
                return
            wall, cpu = time.perf_counter(), time.thread_time()
            outs = mapper.apply(left, right)
            call = (wall, time.perf_counter(), time.thread_time() - cpu)
            calls[k].append(call)
            if not all(np.array_equal(o, e) for o, e in zip(outs, expected)):
                wrong.append(k)
            if any(both_running(call, other) for other in calls[1 - k][-3:]):
                seen.set()

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []
    assert seen.is_set(), f"no two warps ran at once in {len(calls[0])} + {len(calls[1])} calls"
    np.testing.assert_array_equal(left, pair["rgb"][1][0])


def test_mappers_pickle_and_rebuild_their_maps(io_data, pair):
    mapper = velmora.Mapper(velmora.Rig.load(io_data / "rational_opencv.yml"), "rectify-only",
                            "nearest")
    again = pickle.loads(pickle.dumps(mapper))
    assert (again.mode, again.sampling) == ("rectify-only", "nearest")
    for a, b in zip(again.apply(*pair["grey"][1]), mapper.apply(*pair["grey"][1])):
        np.testing.assert_array_equal(a, b)
    with pytest.raises(ValueError, match="not a pickled velmora.Mapper"):
        velmora.Mapper.__new__(velmora.Mapper).__setstate__(("rig",))


def test_out_arrays_are_written_and_returned(mapper, pair):
    left, right = pair["rgb"][1]
    expected = mapper.apply(left, right)
    out = (np.full_like(left, 7), np.full_like(right, 7))
    returned = mapper.apply(left, right, out=out)
    assert returned[0] is out[0] and returned[1] is out[1]
    for o, e in zip(out, expected):
        np.testing.assert_array_equal(o, e)
    one = np.empty_like(right)
    assert mapper.apply_one(1, right, out=one) is one
    np.testing.assert_array_equal(one, expected[1])


def test_out_refusals(mapper, pair):
    left, right = pair["rgb"][1]
    grey = np.zeros(left.shape[:2], np.uint8)
    frozen = np.empty_like(left)
    frozen.setflags(write=False)
    block = np.zeros((2,) + left.shape, np.uint8)
    cases = [
        ((np.empty_like(left),), ValueError, "^out must hold two arrays, left and right$"),
        (np.empty_like(left), TypeError, "^out must be a tuple of two arrays$"),
        ((np.empty_like(left), "right"), TypeError, "^right out must be a numpy.ndarray, got str$"),
        ((grey, np.empty_like(right)), ValueError,
         "^left out is 640x480 grey but its image is 640x480 RGB$"),
        ((np.empty_like(left), frozen), ValueError, "^right out is read-only$"),
        ((np.empty_like(left), np.empty_like(right, dtype=np.int16)), ValueError,
         "^right out must have dtype uint8, got int16$"),
        ((left, np.empty_like(right)), ValueError, "must not share memory"),
        ((block[0], block[0]), ValueError, "must not share memory"),
    ]
    before = left.copy()
    for out, error, message in cases:
        with pytest.raises(error, match=message):
            mapper.apply(left, right, out=out)
    np.testing.assert_array_equal(left, before)
    with pytest.raises(ValueError, match="must not share memory"):
        mapper.apply_one(0, left, out=left)
    mapper.apply(left, right, out=(block[0], block[1]))


def test_rig_without_image_size_takes_it_from_the_caller(io_data, pair):
    """OpenCV's stereo sample writes intrinsics.yml and extrinsics.yml
    without the image size: Mapper needs image_size, then warps as with the
    file that has it."""
    intrinsics = io_data / "opencv_sample" / "intrinsics.yml"
    rig = velmora.Rig.load(intrinsics, io_data / "opencv_sample" / "extrinsics.yml")
    sized = velmora.Rig.load(io_data / "sample_opencv.yml")
    assert rig.image_size is None
    assert sized.image_size == (640, 480)
    missing = "the image size (image_width, image_height) is not in the file"
    with pytest.raises(ValueError) as raised:
        velmora.Mapper(rig)
    assert str(raised.value) == f"{intrinsics}: {missing}; give image_size=(width, height)"
    with pytest.raises(ValueError) as raised:
        velmora.Mapper(sized, image_size=(320, 240))
    assert str(raised.value) == "image_size: 320 x 240 pixels, the calibration is for 640 x 480"
    with pytest.raises(ValueError) as raised:
        velmora.Mapper(rig, image_size=(0, 480))
    assert str(raised.value) == "image_size: 0 x 480 is not an image size"
    for bad in (640, (640,), (640, 480, 3), ("640", "480")):
        with pytest.raises(TypeError) as raised:
            velmora.Mapper(rig, image_size=bad)
        assert str(raised.value) == "image_size must be (width, height), two ints"
    with pytest.raises(ValueError) as raised:
        rig.rectify(0.5)
    assert str(raised.value) == f"{intrinsics}: {missing}, which a rectification needs"
    assert rig.image_size is None

    mapper = velmora.Mapper(rig, "rectify", image_size=[640, 480])
    assert mapper.size(0) == mapper.size(1) == (640, 480)
    expected = velmora.Mapper(sized, "rectify", image_size=(640, 480)).apply(*pair["rgb"][1])
    for mappers in (mapper, pickle.loads(pickle.dumps(mapper))):
        for a, b in zip(mappers.apply(*pair["rgb"][1]), expected):
            np.testing.assert_array_equal(a, b)
