"""The projections of the wide-angle lens models that OpenCV does not have,
from their published formulas, vectorised with numpy, for
make_lens_fixtures.py. Rays are arrays of shape (..., 3); the result is the
pixel (u, v) of each, NaN where the model does not image the ray.

- double sphere: V. Usenko, N. Demmel, D. Cremers, "The Double Sphere Camera
  Model", 3DV 2018, equations (40)-(45);
- extended unified: B. Khomutenko, G. Garcia, P. Martinet, "An Enhanced
  Unified Camera Model", RA-L 2016, as restated in the same paper, (33)-(38);
- field of view: F. Devernay, O. Faugeras, "Straight lines have to be
  straight", MVA 2001, equation (13), on the pinhole's image plane.
"""

import numpy as np


def _pixels(K, mx, my, valid):
    fx, fy, cx, cy = K
    u = np.where(valid, fx * mx + cx, np.nan)
    v = np.where(valid, fy * my + cy, np.nan)
    return u, v


def double_sphere(K, xi, alpha, rays):
    x, y, z = rays[..., 0], rays[..., 1], rays[..., 2]
    d1 = np.sqrt(x * x + y * y + z * z)
    d2 = np.sqrt(x * x + y * y + (xi * d1 + z) ** 2)
    w1 = alpha / (1 - alpha) if alpha <= 0.5 else (1 - alpha) / alpha
    w2 = (w1 + xi) / np.sqrt(2 * w1 * xi + xi * xi + 1)
    valid = z > -w2 * d1
    denominator = alpha * d2 + (1 - alpha) * (xi * d1 + z)
    with np.errstate(divide="ignore", invalid="ignore"):
        return _pixels(K, x / denominator, y / denominator, valid)


def extended_unified(K, alpha, beta, rays):
    x, y, z = rays[..., 0], rays[..., 1], rays[..., 2]
    d = np.sqrt(beta * (x * x + y * y) + z * z)
    w = (1 - alpha) / alpha if alpha > 0.5 else alpha / (1 - alpha)
    valid = z > -w * d
    denominator = alpha * d + (1 - alpha) * z
    with np.errstate(divide="ignore", invalid="ignore"):
        return _pixels(K, x / denominator, y / denominator, valid)


def field_of_view(K, w, rays):
    x, y, z = rays[..., 0], rays[..., 1], rays[..., 2]
    valid = z > 0
    with np.errstate(divide="ignore", invalid="ignore"):
        mx, my = x / z, y / z
        ru = np.sqrt(mx * mx + my * my)
        rd = np.arctan(2 * ru * np.tan(w / 2)) / w
        factor = np.where(ru > 0, rd / np.where(ru > 0, ru, 1), 2 * np.tan(w / 2) / w)
        return _pixels(K, mx * factor, my * factor, valid)
