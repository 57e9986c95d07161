/*
 * Captures stereo pairs from two V4L2 devices through mapped driver buffers. Open negotiates
 * format, rate and buffers for each camera and starts both streams once their sizes agree;
 * CaptureImage then drains each camera to its newest frame, lets CFramePairing advance the lagging
 * one, converts the two frames and requeues their buffers. A camera holds at most one buffer at a
 * time, and its index in held is what TakeNewest, Deliver and GiveBack share. Device access goes
 * through calls, and a failed Open ends in Close, which copes with a half-opened camera.
 */
#include "capture/V4l2Capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include "capture/FrameChecks.h"
#include "capture/FramePairing.h"
#include "image/ErrorSink.h"
#include "image/ImageProcessor.h"
#include "image/PixelImage.h"

namespace {

const int kBufferCount = 4;

int64_t Microseconds(const timeval& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
}

}  // namespace

// Device access has to go through the v4l2_ functions, because libv4l2 does its conversion to RGB
// inside them; a plain ioctl or mmap on the same descriptor would meet the camera's native format.
class CV4l2Capture::CLibV4l2Calls : public CV4l2Capture::CDeviceCalls
{
public:
    int Open(const char* path, int flags) override { return v4l2_open(path, flags); }
    int Close(int fd) override { return v4l2_close(fd); }
    int Ioctl(int fd, unsigned long request, void* argument) override
    {
        return v4l2_ioctl(fd, request, argument);
    }
    int Unmap(void* address, size_t length) override { return v4l2_munmap(address, length); }
    void* Map(size_t length, int protection, int flags, int fd, int64_t offset) override
    {
        return v4l2_mmap(nullptr, length, protection, flags, fd, offset);
    }
    int Wait(int fd, int timeoutMs) override
    {
        // An error or hang-up on the descriptor also makes poll return above 0, so it counts as
        // ready here and the following VIDIOC_DQBUF reports it.
        pollfd ready = {fd, POLLIN, 0};
        const int result = poll(&ready, 1, timeoutMs);
        return result > 0 ? 1 : result;
    }
};

CV4l2Capture::CV4l2Capture(const char* leftDevice, const char* rightDevice, int width, int height,
                           int framesPerSecond, CDeviceCalls* deviceCalls)
    : calls(deviceCalls),
      ownCalls(nullptr),
      askedWidth(width),
      askedHeight(height),
      askedRate(framesPerSecond),
      timeoutMs(2000),
      opened(false),
      pairTimeDifference(0),
      packed(nullptr)
{
    if (calls == nullptr) calls = ownCalls = new CLibV4l2Calls();
    cameras[0].path = leftDevice != nullptr ? leftDevice : "";
    cameras[1].path = rightDevice != nullptr ? rightDevice : "";
}

CV4l2Capture::~CV4l2Capture()
{
    Close();
    delete ownCalls;
}

namespace {

// An ioctl that a signal interrupted is simply made again.
int Control(CV4l2Capture::CDeviceCalls* calls, int fd, unsigned long request, void* argument)
{
    int result;
    do
        result = calls->Ioctl(fd, request, argument);
    while (result == -1 && errno == EINTR);
    return result;
}

bool OpenFailure(const std::string& reason)
{
    CErrorSink::Report(stderr, "error: %s for CV4l2Capture::Open\n", reason.c_str());
    return false;
}

std::string ErrorText()
{
    return std::strerror(errno);
}

}  // namespace

