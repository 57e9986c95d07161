/*
 * Plays the kernel's part for a V4L2 capture, without hardware or real time. A descriptor leads
 * through byFd to a Device, whose fields hold both the scripted answers and the state built up by
 * the ioctls. The format must be set before buffers are requested, as their size comes from it;
 * buffers are then queried, mapped and queued, and the stream started. Wait moves the shared
 * clock, and VIDIOC_DQBUF hands out the next scripted frame once the clock has reached it.
 */
#include "tests/v4l2/FakeV4l2Devices.h"

#include <algorithm>
#include <cerrno>

#include <sys/mman.h>

namespace {

const int kFirstFd = 100;
// Buffer offsets handed out for mapping: index times this.
const int64_t kOffsetStep = 1 << 20;

int Failure(int error)
{
    errno = error;
    return -1;
}

}  // namespace

// Descriptor 100 is slot 0. Closing empties a slot and Open always appends, so a closed descriptor
// is never given out again and its later use fails with EBADF.
CFakeV4l2Devices::Device* CFakeV4l2Devices::Find(int fd)
{
    const int index = fd - kFirstFd;
    if (index < 0 || index >= static_cast<int>(byFd.size())) return nullptr;
    return byFd[index];
}

bool CFakeV4l2Devices::Gone(const Device& device) const
{
    return device.goneAt >= 0 && now >= device.goneAt;
}

int CFakeV4l2Devices::Open(const char* path, int)
{
    auto found = devices.find(path);
    if (found == devices.end()) return Failure(ENOENT);
    // The pointer stays valid while other devices are added, as std::map does not move its
    // entries. Erasing a device that is still open would leave it dangling.
    byFd.push_back(&found->second);
    ++openFds;
    return kFirstFd + static_cast<int>(byFd.size()) - 1;
}

int CFakeV4l2Devices::Close(int fd)
{
    Device* device = Find(fd);
    if (device == nullptr) return Failure(EBADF);
    byFd[fd - kFirstFd] = nullptr;
    --openFds;
    return 0;
}

void CFakeV4l2Devices::Fill(Device& device, std::vector<uint8_t>& buffer, const Frame& frame)
{
    // A row length set by a test must hold at least width * 3 bytes. With 40 pixels and 128 bytes,
    // 120 are picture and the last 8 stay 0xEE, so a reader that ignores the padding gets a wrong
    // picture.
    const size_t row = device.bytesPerLine != 0 ? device.bytesPerLine : device.width * 3;
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    for (uint32_t y = 0; y < device.height; ++y)
        for (uint32_t x = 0; x < device.width; ++x)
        {
            uint8_t* pixel = buffer.data() + y * row + x * 3;
            pixel[0] = frame.value;
            pixel[1] = static_cast<uint8_t>(x);
            pixel[2] = static_cast<uint8_t>(y);
        }
}

