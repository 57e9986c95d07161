/*
 * Builds a list of named compressor and decompressor pairs and runs each over the same filtered
 * picture rows, printing one Markdown table line per filter and codec. A picture's rows go through
 * a codec as one buffer in one call, then come back into a buffer of the original size and are
 * compared with the source, so a broken round trip shows in its table line. The codecs share no
 * state: each call sets up and releases its own stream, and that setup is part of the measured
 * time. All of them write and read the zlib wrapping.
 */
#pragma once

// The deflate implementations on the rows of PNG files: zlib (what libspng
// and libpng use), libdeflate where it is installed, and ISA-L (what
// PngCodec's fast levels use), each at its levels, on the same pictures'
// rows filtered with Sub and with Paeth. One thread; milliseconds per
// picture and the size against the unfiltered samples.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <zlib.h>
#ifdef VELMORA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "image/PixelImage.h"
#include "io/PngFilter.h"

namespace DeflateBench
{
using Bytes = std::vector<uint8_t>;

// Rows of filter bytes and filtered samples, as in a PNG file.
inline Bytes Filtered(const CPixelImage& image, PngFilter::Type type)
{
    const size_t rowBytes = static_cast<size_t>(image.width) * image.bytesPerPixel;
    // One byte more per row than the samples need, for the filter type: a 640 x 480 Rgb24 picture
    // has rows of 1920 + 1 bytes, 922,080 bytes in all.
    Bytes rows(image.height * (rowBytes + 1));
    for (int y = 0; y < image.height; ++y)
    {
        uint8_t* out = &rows[y * (rowBytes + 1)];
        const uint8_t* row = image.pixels + y * rowBytes;
        out[0] = type;
        // type must be Paeth or Sub, since whatever is not Paeth is filtered as Sub. Paeth also
        // looks at the row above, which the first row lacks, hence the null pointer. Sub subtracts
        // the same channel of the pixel to the left, or 0 for the first pixel, and wraps modulo
        // 256: a 7 after a 10 is stored as 253.
        if (type == PngFilter::Paeth)
            PngFilter::FilterPaeth(row, y > 0 ? row - rowBytes : nullptr, out + 1, rowBytes, image.bytesPerPixel);
        else
            for (size_t i = 0; i < rowBytes; ++i)
                out[1 + i] = static_cast<uint8_t>(row[i] - (i >= size_t(image.bytesPerPixel) ? row[i - image.bytesPerPixel] : 0));
    }
    return rows;
}

// compress returns a buffer cut to the packed length. decompress relies on the caller having sized
// its output to the expected length, and returns true only if the stream fills it exactly.
struct Codec
{
    std::string name;
    std::function<Bytes(const Bytes&)> compress;
    std::function<bool(const Bytes&, Bytes&)> decompress;  // into a buffer of the rows' size
};

inline std::vector<Codec> Codecs()
{
    std::vector<Codec> codecs;
    const auto inflate = [](const Bytes& in, Bytes& out) {
        // uncompress takes the room available in size and leaves the length produced there, so the
        // second test catches a valid stream that is too short.
        uLongf size = out.size();
        return uncompress(out.data(), &size, in.data(), in.size()) == Z_OK && size == out.size();
    };
    for (int level : {1, 3, 6, 9})
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_RLE})
        {
            // Run-length matching is tried at level 1 only, which leaves five zlib entries: 1, 1
            // RLE, 3, 6 and 9.
            if (strategy == Z_RLE && level != 1) continue;
            codecs.push_back({std::string("zlib ") + std::to_string(level) + (strategy == Z_RLE ? " RLE" : ""),
                              [level, strategy](const Bytes& in) {
                                  // The zeroed struct selects zlib's default allocator, and it
                                  // must be zeroed before deflateInit2 reads those fields.
                                  z_stream z = {};
                                  deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
                                  // The bound is asked for after the init, because it depends on
                                  // the stream's settings. With that much room a single deflate
                                  // call with Z_FINISH can complete the stream, so no loop is
                                  // needed.
                                  Bytes out(deflateBound(&z, in.size()));
                                  z.next_in = const_cast<uint8_t*>(in.data());
                                  z.avail_in = static_cast<uInt>(in.size());
                                  z.next_out = out.data();
                                  z.avail_out = static_cast<uInt>(out.size());
                                  deflate(&z, Z_FINISH);
                                  out.resize(z.total_out);
                                  deflateEnd(&z);
                                  return out;
                              },
                              inflate});
        }
#ifdef VELMORA_HAVE_LIBDEFLATE
    for (int level : {1, 3, 6, 9, 12})
        codecs.push_back({"libdeflate " + std::to_string(level),
                          [level](const Bytes& in) {
                              libdeflate_compressor* c = libdeflate_alloc_compressor(level);
                              Bytes out(libdeflate_zlib_compress_bound(c, in.size()));
                              // The return value is the packed length, to which the buffer of
                              // worst-case size is then cut.
                              out.resize(libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size()));
                              libdeflate_free_compressor(c);
                              return out;
                          },
                          [](const Bytes& in, Bytes& out) {
                              libdeflate_decompressor* d = libdeflate_alloc_decompressor();
                              // With a null pointer for the actual length, libdeflate reports
                              // success only if the output is filled exactly, so no separate size
                              // check is needed.
                              const bool ok = libdeflate_zlib_decompress(d, in.data(), in.size(), out.data(), out.size(),
                                                                         nullptr) == LIBDEFLATE_SUCCESS;
                              libdeflate_free_decompressor(d);
                              return ok;
                          }});
