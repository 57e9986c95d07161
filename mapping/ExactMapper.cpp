#include "mapping/ExactMapper.h"

#include "image/ErrorSink.h"
#include "image/PixelImage.h"
#include "mapping/ExactKernels.h"
#include "mapping/ImageMapper.h"
#include "mapping/MapBuildKernels.h"
#include "mapping/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Outside runs at least this long are skipped by the loops rather than
// sampled and overwritten: a loop's scalar tail costs about as much.
const uint32_t kSkipTargets = 256;

// The quantised coordinate of w and whether it lies in [0, last]; NaN and
// anything huge fail the comparisons.
bool Quantised(double w, int last, int32_t& q)
{
    const double r = std::nearbyint(w * CExactMapper::kFractionOne);
    if (!(r >= 0 && r <= static_cast<double>(last) * CExactMapper::kFractionOne)) return false;
    q = static_cast<int32_t>(r);
    return true;
}

// The nearest pixel of w and whether it lies in [0, last].
bool Nearest(double w, int last, int32_t& p)
{
    const double r = std::floor(w + 0.5);
    if (!(r >= 0 && r <= last)) return false;
    p = static_cast<int32_t>(r);
    return true;
}

// Targets a thread takes at least, and a run: below that, waking one more
// thread costs more than it saves (a 640 x 480 pair over 15 threads took
// longer than over 5), and handing a run to another thread does.
const size_t kMinThreadTargets = 1 << 16;
const size_t kMinRunTargets = 1 << 14;
// Runs per thread: threads take the next run as they finish one, so a
// thread that starts late, or that other processes hold up, delays the
// call by one short run.
const int kRunsPerThread = 4;

// How many of threads the n targets are worth.
int ThreadsFor(size_t n, int threads)
{
    const size_t worth = std::min<size_t>(threads < 1 ? 1 : threads, n / kMinThreadTargets);
    return static_cast<int>(std::max<size_t>(1, worth));
}

// The bounds of up to kRunsPerThread * threads runs of the n targets, each
// but the last a multiple of 64 targets long, so that no two runs write one
// cache line.
std::vector<size_t> SplitTargets(size_t n, int threads)
{
    const size_t runs = std::max<size_t>(
        1, std::min<size_t>(static_cast<size_t>(threads) * kRunsPerThread, n / kMinRunTargets));
    std::vector<size_t> bounds(runs + 1, n);
    for (size_t k = 0; k < runs; ++k) bounds[k] = n / runs * k / 64 * 64;
    return bounds;
}

// Turns a bilinear map's entries, row after row, into blocks of ExactMap:
// a window per block where its targets fit one, else the block's offsets.
class BlockEncoder
{
public:
    BlockEncoder(int width_, int height_, uint32_t* entries_, std::vector<int32_t>& windows_,
                 std::vector<int32_t>& escaped_, size_t count_, const MapBuildKernels& kernels_)
        : width(width_), height(height_), entries(entries_), windows(windows_), escaped(escaped_),
          count(count_), kernels(kernels_), sx(width_), sy(width_), fractions(width_),
          inside(width_), fits(width_ / kExactBlock), pending(0)
    {
    }

    // The row of targets from first on (width of them) from their sources,
    // or all outside for sources null.
    void Add(size_t first, const Vector2* sources)
    {
        int x = 0;
        if (sources && kernels.bilinearBlocks && pending == 0)
        {
            // Whole blocks straight from the sources; those whose targets
            // fit no window through the entries.
            const int blocks = width / kExactBlock;
            kernels.bilinearBlocks(sources, blocks, width, height, entries + first,
                                   windows.data() + first / kExactBlock, inside.data(), fits.data());
            for (int b = 0; b < blocks; ++b)
            {
                if (fits[b]) continue;
                const int at = b * kExactBlock;
                kernels.bilinearRow(sources + at, kExactBlock, width, height, &sx[at], &sy[at],
                                    &fractions[at], &inside[at]);
                Encode(first + at, &sx[at], &sy[at], &fractions[at], &inside[at], kExactBlock);
            }
            x = blocks * kExactBlock;
        }
        if (!sources)
            std::fill(inside.begin(), inside.end(), 0);
        else if (x < width)
            kernels.bilinearRow(sources + x, width - x, width, height, &sx[x], &sy[x], &fractions[x],
                                &inside[x]);
        // A block begun in the row before.
        if (pending > 0)
        {
            for (; pending < kExactBlock && x < width; ++x) Hold(pending++, x);
            if (pending == kExactBlock) Flush(first + x);
        }
        for (; x + kExactBlock <= width; x += kExactBlock)
            Encode(first + x, &sx[x], &sy[x], &fractions[x], &inside[x], kExactBlock);
        if (x < width)
            for (pending = 0; pending < kExactBlock && x < width; ++x) Hold(pending++, x);
    }

