/*
 * Reads stereo pairs from recordings: two files paired by time, or one file whose frames hold both
 * views side by side. Each CStream demuxes and decodes one file and keeps its current frame.
 * CaptureImage has NextPair advance the streams, waits for the pair's time if paced, and only then
 * converts, so frames passed over in pairing cost just their decoding. Open must succeed first; it
 * already decodes one frame of each file to learn its size and format, and the first capture uses
 * that frame. When a file runs out, NextPair either rewinds or records how the recording ended.
 */
#include "capture/VideoFileCapture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "capture/FrameChecks.h"
#include "capture/FramePairing.h"
#include "image/ErrorSink.h"
#include "image/ImageProcessor.h"
#include "image/PixelImage.h"

namespace {

// This many decoder errors without a request for input are tolerated; the next one ends the
// stream.
const int kMaxFailures = 64;

std::string ErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Microseconds of one frame at a rate, or 0 when the rate is unknown.
int64_t RatePeriod(AVRational rate)
{
    if (rate.num <= 0 || rate.den <= 0) return 0;
    // av_rescale rounds to the nearest integer: a rate of 30000/1001 gives 33367.
    return av_rescale(1000000, rate.den, rate.num);
}

bool FullRangeFormat(int format)
{
    switch (format)
    {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}


}  // namespace

// One video file: its demuxer, its decoder and the frame last decoded.
class CVideoFileCapture::CStream : public CFramePairing::CCamera
{
public:
    explicit CStream(std::string filePath) : path(std::move(filePath)) {}

