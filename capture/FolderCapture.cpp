/*
 * Walks a sorted list of image pairs, reading one pair from disk per capture and converting it
 * into the caller's images. Open collects the list and reads the first pair to fix the frame size
 * that later pairs must have. CaptureImage moves next through the list, skips pairs that fail and,
 * at the end, either sets ended or starts over. The two frames are reused as read buffers for each
 * pair. Problems travel as text: an empty problem string means success.
 */
#include "capture/FolderCapture.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "capture/FrameChecks.h"
#include "image/ErrorSink.h"
#include "image/ImageProcessor.h"
#include "io/ImageFiles.h"

namespace {

std::string SizeText(const CPixelImage& image)
{
    return std::to_string(image.width) + "x" + std::to_string(image.height);
}

}  // namespace

CFolderCapture::CFolderCapture(const char* leftFolder, const char* rightFolder)
    : folders{leftFolder != nullptr ? leftFolder : "", rightFolder != nullptr ? rightFolder : ""},
      next(0),
      width(-1),
      height(-1),
      type(-1),
      opened(false),
      ended(false),
      looping(false)
{
}

bool CFolderCapture::ReadPair(const CPairList::Pair& pair, std::string& problem)
{
    // The right file is read only after the left succeeded, so problem describes the first
    // failure.
    if (!ImageFiles::Read(pair.left, frames[0], problem) || !ImageFiles::Read(pair.right, frames[1], problem))
        return false;
    if (frames[1].width != frames[0].width || frames[1].height != frames[0].height)
    {
        problem = pair.right + ": " + SizeText(frames[1]) + " pixels, " + pair.left + " has " + SizeText(frames[0]);
        return false;
    }
    return true;
}

bool CFolderCapture::Open()
{
    // Resets the queries to -1 and ended to false, so a failed reopen does not keep the state of
    // an earlier one.
    Close();
    std::string problem;
    std::error_code code;
    if (!std::filesystem::is_directory(folders[0], code) || !std::filesystem::is_directory(folders[1], code))
        problem = folders[0] + " and " + folders[1] + " must both be folders";
    else if (list.Collect(folders[0], folders[1], problem) && ReadPair(list.pairs[0], problem) &&
             !FrameChecks::SupportedSize(frames[0].width, frames[0].height))
        problem = list.pairs[0].left + ": unsupported frame size " + SizeText(frames[0]);
    // This test sees only the text, so Collect and ReadPair must fill problem whenever they return
    // false.
    if (!problem.empty())
    {
        CErrorSink::Report(stderr, "error: %s for CFolderCapture::Open\n", problem.c_str());
        list.pairs.clear();
        return false;
    }
    width = frames[0].width;
    height = frames[0].height;
    type = frames[0].type;
    // The first pair was read above only for its size and type; the first capture reads it again.
    next = 0;
    opened = true;
    return true;
}

void CFolderCapture::Close()
{
    opened = false;
    ended = false;
    width = height = type = -1;
    for (CPixelImage& frame : frames) frame.ReleasePixels();
}

bool CFolderCapture::CaptureImage(CPixelImage** images)
{
    // Cleared on each call, so ReachedEnd speaks only of the latest capture.
    ended = false;
    if (!opened) return false;
    if (!FrameChecks::PairFits(images, width, height, "CFolderCapture")) return false;
    // At most one round of the list per call: with looping on and three pairs that all fail, three
    // are tried and the error below ends the call instead of circling forever.
    for (size_t tried = 0; tried < list.pairs.size(); ++tried)
    {
        if (next == list.pairs.size())
        {
            if (!looping)
            {
                ended = true;
                return false;
            }
            next = 0;
        }
        // next advances before the read, so a pair that fails is not tried again by the following
        // call.
        const CPairList::Pair& pair = list.pairs[next++];
        std::string problem;
        // ReadPair has already made both frames equal in size, so comparing the left one is
        // enough.
        if (ReadPair(pair, problem) && (frames[0].width != width || frames[0].height != height))
            problem = pair.left + ": " + SizeText(frames[0]) + " pixels, the first pair has " +
                      std::to_string(width) + "x" + std::to_string(height);
        if (problem.empty())
        {
            // Skipped pairs never get this far, so their pixels do not reach the caller's images.
            for (int k = 0; k < 2; ++k) ImageProcessor::ConvertImage(&frames[k], images[k]);
            return true;
        }
        CErrorSink::Report(stderr, "warning: skipping %s\n", problem.c_str());
    }
    CErrorSink::Report(stderr, "error: no pair of %s and %s can be read for CFolderCapture::CaptureImage\n",
                       folders[0].c_str(), folders[1].c_str());
    return false;
}

int32_t CFolderCapture::QueryWidth()
{
    return width;
}

int32_t CFolderCapture::QueryHeight()
{
    return height;
}

int32_t CFolderCapture::QueryImageType()
{
    return type;
}

int32_t CFolderCapture::QueryCameraCount()
{
    return 2;
}

bool CFolderCapture::ReachedEnd()
{
    return ended;
}

int64_t CFolderCapture::QueryFrameCount() const
{
    return opened ? static_cast<int64_t>(list.pairs.size()) : 0;
}

void CFolderCapture::SetLooping(bool loop)
{
    looping = loop;
}