// Takes one camera from its path to queued buffers without starting the stream. On failure,
// whatever it had acquired stays recorded in camera, and Open's call to Close releases it.
bool CV4l2Capture::OpenCamera(Camera& camera)
{
    const std::string& path = camera.path;
    // Non-blocking, so that VIDIOC_DQBUF answers EAGAIN on an empty queue, which is how TakeNewest
    // knows it has drained the camera.
    camera.fd = calls->Open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (camera.fd < 0) return OpenFailure("could not open " + path + " (" + ErrorText() + ")");

    v4l2_capability capability = {};
    if (Control(calls, camera.fd, VIDIOC_QUERYCAP, &capability) < 0)
        return OpenFailure(path + " is not a video device");
    // device_caps describes this very node, while capabilities covers the whole physical device,
    // so the narrower set is used where the driver fills it in.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                              ? capability.device_caps
                              : capability.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0)
        return OpenFailure(path + " is not a streaming video capture device");

    v4l2_format format = {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(askedWidth);
    format.fmt.pix.height = static_cast<uint32_t>(askedHeight);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (Control(calls, camera.fd, VIDIOC_S_FMT, &format) < 0)
        return OpenFailure(path + " refused the frame format (" + ErrorText() + ")");
    // VIDIOC_S_FMT may succeed with a format or size other than the asked one, written back into
    // format, so the result is what counts from here on.
    if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24)
        return OpenFailure(path + " cannot deliver RGB frames");
    const v4l2_pix_format& granted = format.fmt.pix;
    if (!FrameChecks::SupportedSize(granted.width, granted.height))
        return OpenFailure(path + " granted an unsupported frame size " + std::to_string(granted.width) +
                           "x" + std::to_string(granted.height));
    camera.width = static_cast<int>(granted.width);
    camera.height = static_cast<int>(granted.height);
    const size_t rowBytes = static_cast<size_t>(camera.width) * 3;
    camera.bytesPerLine = std::max<size_t>(granted.bytesperline, rowBytes);
    // The last row needs no padding: 640x480 at 2048 bytes a line takes 479 * 2048 + 1920 = 982912
    // bytes.
    camera.frameBytes = camera.bytesPerLine * (camera.height - 1) + rowBytes;

    // Drivers without rate control keep their own rate; the asked one stands in for it.
    v4l2_streamparm rate = {};
    rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rate.parm.capture.timeperframe = {1, static_cast<uint32_t>(std::max(askedRate, 1))};
    // Refers into rate, so after the call it reads the interval the driver granted; 1/30 becomes
    // 33333 microseconds.
    const v4l2_fract& perFrame = rate.parm.capture.timeperframe;
    if (Control(calls, camera.fd, VIDIOC_S_PARM, &rate) == 0 && perFrame.numerator > 0 &&
        perFrame.denominator > 0)
        camera.period = static_cast<int64_t>(perFrame.numerator) * 1000000 / perFrame.denominator;
    else
        camera.period = 1000000 / std::max(askedRate, 1);

    v4l2_requestbuffers request = {};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver writes back how many buffers it allotted; with fewer than two, none would be left
    // to fill while one is held.
    if (Control(calls, camera.fd, VIDIOC_REQBUFS, &request) < 0 || request.count < 2)
        return OpenFailure(path + " cannot share frame buffers");
    for (uint32_t i = 0; i < std::min<uint32_t>(request.count, 32); ++i)
    {
        v4l2_buffer buffer = {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (Control(calls, camera.fd, VIDIOC_QUERYBUF, &buffer) < 0)
            return OpenFailure(path + " cannot share frame buffers");
        // Deliver reads up to frameBytes from the mapping, so a shorter buffer would be read past
        // its end.
        if (buffer.length < camera.frameBytes)
            return OpenFailure(path + " offers frame buffers smaller than a frame");
        void* start = calls->Map(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, camera.fd,
                                 buffer.m.offset);
        if (start == MAP_FAILED)
            return OpenFailure("could not map the frame buffers of " + path + " (" + ErrorText() + ")");
        // Recorded before it is queued, so CloseCamera unmaps it even if the queueing fails.
        camera.buffers.push_back({start, buffer.length});
        if (Control(calls, camera.fd, VIDIOC_QBUF, &buffer) < 0)
            return OpenFailure(path + " cannot share frame buffers");
    }
    return true;
}

// Works on a camera at any stage of opening, and on one already closed: it undoes only what
// streaming, buffers and fd record, then resets all but the path.
void CV4l2Capture::CloseCamera(Camera& camera)
{
    if (camera.streaming)
    {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Control(calls, camera.fd, VIDIOC_STREAMOFF, &type);
    }
    for (const Buffer& buffer : camera.buffers) calls->Unmap(buffer.start, buffer.length);
    if (camera.fd >= 0) calls->Close(camera.fd);
    Camera closed;
    closed.path = camera.path;
    camera = closed;
}