    // Whether the targets of the row last added are inside, 1 or 0.
    const uint8_t* Inside() const { return inside.data(); }

    // The last block, when the map's size is no multiple of a block.
    void Finish()
    {
        if (pending) Flush(count);
    }

private:
    void Hold(int k, int x)
    {
        held.sx[k] = sx[x], held.sy[k] = sy[x];
        held.fractions[k] = fractions[x], held.inside[k] = inside[x];
    }

    void Flush(size_t end)
    {
        Encode(end - pending, held.sx, held.sy, held.fractions, held.inside, pending);
        pending = 0;
    }

    // Targets first to first + n - 1, one block.
    void Encode(size_t first, const int32_t* cx, const int32_t* cy, const uint32_t* f,
                const uint8_t* in, int n)
    {
        int left = width, top = height;
        for (int k = 0; k < n; ++k)
        {
            left = std::min(left, in[k] ? cx[k] : width);
            top = std::min(top, in[k] ? cy[k] : height);
        }
        // The window's rows and columns lie in the image.
        left = std::min(left, width - kWindowColumns);
        top = std::min(top, height - kWindowRows);
        bool fits = left >= 0 && top >= 0;
        for (int k = 0; k < n; ++k)
            fits &= !in[k] || (cx[k] - left <= kWindowColumns - 2 && cy[k] - top <= kWindowRows - 2);
        const size_t block = first / kExactBlock;
        uint32_t* e = entries + first;
        if (fits)
        {
            windows[block] = top * width + left;
            for (int k = 0; k < n; ++k)
                e[k] = f[k] | (in[k] ? static_cast<uint32_t>(cx[k] - left) << 24 |
                                           static_cast<uint32_t>(cy[k] - top) << 28
                                     : 0);
            return;
        }
        windows[block] = -1 - static_cast<int32_t>(escaped.size() / kExactBlock);
        for (int k = 0; k < n; ++k) e[k] = f[k];
        for (int k = 0; k < kExactBlock; ++k) escaped.push_back(k < n ? cy[k] * width + cx[k] : 0);
    }

    const int width, height;
    uint32_t* const entries;
    std::vector<int32_t>& windows;
    std::vector<int32_t>& escaped;
    const size_t count;
    const MapBuildKernels& kernels;
    // The row's entries, as bilinearRow gives them.
    std::vector<int32_t> sx, sy;
    std::vector<uint32_t> fractions;
    std::vector<uint8_t> inside, fits;
    // A block begun in the row before.
    struct
    {
        int32_t sx[kExactBlock], sy[kExactBlock];
        uint32_t fractions[kExactBlock];
        uint8_t inside[kExactBlock];
    } held;
    int pending;
};

// Appends the runs of targets outside among count from first on to spans.
void AddOutside(const uint8_t* inside, int count, uint32_t first, std::vector<CExactMapper::Span>& spans)
{
    // Rows wholly inside are the rule.
    if (!std::memchr(inside, 0, count)) return;
    for (int x = 0; x < count; ++x)
    {
        if (inside[x]) continue;
        const uint32_t at = first + x;
        if (!spans.empty() && spans.back().first + spans.back().count == at)
            ++spans.back().count;
        else
            spans.push_back({at, 1});
    }
}

}  // namespace

CExactMapper::CExactMapper(bool interpolate_)
    : mapWidth(0), mapHeight(0), interpolate(interpolate_), computed(false)
{
}

CExactMapper::~CExactMapper() = default;

