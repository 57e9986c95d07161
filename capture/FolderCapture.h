#pragma once

#include <cstddef>
#include <string>

#include "capture/PairList.h"
#include "capture/VideoCaptureInterface.h"
#include "image/PixelImage.h"

// A stereo rig's frames as two folders of images (of any format of
// ImageFiles), paired by sorted name: each capture reads the next pair. The first
// pair sets the frame size and QueryImageType (GrayScale for a grey file,
// otherwise Rgb24); the caller's images choose the layout received.
//
// Open fails with one line on stderr (a missing folder, one without
// images, folders of different counts, a first pair that cannot be read or
// whose images differ in size). A later pair that cannot be read or is of
// another size is skipped with one line on stderr, and the capture goes on.
// After the last pair CaptureImage returns false and ReachedEnd is true,
// or, with looping on, the first pair follows.
class CFolderCapture : public CVideoCaptureInterface
{
public:
    // No folder is read before Open.
    CFolderCapture(const char* leftFolder, const char* rightFolder);

    CFolderCapture(const CFolderCapture&) = delete;
    CFolderCapture& operator=(const CFolderCapture&) = delete;

    bool Open() override;
    void Close() override;
    bool CaptureImage(CPixelImage** images) override;
    // While open the size and layout of the first pair, otherwise -1.
    int32_t QueryWidth() override;
    int32_t QueryHeight() override;
    int32_t QueryImageType() override;
    // Always 2.
    int32_t QueryCameraCount() override;
    bool ReachedEnd() override;
    // While open the number of pairs, otherwise 0.
    int64_t QueryFrameCount() const override;

    // Start over after the last pair (off by default).
    void SetLooping(bool loop);

private:
    // Reads a pair into frames; false with the problem otherwise.
    bool ReadPair(const CPairList::Pair& pair, std::string& problem);

    std::string folders[2];
    CPairList list;
    CPixelImage frames[2];
    size_t next;
    int width;
    int height;
    int type;
    bool opened;
    bool ended;
    bool looping;
};
