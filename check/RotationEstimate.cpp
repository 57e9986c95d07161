#include "check/RotationEstimate.h"

#include "calibration/Matrix3d.h"

#include <algorithm>
#include <cmath>

namespace {

double Median(std::vector<double> values)
{
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    return values[middle];
}

// Solves the symmetric 3 x 3 system a x = b; false when it is singular.
bool Solve3(const double a[9], const double b[3], double x[3])
{
    double inverse[9];
    if (!Matrix3d::Invert(a, inverse)) return false;
    Matrix3d::Apply(inverse, b, x);
    return true;
}

}  // namespace

bool CRotationEstimate::Solve(const std::vector<CRowMatcher::Match>& matches, const double rectifiedMatrix[9],
                              const double toRectified[9])
{
    correction[0] = correction[1] = correction[2] = 0;
    residuals.clear();
    const size_t n = matches.size();
    if (n < 3) return false;
    const double fx = rectifiedMatrix[0], fy = rectifiedMatrix[4];
    const double cx = rectifiedMatrix[2], cy = rectifiedMatrix[5];

    // The right rays in the rectified frame; the turn G acts on them.
    std::vector<double> rays(3 * n);
    for (size_t i = 0; i < n; ++i)
    {
        rays[3 * i] = (matches[i].rightX - cx) / fx;
        rays[3 * i + 1] = (matches[i].rightY - cy) / fy;
        rays[3 * i + 2] = 1;
    }
    double turn[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<double> jacobian(3 * n);
    residuals.assign(n, 0);
    auto evaluate = [&]() {
        for (size_t i = 0; i < n; ++i)
        {
            double q[3];
            Matrix3d::Apply(turn, &rays[3 * i], q);
            const double u = q[0] / q[2], v = q[1] / q[2];
            residuals[i] = fy * v + cy - matches[i].leftY;
            // d v / d(small turn about x, y, z applied after G).
            jacobian[3 * i] = -fy * (1 + v * v);
            jacobian[3 * i + 1] = fy * u * v;
            jacobian[3 * i + 2] = fy * u;
        }
    };

    std::vector<double> magnitudes(n);
    for (int iteration = 0; iteration < 20; ++iteration)
    {
        evaluate();
        // Huber weights at 1.345 robust standard deviations (from the MAD).
        for (size_t i = 0; i < n; ++i) magnitudes[i] = std::fabs(residuals[i]);
        const double scale = std::max(0.01, 1.4826 * Median(magnitudes));
        const double k = 1.345 * scale;
        double a[9] = {}, b[3] = {};
        for (size_t i = 0; i < n; ++i)
        {
            const double w = magnitudes[i] <= k ? 1.0 : k / magnitudes[i];
            const double* j = &jacobian[3 * i];
            for (int r = 0; r < 3; ++r)
            {
                b[r] -= w * j[r] * residuals[i];
                for (int c = 0; c < 3; ++c) a[3 * r + c] += w * j[r] * j[c];
            }
        }
        // A faint pull towards no turn at all: it decides only the
        // directions the matches leave open.
        double current[3];
        Matrix3d::VectorFromRotation(turn, current);
        const double ridge = 1e-4 * (a[0] + a[4] + a[8]) / 3;
        for (int r = 0; r < 3; ++r)
        {
            a[4 * r] += ridge;
            b[r] -= ridge * current[r];
        }
        double step[3], stepTurn[9];
        if (!Solve3(a, b, step)) return false;
        Matrix3d::RotationFromVector(step, stepTurn);
        Matrix3d::Multiply(stepTurn, turn, turn);
        if (step[0] * step[0] + step[1] * step[1] + step[2] * step[2] < 1e-20) break;
    }
    evaluate();

    // G turns rectified right rays; the camera's own turn C satisfies
    // G = R2 C^T R2^T, so C's vector is -R2^T g.
    double g[3], fromRectified[9];
    Matrix3d::VectorFromRotation(turn, g);
    Matrix3d::Transpose(toRectified, fromRectified);
    Matrix3d::Apply(fromRectified, g, correction);
    for (double& c : correction) c = -c;
    return true;
}