bool CExactMapper::ComputeMap(int width, int height)
{
    if (width < 1 || height < 1 || width > CImageMapper::kMaxMapSide ||
        height > CImageMapper::kMaxMapSide ||
        static_cast<int64_t>(width) * height > CImageMapper::kMaxMapPixels)
    {
        CErrorSink::Report(stdout, "error: invalid map size for CExactMapper::ComputeMap\n");
        return false;
    }
    const size_t n = static_cast<size_t>(width) * height;
    MapVector<int32_t> newOffsets;
    MapVector<uint32_t> newEntries;
    std::vector<int32_t> newWindows, newEscaped;
    std::vector<Span> newOutside;
    const bool none = interpolate && (width < 2 || height < 2);
    try
    {
        if (interpolate)
        {
            newEntries.resize(n);
            newWindows.resize((n + kExactBlock - 1) / kExactBlock + kExactLookahead);
        }
        else
            newOffsets.resize(n);
        std::vector<Vector2> sources(width);
        std::unique_ptr<bool[]> nearestInside(new bool[width]);
        std::vector<uint8_t> inside(interpolate ? 0 : width);
        BlockEncoder encoder(width, height, newEntries.data(), newWindows, newEscaped, n,
                             ActiveMapBuildKernels());
        for (int y = 0; y < height; ++y)
        {
            const size_t row = static_cast<size_t>(y) * width;
            if (!none) MapRowToSource(y, width, sources.data());
            if (interpolate)
                encoder.Add(row, none ? nullptr : sources.data());
            else
            {
                MapRow(sources.data(), width, width, height, false, newOffsets.data() + row, nullptr,
                       nearestInside.get());
                std::copy(nearestInside.get(), nearestInside.get() + width, inside.begin());
            }
            AddOutside(interpolate ? encoder.Inside() : inside.data(), width, static_cast<uint32_t>(row),
                       newOutside);
        }
        encoder.Finish();
    }
    catch (const std::bad_alloc&)
    {
        CErrorSink::Report(stdout, "error: not enough memory for the map in CExactMapper::ComputeMap\n");
        return false;
    }
    newOutside.shrink_to_fit();
    newEscaped.shrink_to_fit();
    offsets.swap(newOffsets);
    entries.swap(newEntries);
    windows.swap(newWindows);
    escaped.swap(newEscaped);
    outside.swap(newOutside);
    mapWidth = width;
    mapHeight = height;
    computed = true;
    return true;
}

void CExactMapper::MapRow(const Vector2* sources, int count, int width, int height,
                          bool interpolate, int32_t* offsets, uint32_t* fractions, bool* inside)
{
    for (int i = 0; i < count; ++i)
    {
        const double u = sources[i].x, v = sources[i].y;
        int32_t q, r;
        if (!interpolate)
        {
            inside[i] = Nearest(u, width - 1, q) && Nearest(v, height - 1, r);
            offsets[i] = inside[i] ? r * width + q : 0;
            continue;
        }
        inside[i] = width > 1 && height > 1 && Quantised(u, width - 1, q) &&
                    Quantised(v, height - 1, r);
        if (!inside[i])
        {
            offsets[i] = 0;
            fractions[i] = 0;
            continue;
        }
        // The last column and row are sampled with fraction 1 from the
        // neighbourhood before them, which lies inside.
        const int32_t sx = std::min(q >> kFractionBits, width - 2);
        const int32_t sy = std::min(r >> kFractionBits, height - 2);
        offsets[i] = sy * width + sx;
        fractions[i] = static_cast<uint32_t>(q - (sx << kFractionBits)) |
                       static_cast<uint32_t>(r - (sy << kFractionBits)) << 16;
    }
}

void CExactMapper::SampleGray(const uint8_t* in, uint8_t* out, const ExactMap& map, size_t first,
                              size_t n)
{
    const int W = map.width;
    for (size_t i = 0; i < n; ++i)
    {
        const uint8_t* p = in + ExactOffset(map, first + i);
        const uint32_t e = map.entries[first + i];
        const int32_t fx = ExactFractionX(e), fy = ExactFractionY(e);
        const int32_t gx = kFractionOne - fx, gy = kFractionOne - fy;
        const int32_t sum =
            p[0] * gx * gy + p[1] * fx * gy + p[W] * gx * fy + p[W + 1] * fx * fy;
        out[i] = static_cast<uint8_t>((sum + (1 << (kSumBits - 1))) >> kSumBits);
    }
}

void CExactMapper::SampleRgb(const uint8_t* in, uint8_t* out, const ExactMap& map, size_t first,
                             size_t n)
{
    const int below = 3 * map.width;
    for (size_t i = 0; i < n; ++i)
    {
        const uint8_t* p = in + 3 * ExactOffset(map, first + i);
        const uint32_t e = map.entries[first + i];
        const int32_t fx = ExactFractionX(e), fy = ExactFractionY(e);
        const int32_t gx = kFractionOne - fx, gy = kFractionOne - fy;
        for (int c = 0; c < 3; ++c)
        {
            const int32_t sum = p[c] * gx * gy + p[3 + c] * fx * gy + p[below + c] * gx * fy +
                                p[below + 3 + c] * fx * fy;
            out[3 * i + c] = static_cast<uint8_t>((sum + (1 << (kSumBits - 1))) >> kSumBits);
        }
    }
}

ExactMap CExactMapper::Map() const
{
    return {entries.data(), windows.data(), escaped.data(), mapWidth};
}

