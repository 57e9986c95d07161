#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/VideoCaptureInterface.h"

// A stereo rig played back from video: two files (left camera, right
// camera) or one file holding both side by side (left half = left camera,
// right half = right camera). Any container and codec the installed FFmpeg
// libraries decode.
//
// Pairing. Frames are paired by presentation time, the files' own
// timestamps (not counted from each file's first frame, so a file that lacks
// its first frame still lines up). A capture takes the next frame of each
// file; while their times differ by more than half a frame period (the
// longer nominal period of the two files), the earlier of the two has no
// partner: it is dropped and the next frame of its file taken instead. A
// frame missing from one file thus costs one pair and never shifts the
// pairs after it. The frames of a side-by-side file are pairs by
// themselves.
//
// Each capture converts the pair into the caller's images, whose type
// chooses the layout: GrayScale, Rgb24 or Rgb24Planar, QueryWidth x
// QueryHeight each. QueryImageType reports GrayScale for a grey video and
// Rgb24 otherwise.
//
// At the end of either file CaptureImage returns false, or, with looping
// on, both files start over. When one file ends while the other still has
// frames, QueryEndProblem names the file, the frame it ended at and how many
// frames of the other are left unpaired (the rest of that file is read, not
// decoded, to count them). Open fails with one line on stderr naming the
// file (missing or unreadable file, no video stream, no decodable frame,
// unsupported size, two files of different sizes, a side-by-side frame of
// odd width). Damaged frames later in a file are skipped with one line on
// stderr for each run of them, and the capture goes on. These lines replace
// the FFmpeg libraries' own log, which Open silences for the whole process.
// Every frame size is checked before anything is allocated for it.
class CVideoFileCapture : public CVideoCaptureInterface
{
public:
    // With secondPath null, firstPath is one side-by-side file. No file is
    // touched before Open.
    explicit CVideoFileCapture(const char* firstPath, const char* secondPath = nullptr);
    ~CVideoFileCapture() override;

    CVideoFileCapture(const CVideoFileCapture&) = delete;
    CVideoFileCapture& operator=(const CVideoFileCapture&) = delete;

    // Opens the files anew and decodes the first frame of each.
    bool Open() override;
    // Closes the files; the capture is no longer open.
    void Close() override;
    bool CaptureImage(CPixelImage** images) override;
    // While open the size of one camera's frame and its layout, otherwise -1.
    int32_t QueryWidth() override;
    int32_t QueryHeight() override;
    int32_t QueryImageType() override;
    // Always 2.
    int32_t QueryCameraCount() override;
    // True after CaptureImage met the end of a file with looping off.
    bool ReachedEnd() override;
    std::string QueryEndProblem() const override;

    // Start over at the end instead of ending (off by default).
    void SetLooping(bool loop);
    // Hand out pairs no faster than the recording ran, as a live rig would
    // (off by default: as fast as they decode).
    void SetPaced(bool paced);
    // Presentation time of the last pair's left frame and the left frame's
    // time minus the right frame's, in microseconds.
    int64_t QueryPairTime() const;
    int64_t QueryPairTimeDifference() const;
    // While open the number of frames the files announce (the smaller
    // count of the two; from the header, or duration times rate), 0 when
    // they do not say. Damaged or unpaired frames make the pairs fewer.
    int64_t QueryFrameCount() const override;

private:
    class CStream;

    bool NextPair();
    void DescribeEnd();
    bool Rewind();
    void Pace();

    std::string paths[2];
    std::unique_ptr<CStream> streams[2];
    bool sideBySide;
    bool opened;
    bool ended;
    std::string endProblem;
    bool looping;
    bool paced;
    int64_t pairTime;
    int64_t pairTimeDifference;
    // Pacing: the wall-clock instant that corresponds to presentation time 0.
    bool paceStarted;
    std::chrono::steady_clock::time_point paceOrigin;
};
