"""The README's Python examples run as written, and they and the type stubs
agree with the module."""

import ast
import pathlib
import re
import shutil
import subprocess
import sys

import cv2
import numpy as np
import pytest

import velmora

HERE = pathlib.Path(__file__).parent


@pytest.fixture(scope="module")
def examples(data_dir):
    readme = (data_dir.parent.parent / "README.md").read_text()
    blocks = re.findall(r"^```python\n(.*?)^```$", readme, re.S | re.M)
    assert len(blocks) == 4, "the README has a pair, a folder, a check and a Dask example"
    return blocks


@pytest.fixture()
def workdir(tmp_path, sample_rig, io_data):
    """What the examples expect: an OpenCV calibration (written by cv2), a
    pair of PNG files and a folder of pairs."""
    shutil.copy(io_data / "sample_opencv.yml", tmp_path / "stereo.yml")
    pair = [cv2.imread(str(sample_rig / f"distorted_{s}.bmp")) for s in ("left", "right")]
    for side, image in zip(("left", "right"), pair):
        cv2.imwrite(str(tmp_path / f"{side}.png"), image)
    (tmp_path / "frames").mkdir()
    for k in range(3):
        for side, image in zip(("left", "right"), pair):
            cv2.imwrite(str(tmp_path / "frames" / f"{k:04d}_{side}.png"), np.roll(image, 7 * k, 1))
    return tmp_path


def run(code, cwd):
    result = subprocess.run([sys.executable, "-c", code], cwd=cwd, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def expected(workdir, left, right):
    mapper = velmora.Mapper(velmora.Rig.load(workdir / "stereo.yml"), "rectify")
    return mapper.apply(velmora.read_image(left), velmora.read_image(right))


def test_pair_example(examples, workdir):
    assert len(examples[0].strip().splitlines()) == 5
    run(examples[0], workdir)
    want = expected(workdir, workdir / "left.png", workdir / "right.png")
    for side, image in zip(("left", "right"), want):
        np.testing.assert_array_equal(velmora.read_image(workdir / f"{side}_rectified.png"), image)


def test_folder_example(examples, workdir):
    run(examples[1], workdir)
    written = sorted(p.name for p in (workdir / "rectified").iterdir())
    assert written == sorted(p.name for p in (workdir / "frames").iterdir())
    for k in range(3):
        pair = [workdir / "frames" / f"{k:04d}_{s}.png" for s in ("left", "right")]
        for path, image in zip(pair, expected(workdir, *pair)):
            np.testing.assert_array_equal(velmora.read_image(workdir / "rectified" / path.name),
                                          image)


def test_check_example(examples, workdir):
    result = subprocess.run([sys.executable, "-c", examples[2]], cwd=workdir, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    rig = velmora.Rig.load(workdir / "stereo.yml")
    pairs = [[velmora.read_image(workdir / "frames" / f"{k:04d}_{s}.png") for s in ("left", "right")]
             for k in range(3)]
    want = velmora.check(rig, pairs)
    assert result.stdout.splitlines() == [
        want.verdict, f"{want.matches} matches, median |dy| {want.median_abs_dy:.2f} px",
        f"turn of the right camera that removes the most (degrees): {want.correction_degrees}"]


def mypy(args, cwd):
    result = subprocess.run([sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def test_examples_type_check_against_the_stubs(examples, tmp_path):
    for k, code in enumerate(examples):
        (tmp_path / f"example{k}.py").write_text(code)
    mypy(["mypy", "--strict", "--no-error-summary", "example0.py", "example1.py", "example2.py"], tmp_path)
    # Dask's own functions carry no annotations.
    mypy(["mypy", "--strict", "--allow-untyped-calls", "--no-error-summary", "example3.py"], tmp_path)


def test_stubs_name_what_the_module_has(tmp_path):
    mypy(["mypy.stubtest", "velmora", "--allowlist", str(HERE / "stubtest_allowlist.txt")],
         tmp_path)


def stub_parameters():
    """Each function and method of the stubs with its parameter names."""
    tree = ast.parse((pathlib.Path(velmora.__file__).parent / "_velmora.pyi").read_text())
    for node in tree.body:
        owner = node.name + "." if isinstance(node, ast.ClassDef) else ""
        for f in node.body if isinstance(node, ast.ClassDef) else [node]:
            if isinstance(f, ast.FunctionDef) and not any(
                    isinstance(d, ast.Name) and d.id == "property" for d in f.decorator_list):
                a = f.args
                names = [p.arg for p in a.posonlyargs + a.args if p.arg != "self"]
                names += ["*" + a.vararg.arg] if a.vararg else []
                names += [p.arg for p in a.kwonlyargs]
                yield owner + f.name, names


@pytest.mark.parametrize("name, names", list(stub_parameters()), ids=lambda v: str(v))
def test_stub_signatures_name_the_parameters_of_the_module(name, names):
    target = velmora
    for part in name.split("."):
        target = getattr(target, part)
    # pybind11 puts the signature on the docstring's first line.
    line = target.__doc__.splitlines()[0]
    runtime = [p.split(":")[0].strip() for p in line[line.index("(") + 1:line.rindex(")")].split(",")]
    # pybind11 calls every variadic tail *args.
    runtime = ["*paths" if p == "*args" else p for p in runtime if p not in ("self", "*", "")]
    assert runtime == names, line