bool CV4l2Capture::Open()
{
    Close();
    for (Camera& camera : cameras)
    {
        if (!OpenCamera(camera))
        {
            Close();
            return false;
        }
    }
    const Camera& left = cameras[0];
    const Camera& right = cameras[1];
    if (left.width != right.width || left.height != right.height)
    {
        CErrorSink::Report(stderr, "error: %s granted %dx%d, %s granted %dx%d for CV4l2Capture::Open\n",
                           left.path.c_str(), left.width, left.height, right.path.c_str(), right.width,
                           right.height);
        Close();
        return false;
    }
    // Streaming starts only once both cameras are configured, so neither fills its queue while the
    // other is still negotiating.
    for (Camera& camera : cameras)
    {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Control(calls, camera.fd, VIDIOC_STREAMON, &type) < 0)
        {
            OpenFailure(camera.path + " could not start streaming (" + ErrorText() + ")");
            Close();
            return false;
        }
        camera.streaming = true;
    }
    if (left.bytesPerLine != static_cast<size_t>(left.width) * 3)
        packed = new CPixelImage(left.width, left.height, Rgb24);
    opened = true;
    return true;
}

void CV4l2Capture::Close()
{
    opened = false;
    CloseCamera(cameras[0]);
    CloseCamera(cameras[1]);
    delete packed;
    packed = nullptr;
}

namespace {

// Quotes errno, so it has to follow the failed call directly; where no call failed, the caller
// sets errno itself, as TakeNewest does with EIO.
bool Lost(const std::string& path)
{
    CErrorSink::Report(stderr, "error: lost %s (%s) for CV4l2Capture::CaptureImage\n", path.c_str(),
                       ErrorText().c_str());
    return false;
}

}  // namespace

// Queues the held buffer for refilling, and does nothing if none is held. held is cleared before
// the call, so a failed return is not tried again.
bool CV4l2Capture::GiveBack(Camera& camera)
{
    if (camera.held < 0) return true;
    v4l2_buffer buffer = {};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = static_cast<uint32_t>(camera.held);
    camera.held = -1;
    return Control(calls, camera.fd, VIDIOC_QBUF, &buffer) == 0 || Lost(camera.path);
}

// Leaves the newest good frame in held, with its time. When waitForNewer is false, a frame still
// held from before will do if nothing newer is ready; when true, only a frame dequeued during this
// call ends the wait.
bool CV4l2Capture::TakeNewest(Camera& camera, bool waitForNewer)
{
    // Wake-ups without a usable frame (damaged ones, spurious ones) count against the timeout too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool fresh = false;
    for (;;)
    {
        // Everything the driver has filled, the newest kept and the others given back.
        for (;;)
        {
            v4l2_buffer buffer = {};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (Control(calls, camera.fd, VIDIOC_DQBUF, &buffer) < 0)
            {
                if (errno == EAGAIN) break;
                return Lost(camera.path);
            }
            if (buffer.index >= camera.buffers.size())
            {
                errno = EIO;
                return Lost(camera.path);
            }
            // A bytesused of 0 is taken as not stated, so only a nonzero count below the frame
            // size marks a frame as short.
            const bool damaged = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0 ||
                                 (buffer.bytesused != 0 && buffer.bytesused < camera.frameBytes);
            if (damaged)
            {
                if (!camera.skipping)
                    CErrorSink::Report(stderr, "warning: skipping damaged frames of %s\n", camera.path.c_str());
                camera.skipping = true;
                // Goes straight back to the driver without touching held, so an earlier good frame
                // survives.
                if (Control(calls, camera.fd, VIDIOC_QBUF, &buffer) < 0) return Lost(camera.path);
                continue;
            }
            // The older frame goes back first, so the camera never holds more than one buffer.
            if (!GiveBack(camera)) return false;
            camera.held = static_cast<int>(buffer.index);
            camera.skipping = false;
            camera.time = Microseconds(buffer.timestamp);
            fresh = true;
        }
        if (fresh || (camera.held >= 0 && !waitForNewer)) return true;
        // Each round may wait the full timeout, and the deadline is checked after it: with 2000
        // ms, a useless wake-up at 1900 can stretch the whole to about 3900.
        const int ready = calls->Wait(camera.fd, timeoutMs);
        if (ready == 0 || std::chrono::steady_clock::now() > deadline)
        {
            CErrorSink::Report(stderr, "error: no frame from %s within %d ms for CV4l2Capture::CaptureImage\n",
                               camera.path.c_str(), timeoutMs);
            return false;
        }
        if (ready < 0 && errno != EINTR) return Lost(camera.path);
    }
}