#endif
    for (int level = 0; level <= 3; ++level)
        codecs.push_back({"ISA-L " + std::to_string(level),
                          [level](const Bytes& in) {
                              // Indexed by level: each ISA-L level needs a work buffer of its own
                              // size, which the caller provides and which must outlive the
                              // compress call.
                              static const uint32_t sizes[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
                                                               ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
                              // The output gets the input's size plus a sixteenth and 1024 bytes:
                              // 922,080 bytes of rows get 980,734. Should that not suffice, the
                              // call does not return COMP_OK and the result is empty.
                              Bytes levelBuffer(sizes[level]), out(in.size() + in.size() / 16 + 1024);
                              std::unique_ptr<isal_zstream> s(new isal_zstream);
                              // The init resets the stream's fields, so the level, its buffer and
                              // the wrapping have to be set after it.
                              isal_deflate_stateless_init(s.get());
                              s->level = static_cast<uint32_t>(level);
                              s->level_buf = levelBuffer.data();
                              s->level_buf_size = sizes[level];
                              s->gzip_flag = IGZIP_ZLIB;
                              // The whole input is passed in this one call, so it is also the end
                              // of the stream.
                              s->end_of_stream = 1;
                              s->next_in = const_cast<uint8_t*>(in.data());
                              s->avail_in = static_cast<uint32_t>(in.size());
                              s->next_out = out.data();
                              s->avail_out = static_cast<uint32_t>(out.size());
                              // A failure is passed on as an empty buffer, which then fails to
                              // decompress and marks the table line.
                              out.resize(isal_deflate_stateless(s.get()) == COMP_OK ? s->total_out : 0);
                              return out;
                          },
                          [](const Bytes& in, Bytes& out) {
                              std::unique_ptr<inflate_state> s(new inflate_state);
                              isal_inflate_init(s.get());
                              s->next_in = const_cast<uint8_t*>(in.data());
                              s->avail_in = static_cast<uint32_t>(in.size());
                              s->next_out = out.data();
                              s->avail_out = static_cast<uint32_t>(out.size());
                              // Must match IGZIP_ZLIB on the compressing side; otherwise the zlib
                              // header would be taken for deflate data.
                              s->crc_flag = ISAL_ZLIB;
                              return isal_inflate_stateless(s.get()) == ISAL_DECOMP_OK && s->avail_out == 0;
                          }});
    return codecs;
}

// Needs at least one picture, since times and sizes are divided by the number of pictures and
// their samples.
inline void PrintTable(const std::vector<std::unique_ptr<CPixelImage>>& pictures)
{
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    std::printf("\ndeflate of the rectified pictures' rows, one thread, ms per picture:\n\n");
    std::printf("| filter | deflate | compress ms | decompress ms | size of samples |\n|---|---|---|---|---|\n");
    for (PngFilter::Type type : {PngFilter::Sub, PngFilter::Paeth})
    {
        std::vector<Bytes> rows;
        double samples = 0;
        for (const auto& picture : pictures)
        {
            // Filtering is done once per filter and before the clock starts, so its cost is in no
            // figure and every codec gets identical bytes.
            rows.push_back(Filtered(*picture, type));
            // Counts samples without the filter bytes: for one 640 x 480 Rgb24 picture that is
            // 921,600, so 460,800 packed bytes print as 50.0%.
            samples += static_cast<double>(picture->width) * picture->height * picture->bytesPerPixel;
        }
        for (const Codec& codec : Codecs())
        {
            std::vector<Bytes> packed;
            Clock::time_point start = Clock::now();
            for (const Bytes& r : rows) packed.push_back(codec.compress(r));
            const double compress = since(start) / rows.size();
            double bytes = 0;
            bool ok = true;
            start = Clock::now();
            for (size_t i = 0; i < rows.size(); ++i)
            {
                Bytes back(rows[i].size());
                // ok stands last so that the remaining pictures are still decompressed after a
                // failure; put first, it would skip them and shorten the time. The comparison with
                // the source, like the allocation of back, counts towards the decompress time.
                ok = codec.decompress(packed[i], back) && back == rows[i] && ok;
                bytes += static_cast<double>(packed[i].size());
            }
            const double decompress = since(start) / rows.size();
            std::printf("| %s | %s | %.2f | %.2f | %.1f%%%s |\n", type == PngFilter::Sub ? "Sub" : "Paeth",
                        codec.name.c_str(), compress, decompress, 100 * bytes / samples, ok ? "" : " (failed)");
            std::fflush(stdout);
        }
    }
}
}  // namespace DeflateBench