void CExactMapper::Entries(size_t first, size_t count, int32_t* offsetsOut,
                           uint32_t* fractionsOut) const
{
    const ExactMap map = Map();
    for (size_t i = first; i < first + count; ++i)
    {
        if (!interpolate)
        {
            offsetsOut[i - first] = offsets[i];
            if (fractionsOut) fractionsOut[i - first] = 0;
            continue;
        }
        const uint32_t e = entries[i];
        offsetsOut[i - first] = ExactOffset(map, i);
        if (fractionsOut) fractionsOut[i - first] = ExactFractionX(e) | ExactFractionY(e) << 16;
    }
    // Targets outside keep some place in their window; as MapRow has them, 0.
    auto s = std::lower_bound(outside.begin(), outside.end(), first,
                              [](const Span& a, size_t at) { return a.first + a.count <= at; });
    for (; s != outside.end() && s->first < first + count; ++s)
    {
        const size_t from = std::max<size_t>(s->first, first);
        const size_t to = std::min<size_t>(s->first + s->count, first + count);
        std::fill(offsetsOut + (from - first), offsetsOut + (to - first), 0);
        if (fractionsOut) std::fill(fractionsOut + (from - first), fractionsOut + (to - first), 0u);
    }
}

size_t CExactMapper::MapBytes() const
{
    return (offsets.size() + entries.size() + windows.size() + escaped.size()) * 4 +
           outside.size() * sizeof(Span);
}

void CExactMapper::Sample(const uint8_t* in, uint8_t* out, int bytesPerPixel, size_t first,
                          size_t count) const
{
    if (count == 0) return;
    uint8_t* to = out + first * bytesPerPixel;
    if (!interpolate)
    {
        const MappingKernels& k = ActiveMappingKernels();
        (bytesPerPixel == 1 ? k.nearestGray : k.nearestRgb)(in, to, offsets.data() + first,
                                                            static_cast<int>(count));
        return;
    }
    const ExactKernels& k = ActiveExactKernels();
    (bytesPerPixel == 1 ? k.bilinearGray : k.bilinearRgb)(in, to, Map(), first, count);
}

void CExactMapper::ApplyRun(const CPixelImage* input, CPixelImage* target, size_t first,
                            size_t end) const
{
    const int bpp = input->bytesPerPixel;
    // The outside runs that reach into [first, end).
    const auto begin = std::lower_bound(outside.begin(), outside.end(), first,
                                        [](const Span& a, size_t at) { return a.first + a.count <= at; });
    auto runs = begin;
    for (; runs != outside.end() && runs->first < end; ++runs) {}
    // The loops run between the long outside runs; then every outside run,
    // short ones sampled meanwhile included, is written as zeros.
    if (!(interpolate && (mapWidth < 2 || mapHeight < 2)))
    {
        size_t from = first;
        for (auto s = begin; s != runs; ++s)
        {
            if (s->count < kSkipTargets) continue;
            const size_t to = std::max<size_t>(s->first, from);
            Sample(input->pixels, target->pixels, bpp, from, to - from);
            from = std::max<size_t>(from, std::min<size_t>(s->first + s->count, end));
        }
        Sample(input->pixels, target->pixels, bpp, from, end - from);
    }
    for (auto s = begin; s != runs; ++s)
    {
        const size_t from = std::max<size_t>(s->first, first);
        const size_t to = std::min<size_t>(s->first + s->count, end);
        std::memset(target->pixels + from * bpp, 0, (to - from) * bpp);
    }
}

void CExactMapper::Apply(const CPixelImage* input, CPixelImage* output, int threads) const
{
    if (!computed)
    {
        CErrorSink::Report(stdout, "error: map has not been computed yet for CExactMapper::Apply\n");
        return;
    }
    if (input->type != output->type)
    {
        CErrorSink::Report(stdout, "error: input and output image must be of same type for CExactMapper::Apply\n");
        return;
    }
    if (input->type != GrayScale && input->type != Rgb24)
    {
        CErrorSink::Report(stdout, "error: only GrayScale and Rgb24 images can be mapped by CExactMapper::Apply\n");
        return;
    }
    if (input->width != mapWidth || input->height != mapHeight || output->width != mapWidth ||
        output->height != mapHeight)
    {
        CErrorSink::Report(stdout, "error: image size does not match the map for CExactMapper::Apply\n");
        return;
    }

    // The loops read the input while they write: onto itself through a copy.
    CPixelImage* target = input->pixels == output->pixels
                              ? new CPixelImage(input->width, input->height, input->type)
                              : output;
    const size_t n = static_cast<size_t>(mapWidth) * mapHeight;
    threads = ThreadsFor(n, threads);
    const std::vector<size_t> bounds = SplitTargets(n, threads);
    CWorkerPool::Run(bounds.size() - 1, threads,
                     [&](size_t k) { ApplyRun(input, target, bounds[k], bounds[k + 1]); });

    if (target != output)
    {
        std::memcpy(output->pixels, target->pixels, n * input->bytesPerPixel);
        delete target;
    }
}