// A camera to the pairing: its next frame is a newer one than it holds.
class CV4l2Capture::CPairedCamera : public CFramePairing::CCamera
{
public:
    CPairedCamera(CV4l2Capture& capture_, Camera& camera_) : capture(capture_), camera(camera_) {}
    int64_t FrameTime() const override { return camera.time; }
    int64_t FramePeriod() const override { return camera.period; }
    bool NextFrame() override { return capture.TakeNewest(camera, true); }

private:
    CV4l2Capture& capture;
    Camera& camera;
};

void CV4l2Capture::Deliver(const Camera& camera, CPixelImage* image)
{
    const uint8_t* frame = static_cast<const uint8_t*>(camera.buffers[camera.held].start);
    CPixelImage source(camera.width, camera.height, Rgb24, true);
    if (packed == nullptr)
        source.pixels = const_cast<uint8_t*>(frame);
    else
    {
        const size_t rowBytes = static_cast<size_t>(camera.width) * 3;
        // Drops the padding: with 640 pixels and 2048-byte lines, row 1 moves from offset 2048 to
        // 1920.
        for (int y = 0; y < camera.height; ++y)
            std::memcpy(packed->pixels + y * rowBytes, frame + y * camera.bytesPerLine, rowBytes);
        source.pixels = packed->pixels;
    }
    ImageProcessor::ConvertImage(&source, image);
    // The bytes belong to the mapped buffer or to packed, so source lets go of them before its
    // destructor runs.
    source.pixels = nullptr;
}

bool CV4l2Capture::CaptureImage(CPixelImage** images)
{
    if (!opened) return false;
    const int width = QueryWidth();
    const int height = QueryHeight();
    if (!FrameChecks::PairFits(images, width, height, "CV4l2Capture")) return false;
    Camera& left = cameras[0];
    Camera& right = cameras[1];
    if (!TakeNewest(left, false) || !TakeNewest(right, false)) return false;
    // The lagging camera's next frame closes the gap; a second try covers a frame it dropped.
    CPairedCamera pairedLeft(*this, left), pairedRight(*this, right);
    // At 30 frames per second both periods are 33333, so times up to 16666 microseconds apart
    // pair. False here means a camera was lost or timed out, not that the gap stayed wide.
    if (!CFramePairing::Match(pairedLeft, pairedRight, CFramePairing::Tolerance(pairedLeft, pairedRight), 2))
        return false;

    Deliver(left, images[0]);
    Deliver(right, images[1]);
    pairTimeDifference = left.time - right.time;
    // Comes after both conversions, since the driver may overwrite a buffer as soon as it is
    // queued.
    return GiveBack(left) && GiveBack(right);
}

int32_t CV4l2Capture::QueryWidth()
{
    return opened ? cameras[0].width : -1;
}

int32_t CV4l2Capture::QueryHeight()
{
    return opened ? cameras[0].height : -1;
}

int32_t CV4l2Capture::QueryImageType()
{
    return opened ? Rgb24 : -1;
}

int32_t CV4l2Capture::QueryCameraCount()
{
    return 2;
}

void CV4l2Capture::SetFrameTimeout(int milliseconds)
{
    timeoutMs = milliseconds;
}

int64_t CV4l2Capture::QueryPairTimeDifference() const
{
    // Keeps the last delivered pair's value through failed captures and Close.
    return pairTimeDifference;
}
