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

// The least-norm solution of the symmetric 3 x 3 system a x = b, leaving
// out the directions whose eigenvalue is below kOpen times the largest:
// those the matches do not pin down get no turn at all. Eigenvectors by
// Jacobi rotations; false when a is zero.
const double kOpen = 1e-4;

bool SolveSmallest(const double a[9], const double b[3], double x[3])
{
    double m[9], v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(a, a + 9, m);
    for (int sweep = 0; sweep < 30; ++sweep)
    {
        const double off = m[1] * m[1] + m[2] * m[2] + m[5] * m[5];
        if (off <= 1e-30 * (m[0] * m[0] + m[4] * m[4] + m[8] * m[8])) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q)
            {
                const double apq = m[3 * p + q];
                if (apq == 0) continue;
                const double theta = (m[3 * q + q] - m[3 * p + p]) / (2 * apq);
                const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 3; ++k)  // m <- m J
                {
                    const double mkp = m[3 * k + p], mkq = m[3 * k + q];
                    m[3 * k + p] = c * mkp - s * mkq, m[3 * k + q] = s * mkp + c * mkq;
                }
                for (int k = 0; k < 3; ++k)  // m <- J^T m
                {
                    const double mpk = m[3 * p + k], mqk = m[3 * q + k];
                    m[3 * p + k] = c * mpk - s * mqk, m[3 * q + k] = s * mpk + c * mqk;
                }
                for (int k = 0; k < 3; ++k)  // v <- v J
                {
                    const double vkp = v[3 * k + p], vkq = v[3 * k + q];
                    v[3 * k + p] = c * vkp - s * vkq, v[3 * k + q] = s * vkp + c * vkq;
                }
            }
    }
    const double largest = std::max(m[0], std::max(m[4], m[8]));
    if (!(largest > 0)) return false;
    x[0] = x[1] = x[2] = 0;
    for (int e = 0; e < 3; ++e)
    {
        const double lambda = m[4 * e];
        if (lambda < kOpen * largest) continue;
        const double along = (v[e] * b[0] + v[3 + e] * b[1] + v[6 + e] * b[2]) / lambda;
        for (int k = 0; k < 3; ++k) x[k] += along * v[3 * k + e];
    }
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
        double step[3], stepTurn[9];
        if (!SolveSmallest(a, b, step)) return false;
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
