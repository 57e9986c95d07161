#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/VideoCaptureInterface.h"

class CPixelImage;

// A stereo rig of two V4L2 cameras (left, right), read through libv4l2 so
// that MJPEG and YUYV cameras alike deliver RGB. Open asks both for the same
// frame size and rate; QueryWidth and QueryHeight report the size the
// drivers granted (both must grant the same). Frames arrive in
// memory-mapped buffers.
//
// Each capture takes the newest frame each camera has ready (waiting for
// one if there is none); when the two are more than half a frame period
// apart, the older camera's next frame is taken instead, so the pair is as
// close in time as the cameras allow. QueryPairTimeDifference tells how
// close. The caller's images choose the layout: GrayScale, Rgb24 or
// Rgb24Planar.
//
// Failures print one line on stderr naming the device: Open false for a
// device that is missing, is no streaming capture device or refuses the
// format; CaptureImage false for a camera that sends no frame within the
// timeout or has gone. Frames the driver marks damaged are skipped, one
// line on stderr for each run of them.
class CV4l2Capture : public CVideoCaptureInterface
{
public:
    // The system calls that reach a device, in libv4l2's form. The default
    // passes them on to libv4l2 and poll; tests put a fake device behind them.
    class CDeviceCalls
    {
    public:
        virtual ~CDeviceCalls() {}
        // The first four return -1 with errno set on failure, like the
        // calls they stand for; Map returns MAP_FAILED.
        virtual int Open(const char* path, int flags) = 0;
        virtual int Close(int fd) = 0;
        virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
        virtual int Unmap(void* address, size_t length) = 0;
        virtual void* Map(size_t length, int protection, int flags, int fd, int64_t offset) = 0;
        // Waits until fd has a frame or an error to report: 1, or 0 after
        // timeoutMs without either, or -1 with errno set.
        virtual int Wait(int fd, int timeoutMs) = 0;
    };

    // calls: null for the real devices; otherwise not owned, outlives the capture.
    CV4l2Capture(const char* leftDevice, const char* rightDevice, int width, int height,
                 int framesPerSecond, CDeviceCalls* calls = nullptr);
    ~CV4l2Capture() override;

    CV4l2Capture(const CV4l2Capture&) = delete;
    CV4l2Capture& operator=(const CV4l2Capture&) = delete;

    bool Open() override;
    // Stops both cameras and releases them.
    void Close() override;
    bool CaptureImage(CPixelImage** images) override;
    // While open the granted frame size and Rgb24, otherwise -1.
    int32_t QueryWidth() override;
    int32_t QueryHeight() override;
    int32_t QueryImageType() override;
    // Always 2.
    int32_t QueryCameraCount() override;

    // Longest wait for a frame, in milliseconds (2000 unless set).
    void SetFrameTimeout(int milliseconds);
    // Driver timestamp of the last pair's left frame minus its right
    // frame's, in microseconds.
    int64_t QueryPairTimeDifference() const;

private:
    struct Buffer
    {
        void* start;
        size_t length;
    };
    struct Camera
    {
        std::string path;
        int fd = -1;
        std::vector<Buffer> buffers;
        bool streaming = false;
        int width = 0;
        int height = 0;
        size_t bytesPerLine = 0;
        size_t frameBytes = 0;
        int64_t period = 0;
        // The frame taken from the driver and not yet given back, or -1.
        int held = -1;
        int64_t time = 0;
        // In a run of damaged frames, already reported.
        bool skipping = false;
    };
    class CLibV4l2Calls;
    class CPairedCamera;

    bool OpenCamera(Camera& camera);
    void CloseCamera(Camera& camera);
    bool TakeNewest(Camera& camera, bool waitForNewer);
    bool GiveBack(Camera& camera);
    void Deliver(const Camera& camera, CPixelImage* image);

    CDeviceCalls* calls;
    CDeviceCalls* ownCalls;
    Camera cameras[2];
    int askedWidth;
    int askedHeight;
    int askedRate;
    int timeoutMs;
    bool opened;
    int64_t pairTimeDifference;
    // Rows of a driver that pads them, packed for conversion.
    CPixelImage* packed;
};
