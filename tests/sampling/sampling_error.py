#!/usr/bin/python3
"""Sampling error of Velmora's maps against double-precision bilinear
interpolation at the same source positions, before (the demo's sampling) and
after (exact sampling), with cv2.remap (CV_16SC2 maps of the same positions)
beside them.

    sampling_dump tests/io/data DUMP   # out/native/tests/sampling/sampling_dump
    /usr/bin/python3 tests/sampling/sampling_error.py DUMP tests/sampling/data

Writes error_table.md and reference.txt (500 targets of each map with their
exact value, which ExactSamplingTest checks the mapper against) into the
output folder.
"""
import pathlib
import sys

import cv2
import numpy as np


def bilinear(image, u, v):
    """Double-precision bilinear interpolation of image at (u, v), all inside
    [0, W - 1] x [0, H - 1]."""
    h, w = image.shape
    x0 = np.minimum(np.floor(u).astype(np.int64), w - 2)
    y0 = np.minimum(np.floor(v).astype(np.int64), h - 2)
    fx, fy = u - x0, v - y0
    img = image.astype(np.float64)
    return ((1 - fx) * (1 - fy) * img[y0, x0] + fx * (1 - fy) * img[y0, x0 + 1] +
            (1 - fx) * fy * img[y0 + 1, x0] + fx * fy * img[y0 + 1, x0 + 1])


def remap(image, u, v):
    m1, m2 = cv2.convertMaps(u.astype(np.float32), v.astype(np.float32), cv2.CV_16SC2)
    return cv2.remap(image, m1, m2, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)


def main(dump, out):
    dump, out = pathlib.Path(dump), pathlib.Path(out)
    rows, reference = {}, []
    rng = np.random.default_rng(24)
    for line in (dump / "maps.txt").read_text().split("\n"):
        if not line:
            continue
        name, w, h = line.split()
        w, h = int(w), int(h)
        load = lambda ext: np.fromfile(dump / f"{name}.{ext}", np.uint8).reshape(h, w)
        uv = np.fromfile(dump / f"{name}.sources", np.float32).reshape(h, w, 2).astype(np.float64)
        u, v = uv[..., 0], uv[..., 1]
        image, before, after, inside = load("image"), load("before"), load("after"), load("inside") != 0
        # Where the demo's sampling takes the position as inside: its whole
        # neighbourhood in the image. There all three are compared.
        both = (np.floor(u) >= 0) & (np.floor(u) < w - 1) & (np.floor(v) >= 0) & (np.floor(v) < h - 1)
        assert not (both & ~inside).any(), name
        safe_u, safe_v = np.where(inside, u, 0), np.where(inside, v, 0)
        exact = bilinear(image, safe_u, safe_v)
        opencv = remap(image, u, v)
        errors = {"before": before - exact, "after": after - exact, "opencv": opencv - exact}
        rig_mode = name.rsplit("-", 1)[0]
        row = rows.setdefault(rig_mode, {k: [] for k in ("before", "after", "opencv", "after_all")})
        for k, e in errors.items():
            row[k].append(e[both])
        row["after_all"].append(errors["after"][inside])
        # Flat images: how many of the 256 come out unchanged at every inside
        # target.
        flat = np.loadtxt(dump / f"{name}.flat", dtype=np.int64)
        cv_unchanged = 0
        for value in range(256):
            img = np.full((h, w), value, np.uint8)
            cv_unchanged += int((remap(img, u, v)[inside] == value).all())
        row.setdefault("flat", []).append(((flat[:, 1] == 0).sum(), (flat[:, 2] == 0).sum(), cv_unchanged))
        reference.append(f"map {name}")
        for i in np.sort(rng.choice(np.flatnonzero(inside), 500, replace=False)):
            reference.append(f"{i % w} {i // w} {exact.flat[i]:.5f}")

    lines = ["Signed error in grey levels against double-precision bilinear interpolation at the",
             "map's own source positions, uniform-noise 640x480 image, both cameras of each rig;",
             "mean and max |error| over the targets the demo's sampling takes as inside (after,",
             "all: every target exact sampling takes as inside). Flat: of the images 0..255, how",
             "many come out unchanged at every inside target.", "",
             "| rig, mode | before mean | before max | after mean | after max | after max, all |"
             " opencv mean | opencv max | flat before / after / opencv |",
             "|---|---|---|---|---|---|---|---|---|"]
    pooled = {k: [] for k in ("before", "after", "opencv", "after_all")}
    for rig_mode, row in rows.items():
        e = {k: np.concatenate(row[k]) for k in pooled}
        for k in pooled:
            pooled[k].append(e[k])
        flats = np.min(np.array(row["flat"]), axis=0)
        lines.append(f"| {rig_mode} | {e['before'].mean():+.4f} | {np.abs(e['before']).max():.3f} | "
                     f"{e['after'].mean():+.5f} | {np.abs(e['after']).max():.3f} | "
                     f"{np.abs(e['after_all']).max():.3f} | {e['opencv'].mean():+.4f} | "
                     f"{np.abs(e['opencv']).max():.3f} | {flats[0]} / {flats[1]} / {flats[2]} |")
    e = {k: np.concatenate(v) for k, v in pooled.items()}
    lines.append(f"| all | {e['before'].mean():+.4f} | {np.abs(e['before']).max():.3f} | "
                 f"{e['after'].mean():+.5f} | {np.abs(e['after']).max():.3f} | "
                 f"{np.abs(e['after_all']).max():.3f} | {e['opencv'].mean():+.4f} | "
                 f"{np.abs(e['opencv']).max():.3f} | |")
    lines += ["", f"Bound of exact sampling: 0.5 + 255 * 2 * 2^-12 = {0.5 + 510 / 4096:.4f}."]
    (out / "error_table.md").write_text("\n".join(lines) + "\n")
    (out / "reference.txt").write_text(
        "# per map, x y exact: the double-precision bilinear value of the noise image there\n"
        "# (tests/sampling/sampling_error.py)\n" +
        "\n".join(reference) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main(*sys.argv[1:])