int CFakeV4l2Devices::Ioctl(int fd, unsigned long request, void* argument)
{
    Device* device = Find(fd);
    if (device == nullptr) return Failure(EBADF);
    // Ioctls fail once the device is gone, but Close and Unmap still work, so a capture can
    // release what it holds.
    if (Gone(*device)) return Failure(ENODEV);
    switch (request)
    {
    case VIDIOC_QUERYCAP:
    {
        auto* capability = static_cast<v4l2_capability*>(argument);
        const uint32_t kind = device->capture ? V4L2_CAP_VIDEO_CAPTURE : V4L2_CAP_VIDEO_OUTPUT;
        // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in as well.
        capability->capabilities = kind | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        capability->device_caps = kind | V4L2_CAP_STREAMING;
        return 0;
    }
    case VIDIOC_S_FMT:
    {
        v4l2_pix_format& format = static_cast<v4l2_format*>(argument)->fmt.pix;
        // Recorded before the granted values overwrite the caller's structure, so tests can see
        // what was asked.
        device->asked = format;
        device->width = device->grantWidth != 0 ? device->grantWidth : format.width;
        device->height = device->grantHeight != 0 ? device->grantHeight : format.height;
        format.width = device->width;
        format.height = device->height;
        format.pixelformat = device->pixelFormat;
        format.bytesperline = device->bytesPerLine != 0 ? device->bytesPerLine : device->width * 3;
        format.sizeimage = format.bytesperline * device->height;
        return 0;
    }
    case VIDIOC_S_PARM:
    {
        v4l2_fract& period = static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe;
        device->askedPeriod = period;
        period = device->period;
        return 0;
    }
    case VIDIOC_REQBUFS:
    {
        auto* request = static_cast<v4l2_requestbuffers*>(argument);
        // Grants at most 3 buffers, as a driver may give fewer than asked; the caller has to read
        // the count back.
        request->count = std::min<uint32_t>(request->count, 3);
        const size_t row = device->bytesPerLine != 0 ? device->bytesPerLine : device->width * 3;
        device->buffers.assign(request->count, std::vector<uint8_t>(row * device->height));
        return 0;
    }
    case VIDIOC_QUERYBUF:
    {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= device->buffers.size()) return Failure(EINVAL);
        buffer->length = static_cast<uint32_t>(device->buffers[buffer->index].size());
        // The offset is only a token that Map turns back into the index: buffer 2 gets 2097152.
        // Buffers may be larger than the step without overlapping.
        buffer->m.offset = static_cast<uint32_t>(buffer->index * kOffsetStep);
        return 0;
    }
    case VIDIOC_QBUF:
    {
        const uint32_t index = static_cast<v4l2_buffer*>(argument)->index;
        // A buffer can be queued only once until a frame has been taken in it.
        if (index >= device->buffers.size() ||
            std::find(device->queued.begin(), device->queued.end(), index) != device->queued.end())
            return Failure(EINVAL);
        device->queued.push_back(index);
        return 0;
    }
    case VIDIOC_DQBUF:
    {
        if (!device->streaming) return Failure(EINVAL);
        // Nothing to take: the script is at its end, the next frame lies in the future, or no
        // buffer is free. In the last case the frame is not lost but waits for a buffer.
        if (device->next >= device->frames.size() || device->frames[device->next].time > now ||
            device->queued.empty())
            return Failure(EAGAIN);
        const Frame& frame = device->frames[device->next++];
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        // Buffers are filled in the order they were queued, and this one stays with the caller
        // until it queues it again.
        buffer->index = device->queued.front();
        device->queued.pop_front();
        Fill(*device, device->buffers[buffer->index], frame);
        buffer->bytesused = static_cast<uint32_t>(device->buffers[buffer->index].size());
        buffer->flags = frame.damaged ? V4L2_BUF_FLAG_ERROR : 0;
        buffer->timestamp.tv_sec = frame.time / 1000000;
        buffer->timestamp.tv_usec = frame.time % 1000000;
        return 0;
    }
    case VIDIOC_STREAMON:
        device->streaming = true;
        return 0;
    case VIDIOC_STREAMOFF:
        device->streaming = false;
        return 0;
    }
    return Failure(ENOTTY);
}

void* CFakeV4l2Devices::Map(size_t length, int, int, int fd, int64_t offset)
{
    Device* device = Find(fd);
    const size_t index = static_cast<size_t>(offset / kOffsetStep);
    if (device == nullptr || offset % kOffsetStep != 0 || index >= device->buffers.size() ||
        length != device->buffers[index].size())
    {
        errno = EINVAL;
        return MAP_FAILED;
    }
    ++mappedBuffers;
    // This is the device's own memory, so what Fill writes later shows through the mapping. Unmap
    // therefore only counts and frees nothing.
    return device->buffers[index].data();
}

int CFakeV4l2Devices::Unmap(void*, size_t)
{
    --mappedBuffers;
    return 0;
}

int CFakeV4l2Devices::Wait(int fd, int timeoutMs)
{
    Device* device = Find(fd);
    if (device == nullptr) return Failure(EBADF);
    const int64_t until = now + static_cast<int64_t>(timeoutMs) * 1000;
    int64_t event = -1;
    if (device->next < device->frames.size()) event = device->frames[device->next].time;
    // Losing the device wakes the waiter as a frame does; the ioctl that follows then reports
    // ENODEV.
    if (device->goneAt >= 0 && (event < 0 || device->goneAt < event)) event = device->goneAt;
    if (event < 0 || event > until)
    {
        // A timeout uses up its full time: at 33333 with 500 ms the clock goes to 533333.
        now = until;
        return 0;
    }
    // A frame that is already due returns at once, and the maximum keeps the clock from running
    // backwards.
    now = std::max(now, event);
    return 1;
}
