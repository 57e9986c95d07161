/*
 * Gathers the lens descriptors in one table and holds the numeric work that the plane distortion
 * models share. A descriptor is reached by its id, and its function pointers lead back here for
 * unprojection (InvertOnPlane) and for the angle where the image folds (PlaneReach). Both know the
 * lens only as a distortion function on the plane z = 1, so they need no derivatives from it.
 */
#include "calibration/LensModel.h"

#include <cmath>

// The models, one descriptor a source file.
extern const CLensModel kRadialTangentialLens;
extern const CLensModel kRationalLens;
extern const CLensModel kEquidistantLens;
extern const CLensModel kUnifiedLens;
extern const CLensModel kDoubleSphereLens;
extern const CLensModel kExtendedUnifiedLens;
extern const CLensModel kFovLens;

// The order must follow LensModelId, since Of() indexes this array with the id's number.
const CLensModel* const CLensModel::models[] = {&kRadialTangentialLens, &kRationalLens, &kEquidistantLens,
                                               &kUnifiedLens,          &kDoubleSphereLens, &kExtendedUnifiedLens,
                                               &kFovLens};

// Names left out of a descriptor's initialiser are null, which ends the count; the bound is for
// the rational lens, whose eight names leave no null.
int CLensModel::CoefficientCount() const
{
    int n = 0;
    while (n < kMaxCoefficients && coefficientNames[n] != nullptr) ++n;
    return n;
}

std::string CLensModel::CoefficientList() const
{
    std::string list;
    for (int i = 0; i < CoefficientCount(); ++i) list += (i > 0 ? " " : "") + std::string(coefficientNames[i]);
    return list;
}

bool CLensModel::Lists(const int (&counts)[4], int count)
{
    // The end mark is tested before the match, so a count of 0 is not found even in {5, 4, 0, 0}.
    for (int n : counts)
        if (n == 0)
            return false;
        else if (n == count)
            return true;
    return false;
}

int CLensModel::Count()
{
    return sizeof models / sizeof models[0];
}

bool CLensModel::InvertOnPlane(PlaneDistortion distort, const double* k, double xd, double yd, double ray[3])
{
    double x = xd, y = yd;
    for (int iteration = 0; iteration < 100; ++iteration)
    {
        double ex, ey;
        distort(k, x, y, ex, ey);
        ex -= xd, ey -= yd;
        if (std::fabs(ex) < 1e-13 && std::fabs(ey) < 1e-13)
        {
            ray[0] = x, ray[1] = y, ray[2] = 1;
            return true;
        }
        // The difference step grows with the point's size, so that it does not vanish in the
        // rounding of large coordinates.
        const double h = 1e-7 * (1 + std::fabs(x) + std::fabs(y));
        double x0, y0, x1, y1, x2, y2, x3, y3;
        distort(k, x - h, y, x0, y0);
        distort(k, x + h, y, x1, y1);
        distort(k, x, y - h, x2, y2);
        distort(k, x, y + h, x3, y3);
        const double a = (x1 - x0) / (2 * h), b = (x3 - x2) / (2 * h);
        const double c = (y1 - y0) / (2 * h), d = (y3 - y2) / (2 * h);
        const double det = a * d - b * c;
        // Written negated so that a NaN determinant is refused as well as a fold.
        if (!(det > 0)) return false;
        // The Newton step, with the 2 x 2 Jacobian (a b / c d) inverted by Cramer's rule.
        x -= (d * ex - b * ey) / det;
        y -= (a * ey - c * ex) / det;
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
    }
    return false;
}

double CLensModel::PlaneReach(PlaneDistortion distort, const double* k)
{
    // Out to 89.5 degrees in steps of about a thousandth of the radius; the
    // peak of a radius that stops growing is then found by ternary search.
    const double limit = LensMath::Tan(89.5 * LensMath::kPi / 180);
    // Shared by the meridians: each later one is walked only as far as the shortest reach so far.
    double reach = limit;
    for (int m = 0; m < 8; ++m)
    {
        const double c = LensMath::Cos(m * LensMath::kPi / 4), s = LensMath::Sin(m * LensMath::kPi / 4);
        // The distorted point's distance along the meridian: a radius that
        // turns back through the centre folds too.
        auto Radius = [&](double r) {
            double x, y;
            distort(k, r * c, r * s, x, y);
            return x * c + y * s;
        };
        double r = 0, step = 1e-3, previous = 0;
        // At radius r the step is 0.001 + 0.002 r, so about 2700 steps lead to the limit near
        // 114.6.
        while (r < reach)
        {
            const double next = Radius(r + step);
            if (!(next > previous))
            {
                // The peak can lie on either side of r: the radius still grew up to r but not from
                // r to r + step.
                double low = r > step ? r - step : 0, high = r + step;
                while (high - low > 1e-12 * (1 + high))
                {
                    const double a = low + (high - low) / 3, b = high - (high - low) / 3;
                    (Radius(a) < Radius(b) ? low : high) = Radius(a) < Radius(b) ? a : b;
                }
                reach = std::fmin(reach, low);
                break;
            }
            previous = next;
            r += step;
            step *= 1.002;
        }
    }
    return reach >= limit ? HUGE_VAL : reach;
}
