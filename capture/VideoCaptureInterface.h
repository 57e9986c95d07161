#pragma once

#include <cstdint>
#include <string>

class CPixelImage;

// A source of frames from one camera or a rig of several. Once open, each
// capture fills caller-provided images, one per camera, left camera first.
class CVideoCaptureInterface
{
public:
    virtual ~CVideoCaptureInterface() {}

    virtual bool Open() = 0;
    virtual void Close() = 0;
    // images holds QueryCameraCount() pointers; the caller sets their size
    // and type, which also chooses the layout received.
    virtual bool CaptureImage(CPixelImage** images) = 0;
    virtual int32_t QueryWidth() = 0;
    virtual int32_t QueryHeight() = 0;
    virtual int32_t QueryImageType() = 0;
    virtual int32_t QueryCameraCount() = 0;
    // True when the last CaptureImage returned false because a finite source
    // (a recording) came to its end, which ends a run normally; false for a
    // capture that failed, and for sources that never end.
    virtual bool ReachedEnd() { return false; }
    // After such an end, what the source could not pair: one recording
    // ending before the other ("a.mkv ended at frame 5; 3 frames of b.mkv
    // left unpaired"); empty when it ended whole.
    virtual std::string QueryEndProblem() const { return ""; }
    // The number of frames a finite source announces; 0 when it does not
    // say, and for sources that never end.
    virtual int64_t QueryFrameCount() const { return 0; }
};
