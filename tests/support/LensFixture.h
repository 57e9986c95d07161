/*
 * Reads lens test rigs from text files and turns them into CStereoRig objects with OpenCV's
 * reference values beside them. LensRigs supplies the names, LoadLensFixture parses one named file
 * into a LensFixture, and RectifiedBy then hands out a copy of the rig with one stored
 * rectification filled in. SampleRigFromFile takes another route, writing a calibration file and
 * reading it back. Failures are reported through non-fatal gtest expectations, so a caller still
 * receives an object after one.
 */
#pragma once

// The rigs of tests/data/lens/, written by
// tests/calibration/make_lens_fixtures.py with OpenCV.

#include "calibration/StereoRig.h"
#include "tools/SampleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The names of the rigs there, sorted.
inline std::vector<std::string> LensRigs()
{
    std::vector<std::string> names;
    // The stem drops ".txt", which LoadLensFixture appends again: "a.txt" is listed as "a".
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VELMORA_TEST_DATA) + "/lens"))
        if (entry.path().extension() == ".txt") names.push_back(entry.path().stem().string());
    // Directory iteration has no specified order; sorting keeps the list the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

struct LensFixture
{
    // What OpenCV's stereoRectify gave for one alpha.
    struct Rectification
    {
        double alpha;
        double R1[9], R2[9], P1[12], P2[12], Q[16];
    };
    // OpenCV's map source (u, v) of target pixel (x, y).
    struct Sample
    {
        int x, y;
        double u, v;
    };
    struct Map
    {
        std::string mode;  // "undistort", "rectify" or "rectify-only"
        int camera;
        std::vector<Sample> samples;
    };

    CStereoRig rig;
    std::vector<Rectification> rectifications;
    std::vector<Map> maps;

    // The rig with OpenCV's rectification of the given alpha filled in.
    CStereoRig RectifiedBy(double alpha) const
    {
        CStereoRig r = rig;
        // The comparison is exact, so pass the very alpha the file gives. Without a match the copy
        // comes back as loaded, its rectified flag untouched.
        for (const Rectification& x : rectifications)
            if (x.alpha == alpha)
            {
                std::copy(x.R1, x.R1 + 9, r.R1);
                std::copy(x.R2, x.R2 + 9, r.R2);
                std::copy(x.P1, x.P1 + 12, r.P1);
                std::copy(x.P2, x.P2 + 12, r.P2);
                std::copy(x.Q, x.Q + 16, r.Q);
                r.rectified = true;
            }
        return r;
    }
};

// Numbers as text, "inf" and "nan" included.
inline double ReadNumber(std::istream& in)
{
    std::string token;
    in >> token;
    // Stream extraction into a double does not accept "inf" or "nan", but strtod does. A missing
    // token reads as 0.
    return std::strtod(token.c_str(), nullptr);
}

inline void ReadNumbers(std::istream& in, double* out, int n)
{
    for (int i = 0; i < n; ++i) out[i] = ReadNumber(in);
}

inline LensFixture LoadLensFixture(const std::string& name)
{
    LensFixture f;
    f.rig.format = "opencv";
    const std::string path = std::string(VELMORA_TEST_DATA) + "/lens/" + name + ".txt";
    std::ifstream file(path);
    EXPECT_TRUE(file.good()) << path;
    std::string line;
    // The first word of a line picks the branch; a blank line or an unknown word matches none and
    // is skipped.
    while (std::getline(file, line))
    {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "camera")
        {
            int i;
            std::string model;
            in >> i;
            CStereoRig::Camera& c = f.rig.cameras[i];
            in >> c.width >> c.height >> model;
            const CLensModel* lens = nullptr;
            // The model is looked up by name and stored by id; an unknown name fails the
            // expectation below and leaves c.model as it was.
            for (int m = 0; m < CLensModel::Count(); ++m)
                if (model == CLensModel::All()[m]->name) lens = CLensModel::All()[m];
            EXPECT_NE(lens, nullptr) << path << ": no lens model " << model;
            if (lens != nullptr) c.model = lens->id;
            double k[4];
            ReadNumbers(in, k, 4);
            // The file gives both focal lengths, then the centre: 500 510 320 240 becomes the rows
            // (500, 0, 320), (0, 510, 240), (0, 0, 1).
            const double K[9] = {k[0], 0, k[2], 0, k[1], k[3], 0, 0, 1};
            std::copy(K, K + 9, c.K);
            ReadNumbers(in, c.coeffs, 8);
        }
        else if (key == "R")
            ReadNumbers(in, f.rig.R, 9);
        else if (key == "T")
            ReadNumbers(in, f.rig.T, 3);
        else if (key == "rectify")
        {
            LensFixture::Rectification r;
            r.alpha = ReadNumber(in);
            ReadNumbers(in, r.R1, 9);
            ReadNumbers(in, r.R2, 9);
            ReadNumbers(in, r.P1, 12);
            ReadNumbers(in, r.P2, 12);
            ReadNumbers(in, r.Q, 16);
            f.rectifications.push_back(r);
        }
        else if (key == "map")
        {
            LensFixture::Map m;
            int count;
            in >> m.mode >> m.camera >> count;
            // The samples are the next count lines of the same file, taken here so that the outer
            // loop resumes after them.
            for (int i = 0; i < count && std::getline(file, line); ++i)
            {
                std::istringstream s(line);
                LensFixture::Sample p;
                s >> p.x >> p.y;
                p.u = ReadNumber(s);
                p.v = ReadNumber(s);
                m.samples.push_back(p);
            }
            f.maps.push_back(m);
        }
    }
    EXPECT_EQ(f.rectifications.size(), 2u) << path;
    EXPECT_EQ(f.maps.size(), 6u) << path;
    return f;
}

// The demo's sample rig, written to path in the toolkit's own file and read
// back as a rig.
inline CStereoRig SampleRigFromFile(const std::string& path)
{
    EXPECT_TRUE(CSampleRig().WriteCalibration(path.c_str())) << path;
    CStereoRig rig;
    std::string error;
    EXPECT_TRUE(rig.ReadVelmoraFile(path, error)) << error;
    return rig;
}

// The left 3x3 block of a 3x4 projection.
inline void Left3(const double* P, double* out)
{
    // Skips the fourth column, indices 3, 7 and 11. Going through a temporary lets out be P
    // itself.
    const double r[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
    std::copy(r, r + 9, out);
}

}  // namespace testsupport
