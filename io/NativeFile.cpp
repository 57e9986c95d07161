#include "io/NativeFile.h"

#include "calibration/StereoRig.h"
#include "io/FormatSupport.h"

namespace {

void Multiply(const double* a, const double* b, double* out)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

bool Invert(const double* m, double* out)
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (det == 0) return false;
    const double d = 1.0 / det;
    const double r[9] = {(m[4] * m[8] - m[5] * m[7]) * d, (m[2] * m[7] - m[1] * m[8]) * d,
                         (m[1] * m[5] - m[2] * m[4]) * d, (m[5] * m[6] - m[3] * m[8]) * d,
                         (m[0] * m[8] - m[2] * m[6]) * d, (m[2] * m[3] - m[0] * m[5]) * d,
                         (m[3] * m[7] - m[4] * m[6]) * d, (m[1] * m[6] - m[0] * m[7]) * d,
                         (m[0] * m[4] - m[1] * m[3]) * d};
    for (int i = 0; i < 9; ++i) out[i] = r[i];
    return true;
}

// Rectified pixel -> ideal pixel: K * R_i^T * inverse(P_i's first three
// columns), scaled to a last element of 1.
bool Homography(const CStereoRig::Camera& camera, const double* Ri, const double* Pi, double* H)
{
    const double Rt[9] = {Ri[0], Ri[3], Ri[6], Ri[1], Ri[4], Ri[7], Ri[2], Ri[5], Ri[8]};
    const double P[9] = {Pi[0], Pi[1], Pi[2], Pi[4], Pi[5], Pi[6], Pi[8], Pi[9], Pi[10]};
    double inverse[9], KRt[9];
    if (!Invert(P, inverse)) return false;
    Multiply(camera.K, Rt, KRt);
    Multiply(KRt, inverse, H);
    if (H[8] == 0) return false;
    const double scale = 1.0 / H[8];
    for (int i = 0; i < 8; ++i) H[i] *= scale;
    H[8] = 1;
    return true;
}

bool Representable(const CStereoRig::Camera& camera, int index, std::string& error)
{
    const std::string which = "camera " + std::to_string(index) + (index == 0 ? " (left)" : " (right)");
    if (camera.model == CStereoRig::LensModel::Equidistant)
    {
        error = which + " has an equidistant fisheye lens; the velmora file holds k1 k2 p1 p2 only";
        return false;
    }
    static const char* const kNames[] = {"k3", "k4", "k5", "k6"};
    for (int i = 4; i < 8; ++i)
        if (camera.coeffs[i] != 0)
        {
            error = which + " has " + kNames[i - 4] + " = " + FormatSupport::Text(camera.coeffs[i]) +
                    "; the velmora file holds k1 k2 p1 p2 only";
            return false;
        }
    return true;
}

}  // namespace

namespace NativeFile
{

bool Write(const CStereoRig& rig, std::string& text, std::string& error)
{
    if (!rig.rectified)
    {
        error = "the rig has no rectification to write";
        return false;
    }
    double H[2][9];
    for (int i = 0; i < 2; ++i)
    {
        if (!Representable(rig.cameras[i], i, error)) return false;
        if (!Homography(rig.cameras[i], i == 0 ? rig.R1 : rig.R2, i == 0 ? rig.P1 : rig.P2, H[i]))
        {
            error = std::string("the rectified projection ") + (i == 0 ? "P1" : "P2") + " is degenerate";
            return false;
        }
    }
    static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, kZero[3] = {0, 0, 0};
    text = "2\n";
    for (int i = 0; i < 2; ++i)
    {
        const CStereoRig::Camera& c = rig.cameras[i];
        text += std::to_string(c.width) + " " + std::to_string(c.height) + "\n";
        for (int row = 0; row < 3; ++row) text += FormatSupport::Row(c.K + 3 * row, 3, " ") + "\n";
        text += FormatSupport::Row(c.coeffs, 4, " ") + "\n";
        const double* R = i == 0 ? kIdentity : rig.R;
        for (int row = 0; row < 3; ++row) text += FormatSupport::Row(R + 3 * row, 3, " ") + "\n";
        text += FormatSupport::Row(i == 0 ? kZero : rig.T, 3, " ") + "\n";
    }
    for (int row = 0; row < 4; ++row) text += FormatSupport::Row(rig.Q + 4 * row, 4, " ") + "\n";
    for (int i = 0; i < 2; ++i)
        for (int row = 0; row < 3; ++row) text += FormatSupport::Row(H[i] + 3 * row, 3, " ") + "\n";
    return true;
}

}  // namespace NativeFile
