#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "capture/V4l2Capture.h"

// Pretend V4L2 cameras behind CV4l2Capture's device calls: each serves a
// script of frames on one virtual clock shared by all of them, and records
// what it was asked. Waiting for a frame moves the clock to the frame's
// time, or on by the timeout when none comes; a frame can be taken once the
// clock has reached it. Frame pixels: R = the frame's value, G = column
// & 255, B = row & 255; row padding, if any, is 0xEE.
class CFakeV4l2Devices : public CV4l2Capture::CDeviceCalls
{
public:
    struct Frame
    {
        int64_t time;  // microseconds
        uint8_t value;
        bool damaged = false;
    };
    struct Device
    {
        // The driver's answers: granted size (0: as asked), row length (0:
        // packed), the pixel format it settles on, its frame period.
        uint32_t grantWidth = 0;
        uint32_t grantHeight = 0;
        uint32_t bytesPerLine = 0;
        uint32_t pixelFormat = V4L2_PIX_FMT_RGB24;
        v4l2_fract period = {1, 30};
        bool capture = true;
        std::vector<Frame> frames;
        // From this time on every call fails with ENODEV (-1: never).
        int64_t goneAt = -1;

        // Recorded.
        v4l2_pix_format asked = {};
        v4l2_fract askedPeriod = {};
        bool streaming = false;

        // Driver state.
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<std::vector<uint8_t>> buffers;
        std::deque<uint32_t> queued;
        size_t next = 0;
    };

    int Open(const char* path, int flags) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    int Unmap(void* address, size_t length) override;
    void* Map(size_t length, int protection, int flags, int fd, int64_t offset) override;
    int Wait(int fd, int timeoutMs) override;

    std::map<std::string, Device> devices;
    int64_t now = 0;
    int openFds = 0;
    int mappedBuffers = 0;

private:
    Device* Find(int fd);
    bool Gone(const Device& device) const;
    void Fill(Device& device, std::vector<uint8_t>& buffer, const Frame& frame);

    std::vector<Device*> byFd;
};
