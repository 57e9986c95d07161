/*
 * Checks that one stereo calibration reads as the same CStereoRig from several file formats, that
 * a rig written out reads back, and that bad files and rigs are refused with an exact message. The
 * input is the committed data or edited copies of it, written to a directory of the test's own.
 * Loads meant to succeed go through the local Load, and the rigs are compared field by field;
 * tolerance 0 means the same digits, 1e-7 a pose recovered from a rectification, 1e-6 numbers that
 * passed through float. Loads and saves meant to fail call RigFiles directly and compare the whole
 * error string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "calibration/StereoRig.h"
#include "io/RigFiles.h"
#include "tests/io/IoTestSupport.h"
#include "tools/SampleRig.h"

namespace {

using iotest::Data;
using iotest::ReadText;
using iotest::TempDir;

// Replaces what the file held before, which BadFiles relies on when several cases use one file
// name. Binary mode keeps the bytes as given, so an edited copy differs from its source just by
// the edit.
void WriteText(const std::string& path, const std::string& text)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // caller can read or resize the file right after the call.
    std::ofstream(path, std::ios::binary) << text;
}

// For files that must read. A failure is recorded with EXPECT, which lets a function return a
// value, so the caller still gets a rig and goes on comparing it; the first failure in the log is
// then the one to look at.
CStereoRig Load(const std::vector<std::string>& paths)
{
    CStereoRig rig;
    std::string error;
    EXPECT_TRUE(RigFiles::Load(paths, rig, error)) << error;
    // A successful load must also leave the message empty, so a warning left in error by a load
    // that returned true fails here.
    EXPECT_EQ(error, "");
    return rig;
}

// The tolerance is relative to b, the expected value, once that exceeds 1 in size, and absolute
// below. With 1e-7 a baseline term of -35342.3 may be off by about 0.0035, while a rotation entry
// may be off by 1e-7. A tolerance of 0 asks for equal doubles. The index in the message tells
// which entry of the row-major matrix failed.
void ExpectNear(const double* a, const double* b, int n, double tolerance, const char* what)
{
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance * std::max(1.0, std::fabs(b[i]))) << what << "[" << i << "]";
}

// Every field of the rig but where it came from.
void ExpectSameRig(const CStereoRig& a, const CStereoRig& b, double tolerance)
{
    for (int i = 0; i < 2; ++i)
    {
        // Size and model are discrete, so they are compared exactly whatever the tolerance.
        EXPECT_EQ(a.cameras[i].width, b.cameras[i].width);
        EXPECT_EQ(a.cameras[i].height, b.cameras[i].height);
        EXPECT_EQ(a.cameras[i].model, b.cameras[i].model);
        ExpectNear(a.cameras[i].K, b.cameras[i].K, 9, tolerance, "K");
        ExpectNear(a.cameras[i].coeffs, b.cameras[i].coeffs, 8, tolerance, "coeffs");
    }
    ExpectNear(a.R, b.R, 9, tolerance, "R");
    ExpectNear(a.T, b.T, 3, tolerance, "T");
    // The flags must agree before the rectification is looked at. When both are false the matrices
    // are left out, because a rig whose flag a test has cleared still holds the old R1 to Q. The
    // ASSERT leaves this helper, not the calling test.
    ASSERT_EQ(a.rectified, b.rectified);
    if (!a.rectified) return;
    ExpectNear(a.R1, b.R1, 9, tolerance, "R1");
    ExpectNear(a.R2, b.R2, 9, tolerance, "R2");
    ExpectNear(a.P1, b.P1, 12, tolerance, "P1");
    ExpectNear(a.P2, b.P2, 12, tolerance, "P2");
    ExpectNear(a.Q, b.Q, 16, tolerance, "Q");
}

// The demo's rig as the generator wrote it (numbers of the sample
// calibration file and of cv2.stereoRectify).
TEST(RigFilesRead, OpenCvYamlHoldsTheSampleRig)
{
    const CStereoRig rig = Load({Data("sample_opencv.yml")});
    EXPECT_EQ(rig.format, "opencv");
    // Camera matrices are stored row by row: the focal lengths are at 0 and 4, the principal point
    // at 2 and 5.
    const double K0[9] = {402.5, 0, 321.5, 0, 401, 238, 0, 0, 1};
    const double K1[9] = {398, 0, 317.25, 0, 397.5, 242.5, 0, 0, 1};
    // The order is k1, k2, p1, p2, k3 and then the further rational terms. The rig has eight
    // places whatever the lens, and those the file does not give must read as zero.
    const double D0[8] = {-0.305, 0.082, 0.0035, -0.0025, 0, 0, 0, 0};
    // The length of T is the baseline: the root of 99.97358² + 0.79022276² + 2.7476206² is about
    // 100.0145. The rectified matrices below repeat it in other forms.
    const double T[3] = {-99.97358, 0.79022276, -2.7476206};
    ExpectNear(rig.cameras[0].K, K0, 9, 0, "K0");
    ExpectNear(rig.cameras[1].K, K1, 9, 0, "K1");
    ExpectNear(rig.cameras[0].coeffs, D0, 8, 0, "D0");
    EXPECT_EQ(rig.cameras[0].model, CStereoRig::LensModel::RadialTangential);
    EXPECT_EQ(rig.cameras[0].width, 640);
    EXPECT_EQ(rig.cameras[1].height, 480);
    ExpectNear(rig.T, T, 3, 0, "T");
    // Exact comparison works because the file and the source text hold the same decimal number,
    // which converts to the same double.
    EXPECT_EQ(rig.R[1], -0.0073824855);
    ASSERT_TRUE(rig.rectified);
    // P2[3] is -f' * B, here -353.371959 * 100.01446 = -35342.30, and Q[14] is 1 / B = 0.00999856.
    // A wrong unit or sign of the baseline would show in both.
    EXPECT_EQ(rig.P2[3], -3.5342302766477602e+04);
    EXPECT_EQ(rig.Q[14], 9.9985550287574523e-03);
}

// One rig however it is spread over files and formats: FileStorage XML,
// intrinsics + extrinsics in either order, single-camera files, the two
// ROS files in either order (R and T derived from their rectification),
// Kalibr (metres, no rectification).
TEST(RigFilesRead, EveryFormatGivesTheSameRig)
{
    const CStereoRig reference = Load({Data("sample_opencv.yml")});
    const std::vector<std::vector<std::string>> same = {
        {Data("sample_opencv.xml")},
        {Data("sample_intrinsics.yml"), Data("sample_extrinsics.yml")},
        {Data("sample_extrinsics.yml"), Data("sample_intrinsics.yml")},
        {Data("sample_cam0.yml"), Data("sample_cam1.yml"), Data("sample_extrinsics.yml")},
    };
    for (const auto& files : same)
    {
        // Names the first file of the set, so a failure inside the comparison helpers can be
        // traced to its input.
        SCOPED_TRACE(files[0]);
        // These files are all OpenCV storage with the same digits, so no tolerance is needed,
        // whichever file comes first.
        ExpectSameRig(Load(files), reference, 0);
    }
    for (const auto& files : {std::vector<std::string>{Data("sample_left.yaml"), Data("sample_right.yaml")},
                              std::vector<std::string>{Data("sample_right.yaml"), Data("sample_left.yaml")}})
    {
        // The order of the two paths must not decide which camera is left: the baseline in a
        // projection matrix marks the right one, so both orders have to give the same rig.
        const CStereoRig ros = Load(files);
        EXPECT_EQ(ros.format, "ros");
        // The file's R has eight digits; R2^T R1 is orthonormal to the last.
        ExpectSameRig(ros, reference, 1e-7);
    }

    CStereoRig kalibr = Load({Data("sample_camchain.yaml")});
    EXPECT_EQ(kalibr.format, "kalibr");
    EXPECT_FALSE(kalibr.rectified);
    // The camchain gives metres and the reference is a thousand times larger, for example
    // -0.09997358 against -99.97358. The multiplication may round the last digit, hence 1e-12
    // below and not 0.
    for (double& t : kalibr.T) t *= 1000;
    CStereoRig unrectified = reference;
    // Clearing the flag alone is enough: ExpectSameRig then requires the other rig to be
    // unrectified too and stops before R1.
    unrectified.rectified = false;
    ExpectSameRig(kalibr, unrectified, 1e-12);

    // The same cameras with an extrinsics file that gives the pose but no rectification: R and T
    // are taken as they stand, and the rig must not claim to be rectified.
    CStereoRig rt = Load({Data("sample_cam0.yml"), Data("sample_cam1.yml"), Data("sample_extrinsics_rt.xml")});
    EXPECT_FALSE(rt.rectified);
    ExpectSameRig(rt, unrectified, 0);
}

// The two files of OpenCV's stereo sample give no image size: the rig
// reads with 0 x 0 for the images to fill.
TEST(RigFilesRead, OpenCvSampleFilesHaveNoImageSize)
{
    CStereoRig reference = Load({Data("sample_opencv.yml")});
    // ExpectSameRig compares the sizes as well, so the reference is given the 0 x 0 that is
    // expected of the loaded rig. All else has to match the sample to the last digit.
    for (CStereoRig::Camera& c : reference.cameras) c.width = c.height = 0;
    const std::string in = Data("opencv_sample/intrinsics.yml"), ex = Data("opencv_sample/extrinsics.yml");
    for (const auto& files : {std::vector<std::string>{in, ex}, std::vector<std::string>{ex, in}})
    {
        const CStereoRig rig = Load(files);
        EXPECT_FALSE(rig.HasImageSize());
        ExpectSameRig(rig, reference, 0);
    }
}

// The lens model decides how many of the eight coefficient places count: five for
// radial-tangential, eight for rational, four for equidistant. Each model is read from OpenCV
// storage and from one other format, and the two must agree.
TEST(RigFilesRead, LensModels)
{
    const CStereoRig rational = Load({Data("rational_opencv.yml")});
    EXPECT_EQ(rational.cameras[0].model, CStereoRig::LensModel::Rational);
    // All eight places are in use here. The fifth is k3 = -0.004, the value that the velmora
    // writer names when it refuses this file.
    const double r0[8] = {-0.28, 0.071, 0.0012, -0.0009, -0.004, 0.021, -0.0035, 0.0011};
    ExpectNear(rational.cameras[0].coeffs, r0, 8, 0, "rational");
    // 14 coefficients with the thin-prism and tilt terms zero: the same lens.
    const CStereoRig fourteen = Load({Data("rational14_opencv.yml")});
    // The second camera is checked here, the first one above, so that both distortion vectors of a
    // file are covered.
    EXPECT_EQ(fourteen.cameras[1].model, CStereoRig::LensModel::Rational);
    ExpectNear(fourteen.cameras[1].coeffs, rational.cameras[1].coeffs, 8, 0, "rational14");
    // A ROS pair yields R and T through its rectification, which costs the last digits; this is
    // why 1e-7 stands here while the coefficients above match exactly.
    ExpectSameRig(Load({Data("rational_left.yaml"), Data("rational_right.yaml")}), rational, 1e-7);

    const CStereoRig fisheye = Load({Data("fisheye_opencv.yml")});
    // An equidistant lens has four coefficients. The other four must be zero, or ExpectSameRig
    // would see a difference to the camchain's rig, which is also padded to eight.
    const double f1[8] = {-0.014, 0.051, -0.047, 0.013, 0, 0, 0, 0};
    EXPECT_EQ(fisheye.cameras[1].model, CStereoRig::LensModel::Equidistant);
    ExpectNear(fisheye.cameras[1].coeffs, f1, 8, 0, "fisheye");
    CStereoRig kalibr = Load({Data("fisheye_camchain.yaml")});
    // Metres to the unit of the OpenCV file, as for the sample camchain.
    for (double& t : kalibr.T) t *= 1000;
    CStereoRig unrectified = fisheye;
    unrectified.rectified = false;
    ExpectSameRig(kalibr, unrectified, 1e-12);
}

// The sample cameras one above the other, as cv2.stereoRectify rectifies
// them (make_rig_files.py): the ROS pair, whose right projection carries
// the baseline in P[7], gives the OpenCV file's rig, and the toolkit's own
// rectification turns the cameras as cv2 does and puts the baseline in
// P2[7] too.
TEST(RigFilesRead, VerticalRig)
{
    const CStereoRig opencv = Load({Data("vertical_opencv.yml")});
    ASSERT_TRUE(opencv.rectified);
    // In a stacked rig the shift lies along y, so it sits in the second row of P2, at index 7, and
    // the x entry has to be exactly zero.
    ASSERT_EQ(opencv.P2[3], 0);
    // The right file is given first on purpose: the loader has to find the right camera by P[7]
    // and not by the order of the paths or by P[3], which is zero in both.
    ExpectSameRig(Load({Data("vertical_right.yaml"), Data("vertical_left.yaml")}), opencv, 1e-7);

    CStereoRig own = opencv;
    // The copy keeps the cameras and the pose and drops the claim to a rectification, which
    // ComputeRectification then works out from K, R and T.
    own.rectified = false;
    ASSERT_TRUE(own.ComputeRectification(0));
    ExpectNear(own.R1, opencv.R1, 9, 1e-9, "R1");
    ExpectNear(own.R2, opencv.R2, 9, 1e-9, "R2");
    EXPECT_EQ(own.P2[3], 0);
    // P2[7] is -f' * B and P2[5] is f', so the quotient is -B whatever focal length a
    // rectification chose. The tolerance is scaled by hand to be relative to the expected value.
    EXPECT_NEAR(own.P2[7] / own.P2[5], opencv.P2[7] / opencv.P2[5], 1e-9 * std::fabs(opencv.P2[7] / opencv.P2[5]));
    // This entry depends on the baseline alone, so it can be compared directly. ExpectNear would
    // apply 1e-9 as an absolute bound to a number below 1, which is looser than the relative bound
    // used here.
    EXPECT_NEAR(own.Q[14], opencv.Q[14], 1e-9 * std::fabs(opencv.Q[14]));
}

// An OpenCV file with R1, R2, P1 and P2 but no Q gets the Q cv2 gave, for
// a rig side by side and one stacked.
TEST(RigFilesRead, QComesFromTheProjections)
{
    const std::string dir = TempDir();
    for (const char* name : {"sample_opencv.yml", "vertical_opencv.yml"})
    {
        SCOPED_TRACE(name);
        const std::string text = ReadText(Data(name));
        // Cuts the text from the Q key to the end. This needs Q to be the last key: R1, R2, P1 and
        // P2 must stand before it, or the load would fail for another reason than the one under
        // test.
        WriteText(dir + name, text.substr(0, text.find("Q: !!opencv-matrix")));
        const CStereoRig given = Load({Data(name)}), derived = Load({dir + name});
        ASSERT_TRUE(derived.rectified);
        // Q is computed from the projections here, not read, so the last digits may differ from
        // the ones in the file.
        ExpectNear(derived.Q, given.Q, 16, 1e-12, "Q");
    }
}

// plumb_bob with four coefficients, as ROS's fisheye calibrator's reference
// output has it (a real file): k3 is zero; the sample pair cut to four is
// the sample rig.
TEST(RigFilesRead, PlumbBobWithFourCoefficients)
{
    const std::string wild = Data("wild/15_image_pipeline_fisheye_ref_plumb_bob_4coef/");
    const CStereoRig fisheye = Load({wild + "left.yaml", wild + "right.yaml"});
    EXPECT_EQ(fisheye.cameras[0].model, CStereoRig::LensModel::RadialTangential);
    // The array has four initialisers and the rest are zero, so the comparison over eight entries
    // also proves that the absent k3 reads as zero.
    const double left[8] = {-0.054041, 0.008165, -0.007240, 0.001573};
    ExpectNear(fisheye.cameras[0].coeffs, left, 8, 0, "left");

    const std::string dir = TempDir();
    for (const char* side : {"left", "right"})
    {
        std::string text = ReadText(Data(std::string("sample_") + side + ".yaml"));
        // The next key is part of the search text so that the match is the end of the distortion
        // list and not some other list ending in 0.0. The match begins at the comma.
        const size_t at = text.find(", 0.0]\nrectification_matrix");
        ASSERT_NE(at, std::string::npos);
        // Six characters, the comma, the space, 0.0 and the bracket, become one bracket, which
        // drops the fifth coefficient.
        text.replace(at, 6, "]");
        // The declared width has to follow the data: a matrix whose rows times cols differs from
        // its count of numbers is refused. The pattern is nine characters long.
        text.replace(text.find("  cols: 5"), 9, "  cols: 4");
        WriteText(dir + side + ".yaml", text);
    }
    // The fifth coefficient of the sample is zero, so leaving it out must not change anything,
    // hence tolerance 0.
    ExpectSameRig(Load({dir + "left.yaml", dir + "right.yaml"}),
                  Load({Data("sample_left.yaml"), Data("sample_right.yaml")}), 0);
}

// Only a regular file of at most 1 MiB is read: a FIFO or a folder (or a
// device) would block or never end, and a large file is not read to tell
// its format.
TEST(RigFilesRead, OnlyRegularFilesOfCalibrationSize)
{
    const std::string dir = TempDir();
    // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here. A
    // reader that opened the path before checking its type would hang the test and not fail it.
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir + "folder");
    // Three ways a file can begin: with nothing but zeros, like the toolkit's own format, and like
    // YAML. The size limit has to hold whichever reader the beginning would lead to.
    const char* const starts[][2] = {{"zeros", ""}, {"native", "2\n640 480\n"}, {"yaml", "%YAML:1.0\n"}};
    for (const auto& start : starts)
    {
        WriteText(dir + start[0], start[1]);
        // Grows the file to 3 GiB with zeros that take no disk space where the file system
        // supports holes. The cast comes before the shift because 3 << 30 does not fit a 32-bit
        // int.
        std::filesystem::resize_file(dir + start[0], std::uintmax_t(3) << 30);  // sparse
    }
    struct Case
    {
        std::string path, message;
    };
    const Case cases[] = {
        {dir + "fifo", dir + "fifo: not a regular file"},
        {dir + "folder", dir + "folder: not a regular file"},
        {dir + "zeros", dir + "zeros: larger than a calibration file (over 1 MiB)"},
        {dir + "native", dir + "native: larger than a calibration file (over 1 MiB)"},
        {dir + "yaml", dir + "yaml: larger than a calibration file (over 1 MiB)"},
    };
    for (const Case& c : cases)
    {
        CStereoRig rig;
        std::string error;
        EXPECT_FALSE(RigFiles::Load({c.path}, rig, error)) << c.path;
        EXPECT_EQ(error, c.message);
        // The toolkit's own reader on its own.
        EXPECT_FALSE(rig.ReadVelmoraFile(c.path, error)) << c.path;
        // RigFiles::Load puts the path and a colon with a space before the reason, while the rig's
        // own reader reports the reason alone. Skipping the length of the path plus 2 leaves that
        // reason.
        EXPECT_EQ(error, c.message.substr(c.path.size() + 2));
    }
    std::filesystem::remove_all(dir);
}

// Read, write, read: the same rig, in every format that can hold it.
TEST(RigFilesWrite, RoundTrips)
{
    const std::string dir = TempDir();
    const std::vector<std::vector<std::string>> sources = {
        {Data("sample_opencv.yml")}, {Data("rational_opencv.yml")}, {Data("fisheye_opencv.yml")},
        {Data("sample_left.yaml"), Data("sample_right.yaml")}, {Data("vertical_opencv.yml")}};
    for (const auto& files : sources)
        for (const char* format : {"opencv", "ros"})
        {
            SCOPED_TRACE(files[0] + " as " + format);
            const CStereoRig rig = Load(files);
            // One name serves all the passes, so a save also has to replace the files of the pass
            // before it.
            const std::string out = dir + "rig.yaml";
            std::string error;
            ASSERT_TRUE(RigFiles::Save(rig, out, format, error)) << error;
            // The ROS format needs a file per camera, so Save derives two names from out, and
            // those are the ones to read back.
            const std::vector<std::string> written =
                std::string(format) == "ros" ? RigFiles::RosPaths(out) : std::vector<std::string>{out};
            const CStereoRig back = Load(written);
            // The format is taken from what was written, not from the source, which is why
            // ExpectSameRig leaves it out.
            EXPECT_EQ(back.format, format);
            // The ROS file keeps R and T only through the rectification.
            ExpectSameRig(back, rig, std::string(format) == "ros" ? 1e-7 : 0);
        }
}

// The toolkit's own file: read as the demo reads it (in float), written
// back with every digit, and carried into the other formats and back.
TEST(RigFilesWrite, VelmoraFileRoundTrips)
{
    const std::string dir = TempDir();
    ASSERT_TRUE(CSampleRig().WriteCalibration((dir + "sample.txt").c_str()));
    // The reference is what the loader made of the file, after the pass through float. The saves
    // below must keep these numbers, not the generator's.
    const CStereoRig own = Load({dir + "sample.txt"});
    EXPECT_EQ(own.format, "velmora");
    ASSERT_TRUE(own.rectified);
    std::string error;
    ASSERT_TRUE(RigFiles::Save(own, dir + "again.txt", "velmora", error)) << error;
    // The rectification comes back from float homographies.
    ExpectSameRig(Load({dir + "again.txt"}), own, 1e-6);
    ASSERT_TRUE(RigFiles::Save(own, dir + "own.yml", "opencv", error)) << error;
    // OpenCV storage keeps doubles with all their digits and holds the rectification as matrices,
    // so nothing may be lost here, unlike in the toolkit's own file above.
    ExpectSameRig(Load({dir + "own.yml"}), own, 0);

    // OpenCV's rectification through the float file: float precision.
    const CStereoRig opencv = Load({Data("sample_opencv.yml")});
    ASSERT_TRUE(RigFiles::Save(opencv, dir + "opencv.txt", "velmora", error)) << error;
    ExpectSameRig(Load({dir + "opencv.txt"}), opencv, 1e-6);
}

// RosPaths puts _left and _right between the stem and the ending, and supplies .yaml where there
// is no ending. In a.b/rig the dot belongs to the folder, so the result is a.b/rig_left.yaml;
// out/.rig.yml has the ending .yml and keeps it.
TEST(RigFilesWrite, RosPathsAndUnknownFormat)
{
    // The stem and ending as Python's os.path.splitext splits them: a
    // hidden file's leading dot begins its name, not an ending.
    const char* const cases[][3] = {
        {"out/rig.yaml", "out/rig_left.yaml", "out/rig_right.yaml"},
        {"a.b/rig", "a.b/rig_left.yaml", "a.b/rig_right.yaml"},
        {"out/.yaml", "out/.yaml_left.yaml", "out/.yaml_right.yaml"},
        {".yaml", ".yaml_left.yaml", ".yaml_right.yaml"},
        {"out/.rig.yml", "out/.rig_left.yml", "out/.rig_right.yml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RigFiles::RosPaths(c[0]), (std::vector<std::string>{c[1], c[2]})) << c[0];
    const CStereoRig rig = Load({Data("sample_opencv.yml")});
    std::string error;
    EXPECT_FALSE(RigFiles::Save(rig, TempDir() + "x", "matlab", error));
    // The format is refused as such, so this message does not begin with the output path, unlike
    // the refusals that concern the rig.
    EXPECT_EQ(error, "unknown format \"matlab\" (velmora, opencv, ros or kalibr)");
}

// What the toolkit's own file cannot hold is refused by name, and nothing
// is left behind.
TEST(RigFilesWrite, VelmoraFileRefusesWhatItCannotHold)
{
    const std::string dir = TempDir();
    struct Case
    {
        std::string file, message;
    };
    // The first thing that does not fit is the one reported: the rational lens has further terms
    // beyond k3, yet the message names k3 with its value. The camchain's lens would fit, so its
    // refusal concerns the missing rectification.
    const Case cases[] = {
        {"k3_opencv.yml", "camera 0 (left) has k3 = 0.0123; the velmora file holds k1 k2 p1 p2 only"},
        {"rational_opencv.yml", "camera 0 (left) has k3 = -0.004; the velmora file holds k1 k2 p1 p2 only"},
        {"fisheye_opencv.yml",
         "camera 0 (left) has an equidistant fisheye lens; the velmora file holds k1 k2 p1 p2 only"},
        {"sample_camchain.yaml", "the rig has no rectification to write"},
    };
    for (const Case& c : cases)
    {
        const CStereoRig rig = Load({Data(c.file)});
        const std::string out = dir + "out.txt";
        std::string error;
        EXPECT_FALSE(RigFiles::Save(rig, out, "velmora", error));
        EXPECT_EQ(error, out + ": " + c.message);
        // Opening for reading fails when there is no such file, so this checks that a refused save
        // did not create the output.
        EXPECT_FALSE(std::ifstream(out).good());
    }
    // The check above knows just the final name. An empty directory also rules out a file under
    // another name, such as one written first and meant to be renamed.
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a temporary file stayed";
}

// A writer refuses what its reader would refuse, whatever format the rig
// came from (a toolkit file may hold a negative focal length, a pose that
// is no rotation, numbers beyond single precision), and what it writes
// reads back.
TEST(RigFilesWrite, WritersRefuseWhatTheirReadersRefuse)
{
    const std::string dir = TempDir();
    const CStereoRig sample = Load({Data("sample_opencv.yml")});
    const std::string nothing = CStereoRig::kNothingInView;
    const std::string unrectified = "the rig has no rectification to write";
    // One change to a sound rig and the answer of each of the four writers. The columns differ
    // where the formats do: a rig without rectification can go to OpenCV and Kalibr files, and
    // -1e39 is beyond the largest float, about 3.4e38, so the velmora writer alone refuses it.
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(CStereoRig&);
        std::string opencv, ros, velmora, kalibr;  // the refusal, empty when written
    };
    const Case cases[] = {
        {"P2 without a baseline", [](CStereoRig& r) { r.P2[3] = 0; }, "P2 carries no baseline",
         "P2 carries no baseline", "P2 carries no baseline", "P2 carries no baseline"},
        {"T not finite", [](CStereoRig& r) { r.T[0] = HUGE_VAL; }, "T holds a number that is not finite",
         "T holds a number that is not finite", "T holds a number that is not finite",
         "T holds a number that is not finite"},
        {"a camera turned away", [](CStereoRig& r) { r.R1[4] = r.R1[8] = -1, r.R1[5] = r.R1[7] = 0; }, nothing,
         nothing, nothing, nothing},
        {"a negative focal length", [](CStereoRig& r) { r.cameras[0].K[0] = -402.5; },
         "camera 0 (left) has a focal length that is not positive",
         "camera 0 (left) has a focal length that is not positive",
         "camera 0 (left) has a focal length that is not positive",
         "camera 0 (left) has a focal length that is not positive"},
        {"R no rotation", [](CStereoRig& r) { r.R[0] = 0.5; }, "R is not a rotation matrix",
         "R is not a rotation matrix", "R is not a rotation matrix", "R is not a rotation matrix"},
        {"cameras of two sizes", [](CStereoRig& r) { r.cameras[1].width = 320; },
         "the cameras differ in image size: 640x480 and 320x480",
         "the cameras differ in image size: 640x480 and 320x480",
         "the cameras differ in image size: 640x480 and 320x480",
         "the cameras differ in image size: 640x480 and 320x480"},
        {"T beyond single precision", [](CStereoRig& r) { r.T[0] = -1e39; }, "", "",
         "number 52 (in the block of camera 1) is -1e+39, beyond the single precision of the velmora file", ""},
        {"P1 with a baseline", [](CStereoRig& r) { r.P1[3] = 100; }, "",
         "P1 carries a baseline, which camera_info keeps for the right camera", "", ""},
        {"no rectification", [](CStereoRig& r) { r.rectified = false; }, "", unrectified, unrectified, ""},
    };
    for (const Case& c : cases)
    {
        // A fresh copy for each case, so that the damage of one does not add to the next.
        CStereoRig rig = sample;
        c.spoil(rig);
        // Pairs the name of a format with its expected refusal. The pointers refer to members of
        // c, which outlives the inner loop.
        const std::pair<const char*, const std::string*> formats[] = {
            {"opencv", &c.opencv}, {"ros", &c.ros}, {"velmora", &c.velmora}, {"kalibr", &c.kalibr}};
        for (const auto& format : formats)
        {
            SCOPED_TRACE(std::string(c.what) + " as " + format.first);
            const std::string out = dir + "rig.yaml";
            std::string error;
            const bool saved = RigFiles::Save(rig, out, format.first, error);
            // On success the message has to be empty. A refusal begins with the path as passed in,
            // also for ROS, whose files would have had other names.
            EXPECT_EQ(error, format.second->empty() ? "" : out + ": " + *format.second);
            const std::vector<std::string> written =
                std::string(format.first) == "ros" ? RigFiles::RosPaths(out) : std::vector<std::string>{out};
            if (!saved)
            {
                // Holds only because the files of earlier successful saves are removed below. For
                // ROS it also means that no single file of the pair is left.
                EXPECT_TRUE(std::filesystem::is_empty(dir));
                continue;
            }
            // The result is not needed: Load itself fails the test if the reader refuses what the
            // writer accepted. The numbers are not compared, since a spoilt rig need not survive
            // each format unchanged.
            Load(written);
            for (const std::string& path : written) std::filesystem::remove(path);
        }
    }
}

// Every way a file can be refused: one line naming the file, the key and,
// where the library gives it, the line.
TEST(RigFilesRead, BadFiles)
{
    const std::string dir = TempDir();
    const std::string good = ReadText(Data("sample_opencv.yml"));
    const std::string left = ReadText(Data("sample_left.yaml")), right = ReadText(Data("sample_right.yaml"));
    const std::string kalibr = ReadText(Data("sample_camchain.yaml"));
    ASSERT_TRUE(CSampleRig().WriteCalibration((dir + "sample.txt").c_str()));
    const std::string own = ReadText(dir + "sample.txt");
    const std::string nothing = CStereoRig::kNothingInView;
    // Changes the first match only, so the search text must be long enough to hit the intended
    // key: "cols: 5" finds D1 because D1 comes before D2. A text that is not found fails the test,
    // as the case would otherwise run on an unchanged file; it is then returned as it was, because
    // replace would throw on npos.
    auto Replace = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct File
    {
        std::string name, text;
    };
    // The files are written and passed in the order given here. The order matters where the
    // message names one file as the culprit and the other as the one it clashes with.
    struct Case
    {
        std::vector<File> files;
        std::string message;  // $ stands for the directory
    };
    // Most cases damage one spot of a file that reads well, so the expected refusal can have no
    // other cause. The line in a message is that of the committed file, so adding or removing
    // lines there shifts the expectations. For example, dropping 401. from M1 leaves a 3x3 matrix
    // with 8 numbers.
    const Case cases[] = {
        // Malformed files.
        {{{"syntax.yml", "%YAML:1.0\n---\nM1: [1, 2\nM2: 3\n"}}, "$syntax.yml:4: YAML syntax: end of sequence flow not found"},
        {{{"syntax.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<M1>\n</opencv_storage>\n"}},
         "$syntax.xml:4: XML syntax: Start-end tags mismatch"},
        {{{"escape.yml", "M1: \"\\\x01\"\n"}}, "$escape.yml:1: YAML syntax: unknown escape character: \\x01"},
        {{{"list.yml", "- 1\n- 2\n"}}, "$list.yml: not a YAML map of keys"},
        {{{"unknown.yml", "width: 640\n"}},
         "$unknown.yml: not a calibration this tool reads (no M1, K1, camera_matrix, cameraMatrix or cam0 key)"},
        {{{"word.yml", Replace(good, "4.0250000000000000e+02", "fx")}},
         "$word.yml:5: M1: not a matrix of numbers"},
        // Numbers that are not finite, in spellings YAML and strtod take.
        {{{"inf.yml", Replace(good, "4.0250000000000000e+02", ".Inf")}},
         "$inf.yml:5: M1: not a matrix of numbers"},
        {{{"inf2.yml", Replace(good, "4.0250000000000000e+02", "inf")}},
         "$inf2.yml:5: M1: not a matrix of numbers"},
        {{{"nan.yml", Replace(good, "0., 401.,", "0., nan,")}},
         "$nan.yml:5: M1: not a matrix of numbers"},
        {{{"huge.yml", Replace(good, "-9.9973579999999998e+01", "1e999")}},
         "$huge.yml:38: T: not a matrix of numbers"},
        {{{"width.yml", Replace(good, "image_width: 640", "image_width: Infinity")}},
         "$width.yml:3: image_width: not a finite number"},
        {{{"camchain.yaml", Replace(kalibr, "-0.09997358", "-inf")}},
         "$camchain.yaml:10: cam1.T_cn_cnm1: not a matrix of numbers"},
        {{{"left.yaml", left}, {"right.yaml", Replace(right, "-35342.3027664776", "NAN")}},
         "$right.yaml:18: projection_matrix: not a matrix of numbers"},
        // Missing keys.
        {{{"nom2.yml", Replace(good, "M2:", "X2:")}},
         "$nom2.yml: M2: key missing (nor K2, nor a file per camera with camera_matrix)"},
        {{{"nod1.yml", Replace(good, "D1:", "X1:")}},
         "$nod1.yml: D1: key missing"},
        {{{"nosize.yml", Replace(good, "image_width:", "width:")}},
         "$nosize.yml: image_width: key missing (the image size)"},
        {{{"cam0.yml", Replace(ReadText(Data("sample_cam0.yml")), "image_height:", "height:")},
          {"cam1.yml", ReadText(Data("sample_cam1.yml"))},
          {"rt.xml", ReadText(Data("sample_extrinsics_rt.xml"))}},
         "$cam0.yml: image_height: key missing (the image size)"},
        {{{"nor.yml", Replace(good, "\nR:", "\nRx:")}},
         "$nor.yml: R: key missing (the pose of camera 1)"},
        {{{"not.yml", Replace(good, "\nT:", "\nTx:")}},
         "$not.yml: T: key missing (the pose of camera 1)"},
        {{{"nop2.yml", Replace(good, "P2:", "X2:")}},
         "$nop2.yml: P2: key missing (R1, R2, P1 and P2 come together)"},
        {{{"nodata.yml", Replace(good, "   data: [ 4.0250000000000000e+02", "   datum: [ 4.0250000000000000e+02")}},
         "$nodata.yml:5: M1: a matrix needs rows, cols and data"},
        {{{"left.yaml", Replace(left, "projection_matrix", "projection")}, {"right.yaml", right}},
         "$left.yaml: projection_matrix: key missing (without R and P a camera_info pair holds no pose)"},
        {{{"camchain.yaml", Replace(kalibr, "  intrinsics: [398.0", "  intrinsic: [398.0")}},
         "$camchain.yaml:9: cam1.intrinsics: key missing"},
        {{{"camchain.yaml", Replace(kalibr, "T_cn_cnm1", "T_cam_imu")}},
         "$camchain.yaml:9: cam1.T_cn_cnm1: key missing (nor do cam0 and cam1 both give T_cam_imu or "
         "T_imu_cam)"},
        {{{"camchain.yaml", Replace(kalibr, "cam1:", "cam2:")}},
         "$camchain.yaml: cam1: key missing (a camchain of one camera is no stereo rig)"},
        // Matrices of the wrong shape or content.
        {{{"shape.yml", Replace(good, "   rows: 3\n   cols: 3\n   dt: d\n   data: [ 4.0", "   rows: 3\n   cols: 4\n   dt: d\n   data: [ 4.0")}},
         "$shape.yml:5: M1: 3x4 matrix with 9 numbers"},
        {{{"count.yml", Replace(good, "0., 401.,", "0.,")}},
         "$count.yml:5: M1: 3x3 matrix with 8 numbers"},
        {{{"tshape.yml", Replace(good, "   data: [ -9.9973579999999998e+01, 7.9022276000000002e-01,\n", "   data: [ 7.9022276000000002e-01,\n")}},
         "$tshape.yml:38: T: 3x1 matrix with 2 numbers"},
        {{{"d6.yml", Replace(Replace(good, "cols: 5", "cols: 6"), "-2.5000000000000001e-03, 0. ]", "-2.5000000000000001e-03, 0., 0. ]")}},
         "$d6.yml:11: D1: distortion vector has 6 coefficients; expected 4, 5, 8, 12 or 14"},
        {{{"skew.yml", Replace(good, "4.0250000000000000e+02, 0.,", "4.0250000000000000e+02, 0.5,")}},
         "$skew.yml:5: M1: skew (row 1, column 2) must be zero"},
        {{{"rotation.yml", Replace(good, "9.9934065000000005e-01", "0.5")}},
         "$rotation.yml:29: R: not a rotation matrix"},
        {{{"left.yaml", Replace(left, "cols: 4", "cols: 3")}, {"right.yaml", right}},
         "$left.yaml:18: projection_matrix: 3x3 matrix with 12 numbers"},
        {{{"camchain.yaml", Replace(kalibr, "  - [0.0, 0.0, 0.0, 1.0]\n", "")}},
         "$camchain.yaml:10: cam1.T_cn_cnm1: 3x4, expected 4x4"},
        {{{"camchain.yaml", Replace(kalibr, "[0.99934065, -0.0073824855", "[0.5, -0.0073824855")}},
         "$camchain.yaml:10: cam1.T_cn_cnm1: not a rigid transform"},
        {{{"camchain.yaml", Replace(kalibr, "resolution: [640, 480]", "resolution: 640")}},
         "$camchain.yaml:6: cam0.resolution: not a matrix of numbers"},
        // Models the toolkit does not hold.
        {{{"camchain.yaml", Replace(kalibr, "camera_model: pinhole", "camera_model: scaramuzza")}},
         "$camchain.yaml:2: cam0.camera_model: \"scaramuzza\" is not supported (pinhole, omni, ds, eucm)"},
        {{{"camchain.yaml", Replace(kalibr, "distortion_model: radtan", "distortion_model: kannala_brandt")}},
         "$camchain.yaml:4: cam0.distortion_model: \"kannala_brandt\" is not supported (radtan, equidistant, fov, "
         "none)"},
        {{{"camchain.yaml", Replace(Replace(kalibr, "camera_model: pinhole", "camera_model: ds"),
                                    "intrinsics: [", "intrinsics: [-0.2, 0.6, ")}},
         "$camchain.yaml:4: cam0.distortion_model: \"radtan\" is not supported (none)"},
        {{{"left.yaml", Replace(left, "plumb_bob", "fisheye")}, {"right.yaml", right}},
         "$left.yaml:8: distortion_model: \"fisheye\" is not supported (plumb_bob, rational_polynomial, equidistant)"},
        {{{"prism.yml", Replace(ReadText(Data("rational14_opencv.yml")), "1.1000000000000001e-03, 0.,", "1.1000000000000001e-03, 0.25,")}},
         "$prism.yml:10: D1: distortion coefficient s1 (thin prism) is 0.25; only zero is supported"},
        // Two cameras that do not make a pair.
        {{{"left.yaml", left}, {"right.yaml", Replace(right, "image_width: 640", "image_width: 320")}},
         "$right.yaml:1: image_width: the cameras differ in image size: 640x480 and 320x480 ($left.yaml)"},
        {{{"camchain.yaml", Replace(kalibr, "  resolution: [640, 480]\n  cam_overlaps", "  resolution: [320, 240]\n  cam_overlaps")}},
         "$camchain.yaml:18: cam1.resolution: the cameras differ in image size: 640x480 and 320x240"},
        {{{"cam0.yml", ReadText(Data("sample_cam0.yml"))},
          {"cam1.yml", Replace(ReadText(Data("sample_cam1.yml")), "image_height: 480", "image_height: 240")},
          {"rt.xml", ReadText(Data("sample_extrinsics_rt.xml"))}},
         "$cam0.yml, $cam1.yml, $rt.xml: image_width, image_height: the cameras differ in image size: 640x480 and 640x240"},
        {{{"left.yaml", left}, {"left2.yaml", left}},
         "$left2.yaml:18: projection_matrix: neither file carries a baseline (-fx' * B in the right camera's)"},
        {{{"zero.yml", Replace(Replace(Replace(good, "-9.9973579999999998e+01", "0"), "7.9022276000000002e-01", "0"), "-2.7476205999999999e+00", "0")}},
         "$zero.yml: T: zero baseline: the cameras sit in one place"},
        // A rectification without a baseline, with Q or without (Q would be
        // derived from it).
        {{{"nobase.yml", Replace(good, "-3.5342302766477602e+04", "0.")}},
         "$nobase.yml:69: P2: no baseline (-f' * B in P2[3], or in P2[7] for a vertical rig)"},
        {{{"nobaseq.yml", Replace(good.substr(0, good.find("Q: !!opencv-matrix")), "-3.5342302766477602e+04", "0.")}},
         "$nobaseq.yml:69: P2: no baseline (-f' * B in P2[3], or in P2[7] for a vertical rig)"},
        // Rigs whose numbers read but give nothing that can be shown: a
        // baseline derived from a zero focal length, a principal point far
        // outside, a focal length no image holds, a rectified camera turned
        // away (a half turn about x), rays behind it (P1's last row
        // negative).
        {{{"left.yaml", left},
          {"right.yaml", Replace(right, "[353.371959053633, 0.0, 311.3331985473633, -35342",
                                 "[0, 0.0, 311.3331985473633, -35342")}},
         "$left.yaml, $right.yaml: T holds a number that is not finite"},
        {{{"left.yaml", Replace(left, "[402.5, 0.0, 321.5,", "[402.5, 0.0, 1e6,")}, {"right.yaml", right}},
         "$left.yaml, $right.yaml: " + nothing},
        {{{"far.yml", Replace(good, "3.2150000000000000e+02", "1e6")}}, "$far.yml: " + nothing},
        {{{"focal.yml", Replace(good, "4.0250000000000000e+02", "1e308")}}, "$focal.yml: " + nothing},
        {{{"turned.yml", Replace(good, "   data: [ 9.9985553131163385e-01, -1.4997832733137503e-02,\n"
                                        "       -7.9988448440517241e-03, 1.4955080225437553e-02,\n"
                                        "       9.9987370264784226e-01, -5.3781343182600881e-03,\n"
                                        "       8.0784949700492027e-03, 5.2577339798956530e-03,\n"
                                        "       9.9995354599722053e-01 ]",
                                 "   data: [ 1., 0., 0., 0., -1., 0., 0., 0., -1. ]")}},
         "$turned.yml: " + nothing},
        {{{"behind.yml",
           Replace(good, "2.4161939620971680e+02, 0., 0., 0., 1.,", "2.4161939620971680e+02, 0., 0., 0., -1.,")}},
         "$behind.yml: " + nothing},
        {{{"own.txt", Replace(own, "402.5 0 321.5", "inf 0 321.5")}},
         "$own.txt: camera 0's K holds a number that is not finite"},
        {{{"own.txt", Replace(own, "-99.97358", "-1e39")}}, "$own.txt: T holds a number that is not finite"},
        // Files that do not go together.
        {{{"left.yaml", left}},
         "$left.yaml: a camera_info file holds one camera; give the left and the right file"},
        {{{"left.yaml", left}, {"rig.yml", good}},
         "$rig.yml is OpenCV FileStorage, $left.yaml ROS camera_info: give files of one format"},
        {{{"a.yml", good}, {"b.yml", good}},
         "$b.yml:5: M1: also given in $a.yml"},
        {{{"camchain.yaml", kalibr}, {"camchain2.yaml", kalibr}},
         "$camchain2.yaml: a camchain file holds the whole rig; give it alone"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> paths;
        for (const File& f : c.files)
        {
            // Several cases use names such as camchain.yaml again. The file is replaced each time,
            // and files left by earlier cases do no harm because the loader is given just the
            // paths of this case.
            WriteText(dir + f.name, f.text);
            paths.push_back(dir + f.name);
        }
        std::string expected = c.message;
        // The directory ends in a slash, so $far.yml becomes the full path. A message may name
        // several files, hence the loop; it ends because the directory put in holds no $ of its
        // own.
        for (size_t at; (at = expected.find('$')) != std::string::npos;) expected.replace(at, 1, dir);
        CStereoRig rig;
        std::string error;
        EXPECT_FALSE(RigFiles::Load(paths, rig, error)) << c.files[0].name;
        EXPECT_EQ(error, expected) << c.files[0].name;
        // The parsers' own messages can run over several lines, and a caller that prints one line
        // per error relies on this.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    CStereoRig rig;
    std::string error;
    // A path that does not exist has its own message, so it is not reported as a file of the wrong
    // type.
    EXPECT_FALSE(RigFiles::Load({dir + "missing.yml"}, rig, error));
    EXPECT_EQ(error, dir + "missing.yml: cannot be opened");
}

}  // namespace

namespace {

// Three cameras placed by hand: cam0 at the IMU, cam1 0.1 along x, cam2
// turned 90 degrees about z, 0.05 along -y. Each pose as T_cam_imu, as its
// inverse T_imu_cam, or as the chain T_cn_cnm1.
std::string ThreeCameras(const char* placing)
{
    // The rows are the three ways to write the poses, the columns the cameras. T_imu_cam is the
    // inverse: for cam2, -R^T * (0, -0.05, 0) gives (0.05, 0, 0). The chain is cam2's pose times
    // the inverse of cam1's: the rotation takes (0.1, 0, 0) to (0, 0.1, 0), and adding (0, -0.05,
    // 0) gives (0, 0.05, 0). The first camera has no one before it in the chain, hence the null.
    const char* const poses[3][3] = {
        {"[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]",
         "[[1, 0, 0, -0.1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]",
         "[[0, -1, 0, 0], [1, 0, 0, -0.05], [0, 0, 1, 0], [0, 0, 0, 1]]"},
        {"[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]",
         "[[1, 0, 0, 0.1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]",
         "[[0, 1, 0, 0.05], [-1, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]"},
        {nullptr, "[[1, 0, 0, -0.1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]",
         "[[0, -1, 0, 0], [1, 0, 0, 0.05], [0, 0, 1, 0], [0, 0, 0, 1]]"},
    };
    // Picks the row of poses; a name other than the first two counts as the chain.
    const int kind = std::string(placing) == "T_cam_imu" ? 0 : std::string(placing) == "T_imu_cam" ? 1 : 2;
    std::string text;
    for (int n = 0; n < 3; ++n)
    {
        text += "cam" + std::to_string(n) + ":\n";
        // The line is left out for cam0 of the chain, so the file has no T_cn_cnm1 there.
        if (poses[kind][n] != nullptr) text += std::string("  ") + placing + ": " + poses[kind][n] + "\n";
        // The focal length 400 + n marks the camera, so a test can tell which two cameras of the
        // file ended up in the rig.
        text += "  camera_model: pinhole\n  intrinsics: [" + std::to_string(400 + n) +
                ", 400, 320, 240]\n  distortion_model: radtan\n  distortion_coeffs: [0, 0, 0, 0]\n"
                "  resolution: [640, 480]\n";
    }
    return text;
}

}  // namespace

// Any pair of a camchain, whichever way its poses are given, against the
// poses worked out by hand.
TEST(RigFilesRead, PairsOfACamchain)
{
    // R and T take a point from the first camera's coordinates to the second's. For {0, 2} that is
    // cam2's own pose, since cam0 sits at the IMU; {2, 0} is its inverse, with T = -R^T * (0,
    // -0.05, 0) = (0.05, 0, 0). The pair {0, 2} also makes the loader join two links of the chain.
    const struct
    {
        RigFiles::Pair pair;
        double R[9], T[3];
    } pairs[] = {
        {{0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {-0.1, 0, 0}},
        {{1, 2}, {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0.05, 0}},
        {{0, 2}, {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, -0.05, 0}},
        {{2, 0}, {0, 1, 0, -1, 0, 0, 0, 0, 1}, {0.05, 0, 0}},
    };
    for (const char* placing : {"T_cam_imu", "T_imu_cam", "T_cn_cnm1"})
    {
        // TempDir empties the test's directory at each call, so just the file of the current
        // spelling exists.
        const std::string path = TempDir() + placing + ".yaml";
        WriteText(path, ThreeCameras(placing));
        for (const auto& p : pairs)
        {
            SCOPED_TRACE(std::string(placing) + " " + std::to_string(p.pair.first) + "," +
                         std::to_string(p.pair.second));
            CStereoRig rig;
            std::string error;
            ASSERT_TRUE(RigFiles::Load({path}, rig, error, p.pair)) << error;
            // Counts the cameras in the file, not the two that were picked.
            EXPECT_EQ(rig.cameraCount, 3);
            // The first of the pair becomes camera 0 of the rig, also when its number is the
            // higher one, as in {2, 0}.
            EXPECT_EQ(rig.cameras[0].K[0], 400 + p.pair.first);
            EXPECT_EQ(rig.cameras[1].K[0], 400 + p.pair.second);
            // The poses are made of few short numbers, so combining or inverting them may cost no
            // more than the last bits.
            ExpectNear(rig.R, p.R, 9, 1e-15, "R");
            ExpectNear(rig.T, p.T, 3, 1e-15, "T");
        }
    }
    // The two cameras of any other file swap; a third is not there.
    const CStereoRig rig = Load({Data("sample_opencv.yml")});
    CStereoRig swapped;
    std::string error;
    ASSERT_TRUE(RigFiles::Load({Data("sample_opencv.yml")}, swapped, error, {1, 0})) << error;
    EXPECT_EQ(swapped.cameras[0].K[0], rig.cameras[1].K[0]);
    // The rectification in the file belongs to the cameras in their given order, so it is not
    // carried over to the swapped rig.
    EXPECT_FALSE(swapped.rectified);
    double back[3];
    for (int i = 0; i < 3; ++i)
        back[i] = swapped.R[3 * i] * rig.T[0] + swapped.R[3 * i + 1] * rig.T[1] + swapped.R[3 * i + 2] * rig.T[2] +
                  swapped.T[i];
    const double zero[3] = {0, 0, 0};
    // The expected values are zero, so the tolerance is absolute: 1e-12 against a baseline of
    // about 100 leaves room for rounding alone.
    ExpectNear(back, zero, 3, 1e-12, "camera 1's place seen from itself");
    // Cameras count from 0, so 2 would be a third one. The request is refused and not mapped to a
    // camera that exists.
    EXPECT_FALSE(RigFiles::Load({Data("sample_opencv.yml")}, swapped, error, {0, 2}));
    EXPECT_EQ(error, Data("sample_opencv.yml") + ": no camera 2 (the file holds cameras 0 and 1)");
}
