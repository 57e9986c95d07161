/*
 * Turns a Source description into an unopened capture by looking its kind up in one table.
 * FromPaths guesses the kind of two bare paths, and Make checks the path count against the table
 * row before calling that row's maker. The makers index the paths without checks of their own, so
 * they rely on Make having done this. A new kind needs an enumerator and a row at the same
 * position.
 */
#include "capture/CaptureFactory.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "capture/BitmapCapture.h"
#include "capture/FolderCapture.h"
#include "capture/V4l2Capture.h"
#include "capture/VideoFileCapture.h"
#include "image/ErrorSink.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"

namespace fs = std::filesystem;

namespace {

using Capture = std::unique_ptr<CVideoCaptureInterface>;

// Any supported image format, and one line naming the file when it fails.
bool ReadAnyImage(const char* path, CPixelImage* image)
{
    std::string error;
    if (ImageFiles::Read(path, *image, error)) return true;
    CErrorSink::Report(stderr, "error: %s for CBitmapCapture::Open\n", error.c_str());
    return false;
}

Capture MakeImagePair(const CaptureFactory::Source& s)
{
    auto capture = std::make_unique<CBitmapCapture>(s.paths[0].c_str(), s.paths[1].c_str());
    // The reader has to be in place before the caller's Open, which is when the files are read.
    // The source's loop flag has no use here, since the same two images are served on every
    // capture.
    capture->readImage = ReadAnyImage;
    return capture;
}

Capture MakeFolderPair(const CaptureFactory::Source& s)
{
    auto capture = std::make_unique<CFolderCapture>(s.paths[0].c_str(), s.paths[1].c_str());
    capture->SetLooping(s.loop);
    return capture;
}

// Serves both video kinds: with a single path the second argument is null, which is how the
// side-by-side case reaches the capture.
Capture MakeVideo(const CaptureFactory::Source& s)
{
    auto capture = std::make_unique<CVideoFileCapture>(s.paths[0].c_str(),
                                                       s.paths.size() > 1 ? s.paths[1].c_str() : nullptr);
    capture->SetLooping(s.loop);
    capture->SetPaced(s.paced);
    return capture;
}

Capture MakeCameraPair(const CaptureFactory::Source& s)
{
    return std::make_unique<CV4l2Capture>(s.paths[0].c_str(), s.paths[1].c_str(), s.width, s.height,
                                          s.framesPerSecond);
}

struct Row
{
    CaptureFactory::KindInfo info;
    Capture (*make)(const CaptureFactory::Source&);
};

// The one table of sources, in the order of the enum.
const Row kRows[] = {
    {{CaptureFactory::Kind::ImagePair, nullptr, 2, false}, MakeImagePair},
    {{CaptureFactory::Kind::FolderPair, nullptr, 2, true}, MakeFolderPair},
    {{CaptureFactory::Kind::VideoPair, "video", 2, true}, MakeVideo},
    {{CaptureFactory::Kind::SideBySideVideo, "video-sbs", 1, true}, MakeVideo},
    {{CaptureFactory::Kind::CameraPair, "camera", 2, false}, MakeCameraPair},
};

// The enum value is the array index with no range check, so kind must be an enumerator that has a
// row.
const Row& RowOf(CaptureFactory::Kind kind)
{
    return kRows[static_cast<int>(kind)];
}

}  // namespace

const std::vector<CaptureFactory::KindInfo>& CaptureFactory::Kinds()
{
    // Built on the first call and kept for the rest of the program, so callers may hold on to the
    // reference.
    static const std::vector<KindInfo> kinds = [] {
        std::vector<KindInfo> all;
        for (const Row& row : kRows) all.push_back(row.info);
        return all;
    }();
    return kinds;
}

const CaptureFactory::KindInfo& CaptureFactory::Info(Kind kind)
{
    return RowOf(kind).info;
}

CaptureFactory::Source CaptureFactory::FromPaths(const std::string& left, const std::string& right)
{
    Source source;
    source.paths = {left, right};
    std::error_code code;
    // With the error code overloads a missing path counts as neither folder nor file instead of
    // throwing. Such paths, or a folder beside a file, keep the default ImagePair, and the trouble
    // shows at Open.
    if (fs::is_directory(left, code) && fs::is_directory(right, code))
        source.kind = Kind::FolderPair;
    else if (fs::is_regular_file(left, code) && fs::is_regular_file(right, code) &&
             (ImageFiles::FormatOfPath(left) == nullptr || ImageFiles::FormatOfPath(right) == nullptr))
        source.kind = Kind::VideoPair;
    return source;
}

std::unique_ptr<CVideoCaptureInterface> CaptureFactory::Make(const Source& source)
{
    const Row& row = RowOf(source.kind);
    // For example, a VideoPair with one path gives null here, before its maker runs.
    if (source.paths.size() != static_cast<size_t>(row.info.pathCount)) return nullptr;
    return row.make(source);
}

const std::string& CaptureFactory::PathOf(const Source& source, int camera)
{
    // Clamped to the last path: camera 1 of a side-by-side video has index min(1, 0) = 0, the one
    // shared file. paths must not be empty, as size() - 1 would wrap around.
    return source.paths[std::min<size_t>(static_cast<size_t>(camera), source.paths.size() - 1)];
}
