// bench_check: pairs per second of the rectification check, one thread, on
// the sample rig's scene (ray-traced through its real lenses) at 640x480 and,
// upscaled with the cameras scaled to match, at 1280x720: each pair as the
// command takes it from the cameras, converted to grey, rectified through
// exact maps, matched and filtered (CRectificationCheck::MatchPair). Where
// Debian's OpenCV development package is present, beside it the same job as
// OpenCV users write it with the library's defaults: both images remapped
// through initUndistortRectifyMap's fixed-point maps, ORB features
// (ORB::create()) in both, brute-force Hamming matches with cross-check,
// those within the row band kept. The two run in alternation, batch by
// batch; each figure is the median batch.
//
// bench_check [--size WxH]
#include "bench/PairWorkload.h"
#include "calibration/StereoRig.h"
#include "check/RectificationCheck.h"
#include "image/ImageProcessor.h"
#include "image/PixelImage.h"
#include "tools/SampleRig.h"

#ifdef VELMORA_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

const int kBatches = 15;

// The sample rig as its calibration tools would describe it, at a size.
CStereoRig ScaledRig(const CSampleRig& sample, const FrameSize& size)
{
    CStereoRig rig;
    for (int k = 0; k < 2; ++k)
    {
        const CCameraModel c = ScaledCamera(sample.cameras[k], size.width, size.height);
        CStereoRig::Camera& camera = rig.cameras[k];
        camera.width = size.width, camera.height = size.height;
        const double K[9] = {c.focalPx.x, 0, c.centerPx.x, 0, c.focalPx.y, c.centerPx.y, 0, 0, 1};
        for (int i = 0; i < 9; ++i) camera.K[i] = K[i];
        for (int i = 0; i < 4; ++i) camera.coeffs[i] = c.lensCoeffs[i];
    }
    // Camera 0 is the world's origin: camera 1's pose is the relative one.
    const Matrix3& r = sample.cameras[1].worldToCamRotation;
    const double R[9] = {r.r0, r.r1, r.r2, r.r3, r.r4, r.r5, r.r6, r.r7, r.r8};
    for (int i = 0; i < 9; ++i) rig.R[i] = R[i];
    const Vector3& t = sample.cameras[1].worldToCamTranslation;
    rig.T[0] = t.x, rig.T[1] = t.y, rig.T[2] = t.z;
    rig.ComputeRectification(0);
    return rig;
}

// A 640 x 480 picture as a camera of the scaled rig takes it: enlarged by
// width / 640 (bilinear), a taller result cropped about the centre.
void Enlarge(const CPixelImage& in, const FrameSize& size, CPixelImage& out)
{
    const double s = size.width / double(in.width);
    const double top = 0.5 * (in.height * s - size.height);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
        {
            const double u = (x + 0.5) / s - 0.5, v = (y + top + 0.5) / s - 0.5;
            const int x0 = std::max(0, std::min(in.width - 2, static_cast<int>(std::floor(u))));
            const int y0 = std::max(0, std::min(in.height - 2, static_cast<int>(std::floor(v))));
            const double fx = std::max(0.0, std::min(1.0, u - x0)), fy = std::max(0.0, std::min(1.0, v - y0));
            for (int c = 0; c < 3; ++c)
            {
                auto at = [&](int xx, int yy) { return double(in.pixels[(static_cast<size_t>(yy) * in.width + xx) * 3 + c]); };
                const double value = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                     fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
                out.pixels[(static_cast<size_t>(y) * size.width + x) * 3 + c] = static_cast<uint8_t>(value + 0.5);
            }
        }
}

#ifdef VELMORA_BENCH_OPENCV
cv::Mat Matrix(const double* m, int rows, int columns)
{
    return cv::Mat(rows, columns, CV_64F, const_cast<double*>(m)).clone();
}

// The same job with OpenCV, as its documentation's examples do it.
class COpenCvCheck
{
public:
    COpenCvCheck(const CStereoRig& rig, int band) : band(band), orb(cv::ORB::create()), matcher(cv::NORM_HAMMING, true)
    {
        const cv::Size size(rig.cameras[0].width, rig.cameras[0].height);
        for (int k = 0; k < 2; ++k)
        {
            const CStereoRig::Camera& c = rig.cameras[k];
            const cv::Mat distortion = Matrix(c.coeffs, 1, 5);
            cv::initUndistortRectifyMap(Matrix(c.K, 3, 3), distortion, Matrix(k == 0 ? rig.R1 : rig.R2, 3, 3),
                                        Matrix(k == 0 ? rig.P1 : rig.P2, 3, 4), size, CV_16SC2, maps[k][0],
                                        maps[k][1]);
        }
    }