    ~CStream()
    {
        // The libraries' free functions accept null, so a stream whose Open stopped halfway is
        // destroyed the same way.
        for (Scaler& scaler : scalers) sws_freeContext(scaler.context);
        for (CPixelImage* image : wholeFrames) delete image;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    // Opens the file and decodes its first frame; on failure prints why.
    bool Open()
    {
        // These lines take the place of the libraries' own, often many per fault.
        av_log_set_level(AV_LOG_QUIET);
        int result = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
        if (result < 0) return Fail("could not open " + path + " (" + ErrorText(result) + ")");
        result = avformat_find_stream_info(format, nullptr);
        if (result < 0) return Fail("could not read " + path + " (" + ErrorText(result) + ")");
        const AVCodec* decoder = nullptr;
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (streamIndex == AVERROR_STREAM_NOT_FOUND) return Fail("no video stream in " + path);
        if (streamIndex < 0 || decoder == nullptr) return Fail("no decoder for the video of " + path);
        const AVStream* stream = format->streams[streamIndex];
        codec = avcodec_alloc_context3(decoder);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (codec == nullptr || packet == nullptr || frame == nullptr) std::abort();
        if (avcodec_parameters_to_context(codec, stream->codecpar) < 0)
            return Fail("no decoder for the video of " + path);
        // A size of 0x0 is let through, since some files tell it only in the coded frames; the
        // decoded size is checked below.
        if (!FrameChecks::SupportedSize(codec->width, codec->height) && (codec->width != 0 || codec->height != 0))
            return Fail("unsupported frame size " + SizeText(codec->width, codec->height) + " in " + path);
        // 0 lets the library choose the number of threads. Frames may then come out several
        // packets after their input, which sent and received account for.
        codec->thread_count = 0;
        if (avcodec_open2(codec, decoder, nullptr) < 0) return Fail("no decoder for the video of " + path);
        timeBase = stream->time_base;
        nominalPeriod = RatePeriod(stream->avg_frame_rate);
        if (nominalPeriod == 0) nominalPeriod = RatePeriod(stream->r_frame_rate);
        startTime = stream->start_time;
        frameCount = stream->nb_frames;
        if (frameCount <= 0 && nominalPeriod > 0)
        {
            // The frame count is estimated from the stream's duration, or else the container's: 10
            // s at 25 frames per second gives (10000000 + 20000) / 40000 = 250. An unknown
            // container duration is negative and yields 0.
            const int64_t duration = stream->duration != AV_NOPTS_VALUE
                                         ? av_rescale_q(stream->duration, timeBase, AVRational{1, 1000000})
                                         : format->duration;
            frameCount = duration > 0 ? (duration + nominalPeriod / 2) / nominalPeriod : 0;
        }

        // Needs timeBase and nominalPeriod, which SetTime uses. The size and pixel format are
        // taken from this decoded frame rather than from the file's header.
        if (!Decode()) return Fail("no decodable frame in " + path);
        width = frame->width;
        height = frame->height;
        if (!FrameChecks::SupportedSize(width, height))
            return Fail("unsupported frame size " + SizeText(width, height) + " in " + path);
        const AVPixFmtDescriptor* pixel = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        // Hardware formats hold handles instead of pixels in memory, so sws_scale could not read
        // them.
        if (pixel == nullptr || (pixel->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0 ||
            !sws_isSupportedInput(static_cast<AVPixelFormat>(frame->format)))
            return Fail("unsupported pixel format in " + path);
        // One component, or two with alpha, means gray; palette formats are excluded because their
        // single component is an index into colors.
        gray = pixel->nb_components <= 2 && (pixel->flags & AV_PIX_FMT_FLAG_PAL) == 0;
        // Set only now, so that Decode did not compare the first frame with a size still at 0.
        decodedAny = true;
        pending = true;
        return true;
    }

    // Moves to the next good frame; false at the end of the file.
    bool Next()
    {
        // The first call after Open hands out the frame Open decoded, which would otherwise be
        // lost.
        if (pending)
        {
            pending = false;
            return true;
        }
        return Decode();
    }

    // Back to the first frame.
    bool Rewind()
    {
        const int64_t start = startTime != AV_NOPTS_VALUE ? startTime : 0;
        if (av_seek_frame(format, streamIndex, start, AVSEEK_FLAG_BACKWARD) < 0)
        {
            CErrorSink::Report(stderr, "error: could not return to the start of %s for "
                                       "CVideoFileCapture::CaptureImage\n", path.c_str());
            return false;
        }
        // Discards frames still inside the decoder and ends its draining; without this it would
        // accept no more packets once the end had been reached.
        avcodec_flush_buffers(codec);
        draining = false;
        pending = false;
        skipping = false;
        atEnd = false;
        previousTime = AV_NOPTS_VALUE;
        return true;
    }

    // The current frame in the layout of target, which has the frame's size.
    bool Convert(CPixelImage* target)
    {
        AVPixelFormat output = AV_PIX_FMT_RGB24;
        uint8_t* planes[4] = {target->pixels, nullptr, nullptr, nullptr};
        int strides[4] = {3 * width, 0, 0, 0};
        const size_t plane = static_cast<size_t>(width) * height;
        if (target->type == GrayScale)
        {
            output = AV_PIX_FMT_GRAY8;
            strides[0] = width;
        }
        else if (target->type == Rgb24Planar)
        {
            // The library's planar order is G, B, R; the image's is R, G, B.
            output = AV_PIX_FMT_GBRP;
            // For 640x480 a plane is 307200 bytes: R starts at 0, G at 307200 and B at 614400.
            planes[0] = target->pixels + plane;
            planes[1] = target->pixels + 2 * plane;
            planes[2] = target->pixels;
            strides[0] = strides[1] = strides[2] = width;
        }
        // Each layout has its own slot, so a pair whose two images differ in type does not rebuild
        // a context at every frame.
        Scaler& scaler = scalers[target->type];
        // Chroma interpolated at every pixel; exact rounding left out, as
        // it forgoes the vector code and costs several times the decoding.
        SwsContext* context = sws_getCachedContext(
            scaler.context, width, height, static_cast<AVPixelFormat>(frame->format), width, height,
            output, SWS_BILINEAR | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (context == nullptr)
        {
            CErrorSink::Report(stderr, "error: could not convert the frames of %s for "
                                       "CVideoFileCapture::CaptureImage\n", path.c_str());
            return false;
        }
        const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || FullRangeFormat(frame->format);
        // The color setup is repeated only when the context or the frame's format, matrix or range
        // has changed. Output is full range, with neutral brightness, contrast and saturation.
        if (context != scaler.context || scaler.format != frame->format ||
            scaler.colorspace != frame->colorspace || scaler.fullRange != fullRange)
        {
            // Only YUV sources take a matrix; for the others the call is refused, harmlessly.
            sws_setColorspaceDetails(context, sws_getCoefficients(frame->colorspace), fullRange,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            scaler = {context, frame->format, frame->colorspace, fullRange};
        }
        sws_scale(context, frame->data, frame->linesize, 0, height, planes, strides);
        return true;
    }

    // A buffer of the whole frame in one layout, for splitting side-by-side frames.
    CPixelImage* WholeFrame(ImageType type)
    {
        if (wholeFrames[type] == nullptr) wholeFrames[type] = new CPixelImage(width, height, type);
        return wholeFrames[type];
    }

    // The nominal frame period, or the last gap between frames when the file names none.
    int64_t Period() const { return nominalPeriod > 0 ? nominalPeriod : lastGap; }

    // The frames the file holds past the current one: those the decoder was
    // given and has not put out, and the packets not read yet, which are
    // read (not decoded) to count them.
    int64_t FramesAfterCurrent()
    {
        // Takes one packet as one frame: 10 sent, 8 received and 3 unread make 5. Reading moves
        // the file to its end, so the unread frames can no longer be decoded without a Rewind.
        // Once draining, nothing is left to read.
        int64_t count = std::max<int64_t>(0, sent - received);
        if (!draining)
            for (; av_read_frame(format, packet) >= 0; av_packet_unref(packet))
                count += packet->stream_index == streamIndex;
        return count;
    }

    int64_t FrameTime() const override { return time; }
    int64_t FramePeriod() const override { return Period(); }
    bool NextFrame() override { return Next(); }

    const std::string path;
    // As the file announces it, 0 when it does not.
    int64_t frameCount = 0;
    // Size of the first frame. Decode treats a later frame of another size as damaged, so buffers
    // made for this size keep fitting.
    int width = 0;
    int height = 0;
    bool gray = false;
    // Presentation time of the current frame in microseconds.
    int64_t time = 0;
    // Good frames decoded so far, and how many of them the last pair took.
    int64_t decoded = 0;
    int64_t paired = 0;
    // The last Next found the end of the file.
    bool atEnd = false;

private:
    // A conversion context with the color settings it was last given; the -1 values match no
    // frame, so the first Convert applies them.
    struct Scaler
    {
        SwsContext* context = nullptr;
        int format = -1;
        int colorspace = -1;
        bool fullRange = false;
    };

    bool Fail(const std::string& reason)
    {
        CErrorSink::Report(stderr, "error: %s for CVideoFileCapture::Open\n", reason.c_str());
        return false;
    }

    static std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

    // One line for each run of damaged frames, none before the first good
    // one (Open reports a file without any by itself).
    void Skipped()
    {
        if (decodedAny && !skipping)
            CErrorSink::Report(stderr, "warning: skipping damaged frames of %s\n", path.c_str());
        skipping = true;
    }

    // Decodes the next good frame into frame; false at the end of the file.
    bool Decode()
    {
        // Empties the decoder before feeding it: each round asks for a frame, and only when the
        // decoder wants input is another packet read. A packet may yield no frame at once, so
        // several rounds can pass before one comes out.
        for (;;)
        {
            int result = avcodec_receive_frame(codec, frame);
            if (result == 0)
            {
                // Damaged frames count too, or sent - received would report them as still inside
                // the decoder.
                ++received;
                const bool damaged = (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 ||
                                     frame->decode_error_flags != 0 ||
                                     (decodedAny && (frame->width != width || frame->height != height));
                if (damaged)
                {
                    Skipped();
                    av_frame_unref(frame);
                    continue;
                }
                skipping = false;
                SetTime();
                ++decoded;
                return true;
            }
            if (result == AVERROR_EOF) return End();
            if (result != AVERROR(EAGAIN))
            {
                // A decoder that fails again and again without taking input has given up.
                if (++failures > kMaxFailures) return End();
                Skipped();
                continue;
            }
            // A request for input shows the decoder still works, so the count of errors starts
            // again.
            failures = 0;
            if (draining) return End();
            result = av_read_frame(format, packet);
            if (result < 0)
            {
                // The end, or the rest is unreadable (a cut-off file): what
                // the decoder still holds comes out first.
                avcodec_send_packet(codec, nullptr);
                // The null packet starts the drain: the following rounds only collect frames,
                // until AVERROR_EOF.
                draining = true;
                continue;
            }
            if (packet->stream_index == streamIndex)
            {
                result = avcodec_send_packet(codec, packet);
                if (result >= 0) ++sent;
                if (result < 0 && result != AVERROR(EAGAIN)) Skipped();
            }
            av_packet_unref(packet);
        }
    }

    bool End()
    {
        atEnd = true;
        return false;
    }

    void SetTime()
    {
        const int64_t stamp = frame->best_effort_timestamp;
        // With a time base of 1/90000, stamp 3000 becomes 33333 microseconds. A frame without a
        // stamp is placed one period after the previous one.
        if (stamp != AV_NOPTS_VALUE)
            time = av_rescale_q(stamp, timeBase, AVRational{1, 1000000});
        else if (previousTime != AV_NOPTS_VALUE)
            time = previousTime + Period();
        if (previousTime != AV_NOPTS_VALUE && time > previousTime) lastGap = time - previousTime;
        previousTime = time;
    }

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AVRational timeBase = {1, 1};
    int64_t startTime = AV_NOPTS_VALUE;
    int64_t nominalPeriod = 0;
    int64_t lastGap = 0;
    int64_t previousTime = AV_NOPTS_VALUE;
    // The first frame, decoded by Open, is still to be handed out.
    bool pending = false;
    bool draining = false;
    bool decodedAny = false;
    bool skipping = false;
    int failures = 0;
    // Packets the decoder took and frames it gave, damaged ones included.
    int64_t sent = 0;
    int64_t received = 0;
    Scaler scalers[3];
    CPixelImage* wholeFrames[3] = {nullptr, nullptr, nullptr};
};

// A null second path selects side-by-side mode, where one file carries both views; nothing is
// opened yet.
CVideoFileCapture::CVideoFileCapture(const char* firstPath, const char* secondPath)
    : paths{firstPath != nullptr ? firstPath : "", secondPath != nullptr ? secondPath : ""},
      sideBySide(secondPath == nullptr),
      opened(false),
      ended(false),
      looping(false),
      paced(false),
      pairTime(0),
      pairTimeDifference(0),
      paceStarted(false)
{
}

// Defined here, where CStream is complete, because destroying the streams needs its destructor.
CVideoFileCapture::~CVideoFileCapture() = default;

bool CVideoFileCapture::Open()
{
    Close();
    const int count = sideBySide ? 1 : 2;
    for (int i = 0; i < count; ++i)
    {
        streams[i] = std::make_unique<CStream>(paths[i]);
        if (!streams[i]->Open())
        {
            Close();
            return false;
        }
    }
    const CStream& first = *streams[0];
    if (sideBySide && first.width % 2 != 0)
    {
        CErrorSink::Report(stderr, "error: side-by-side frame of odd width %d in %s for "
                                   "CVideoFileCapture::Open\n", first.width, first.path.c_str());
        Close();
        return false;
    }
    if (!sideBySide && (streams[1]->width != first.width || streams[1]->height != first.height))
    {
        CErrorSink::Report(stderr, "error: frame size %dx%d of %s differs from %dx%d of %s for "
                                   "CVideoFileCapture::Open\n", streams[1]->width, streams[1]->height,
                           streams[1]->path.c_str(), first.width, first.height, first.path.c_str());
        Close();
        return false;
    }
    opened = true;
    paceStarted = false;
    // Cleared here and not in Close, so the message of a finished run can still be read after
    // closing.
    endProblem.clear();
    return true;
}

void CVideoFileCapture::Close()
{
    opened = false;
    streams[0].reset();
    streams[1].reset();
}

bool CVideoFileCapture::CaptureImage(CPixelImage** images)
{
    // Cleared first, so ReachedEnd speaks of this call even if it fails early.
    ended = false;
    if (!opened) return false;
    const int width = QueryWidth();
    const int height = QueryHeight();
    if (!FrameChecks::PairFits(images, width, height, "CVideoFileCapture")) return false;
    if (!NextPair()) return false;
    if (paced) Pace();

    if (!sideBySide) return streams[0]->Convert(images[0]) && streams[1]->Convert(images[1]);

    CStream& stream = *streams[0];
    for (int i = 0; i < 2; ++i)
    {
        CPixelImage* whole = stream.WholeFrame(images[i]->type);
        // The second half reuses the frame converted for the first when both images have the same
        // type.
        if ((i == 0 || images[1]->type != images[0]->type) && !stream.Convert(whole)) return false;
        ImageRegion half = {};
        // Bounds are inclusive: for a 1280-pixel frame the halves span columns 0 to 639 and 640 to
        // 1279.
        half.minX = i * width;
        half.maxX = half.minX + width - 1;
        half.maxY = height - 1;
        ImageProcessor::CopyImage(whole, images[i], &half);
    }
    return true;
}

bool CVideoFileCapture::NextPair()
{
    // The first attempt plays on; the second follows a rewind, and only when looping. Failing
    // twice, or failing to rewind, returns false with ended unset, so it counts as an error and
    // not as the end.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (attempt == 1 && !looping)
        {
            ended = true;
            if (!sideBySide) DescribeEnd();
            return false;
        }
        if (attempt == 1 && !Rewind()) return false;
        if (sideBySide)
        {
            if (!streams[0]->Next()) continue;
            pairTime = streams[0]->time;
            pairTimeDifference = 0;
            return true;
        }
        CStream& left = *streams[0];
        CStream& right = *streams[1];
        // Taken anew for each pair, since the period of a file without a nominal rate follows its
        // last gap.
        const int64_t tolerance = CFramePairing::Tolerance(left, right);
        // No step limit: frames without a partner are skipped until the times meet. At 40 ms a
        // frame, if the right file lacks the one at 40, its 80 faces the left's 40; the gap
        // exceeds 20, so the left moves to 80.
        if (!left.Next() || !right.Next() || !CFramePairing::Match(left, right, tolerance, -1)) continue;
        pairTime = left.time;
        pairTimeDifference = left.time - right.time;
        // Marks everything up to this pair as accounted for, so DescribeEnd counts only frames
        // decoded after it.
        left.paired = left.decoded;
        right.paired = right.decoded;
        return true;
    }
    return false;
}

void CVideoFileCapture::DescribeEnd()
{
    // NextPair stops at the first stream that runs out, asking the left one first, so if that has
    // not ended it was the right.
    const int done = streams[0]->atEnd ? 0 : 1;
    CStream& finished = *streams[done];
    CStream& other = *streams[1 - done];
    // With 8 left and 5 right frames, the left has decoded 6, paired 5 and has 2 ahead: 6 - 5 + 2
    // = 3 unpaired.
    const int64_t unpaired = other.decoded - other.paired + other.FramesAfterCurrent();
    if (unpaired <= 0) return;
    endProblem = finished.path + " ended at frame " + std::to_string(finished.decoded) +
                 (finished.frameCount > finished.decoded ? " of " + std::to_string(finished.frameCount) : "") + "; " +
                 std::to_string(unpaired) + (unpaired == 1 ? " frame of " : " frames of ") + other.path +
                 " left unpaired";
}

bool CVideoFileCapture::ReachedEnd()
{
    return ended;
}

std::string CVideoFileCapture::QueryEndProblem() const
{
    return endProblem;
}

bool CVideoFileCapture::Rewind()
{
    // Frame times jump back to the start, so Pace has to take a new origin.
    paceStarted = false;
    return streams[0]->Rewind() && (sideBySide || streams[1]->Rewind());
}

void CVideoFileCapture::Pace()
{
    using namespace std::chrono;
    // paceOrigin is the clock time at which recording time 0 falls: a first pair at 200 ms shown
    // at T sets it to T - 200 ms, and a pair at 240 ms is due at T + 40 ms.
    const steady_clock::time_point now = steady_clock::now();
    const steady_clock::time_point due = paceOrigin + microseconds(pairTime);
    // After a stall longer than this the playback starts afresh instead of racing to catch up.
    if (!paceStarted || now > due + milliseconds(250))
    {
        paceOrigin = now - microseconds(pairTime);
        paceStarted = true;
        return;
    }
    if (due > now) std::this_thread::sleep_until(due);
}

int32_t CVideoFileCapture::QueryWidth()
{
    if (!opened) return -1;
    return sideBySide ? streams[0]->width / 2 : streams[0]->width;
}

int32_t CVideoFileCapture::QueryHeight()
{
    return opened ? streams[0]->height : -1;
}

int32_t CVideoFileCapture::QueryImageType()
{
    if (!opened) return -1;
    return streams[0]->gray ? GrayScale : Rgb24;
}

int32_t CVideoFileCapture::QueryCameraCount()
{
    return 2;
}

void CVideoFileCapture::SetLooping(bool loop)
{
    looping = loop;
}

void CVideoFileCapture::SetPaced(bool pace)
{
    paced = pace;
}

int64_t CVideoFileCapture::QueryPairTime() const
{
    return pairTime;
}

int64_t CVideoFileCapture::QueryPairTimeDifference() const
{
    return pairTimeDifference;
}

int64_t CVideoFileCapture::QueryFrameCount() const
{
    if (!opened) return 0;
    if (sideBySide) return streams[0]->frameCount;
    // There can be no more pairs than the shorter file has frames; a file of unknown length counts
    // 0 and makes the result 0, unknown too.
    return std::min(streams[0]->frameCount, streams[1]->frameCount);
}