    int MatchPair(const cv::Mat& left, const cv::Mat& right)
    {
        const cv::Mat* inputs[2] = {&left, &right};
        for (int k = 0; k < 2; ++k)
        {
            cv::cvtColor(*inputs[k], grey[k], cv::COLOR_RGB2GRAY);
            cv::remap(grey[k], rectified[k], maps[k][0], maps[k][1], cv::INTER_LINEAR);
            orb->detectAndCompute(rectified[k], cv::noArray(), points[k], descriptors[k]);
        }
        std::vector<cv::DMatch> matches;
        if (!descriptors[0].empty() && !descriptors[1].empty()) matcher.match(descriptors[0], descriptors[1], matches);
        int kept = 0;
        for (const cv::DMatch& m : matches)
            kept += std::fabs(points[1][m.trainIdx].pt.y - points[0][m.queryIdx].pt.y) <= band;
        return kept;
    }

private:
    int band;
    cv::Ptr<cv::ORB> orb;
    cv::BFMatcher matcher;
    cv::Mat maps[2][2], grey[2], rectified[2], descriptors[2];
    std::vector<cv::KeyPoint> points[2];
};
#endif

}  // namespace

int main(int argc, char** argv)
{
    std::string onlySize;
    if (argc == 3 && std::string(argv[1]) == "--size")
        onlySize = argv[2];
    else if (argc != 1)
    {
        std::printf("usage: bench_check [--size WxH]\n");
        return 2;
    }
#ifdef VELMORA_BENCH_OPENCV
    cv::setNumThreads(1);
#endif
    const CSampleRig sample;
    CPixelImage rendered[2] = {{CSampleRig::kWidth, CSampleRig::kHeight, Rgb24},
                               {CSampleRig::kWidth, CSampleRig::kHeight, Rgb24}};
    sample.Render(0, true, &rendered[0]);
    sample.Render(1, true, &rendered[1]);

    std::printf("the check of one pair (Rgb24 in), one thread, median of %d batches\n", kBatches);
    std::printf("%-10s %12s %9s %9s", "size", "ms per pair", "pairs/s", "matches");
#ifdef VELMORA_BENCH_OPENCV
    std::printf(" | %-28s %12s %9s %9s", "OpenCV (remap, ORB, BF)", "ms per pair", "pairs/s", "matches");
#endif
    std::printf("\n");
    for (const FrameSize size : {FrameSize{640, 480}, FrameSize{1280, 720}})
    {
        const std::string name = SizeName(size);
        if (!onlySize.empty() && onlySize != name) continue;
        CPixelImage pair[2] = {{size.width, size.height, Rgb24}, {size.width, size.height, Rgb24}};
        for (int k = 0; k < 2; ++k) Enlarge(rendered[k], size, pair[k]);

        const CStereoRig rig = ScaledRig(sample, size);
        CRectificationCheck check;
        std::string error;
        if (!check.Prepare(rig, CRowMatcher::Options(), error))
        {
            std::printf("error: %s\n", error.c_str());
            return 1;
        }
        auto space = check.MakeWorkspace();
        std::vector<CRowMatcher::Match> matches;
        std::vector<std::function<void()>> calls = {[&] {
            matches.clear();
            check.MatchPair(pair[0], pair[1], *space, matches);
        }};
#ifdef VELMORA_BENCH_OPENCV
        COpenCvCheck peer(rig, CRowMatcher::Options().band);
        const cv::Mat left(size.height, size.width, CV_8UC3, pair[0].pixels);
        const cv::Mat right(size.height, size.width, CV_8UC3, pair[1].pixels);
        int peerMatches = 0;
        calls.push_back([&] { peerMatches = peer.MatchPair(left, right); });
#endif
        const int perBatch = size.width > 640 ? 4 : 8;
        const std::vector<double> ms = Race(calls, perBatch, kBatches);
        std::printf("%-10s %12.2f %9.1f %9zu", name.c_str(), ms[0], 1000 / ms[0], matches.size());
#ifdef VELMORA_BENCH_OPENCV
        std::printf(" | %-28s %12.2f %9.1f %9d", "", ms[1], 1000 / ms[1], peerMatches);
#endif
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
