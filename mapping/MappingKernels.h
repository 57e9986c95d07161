#pragma once

#include <cstddef>
#include <cstdint>

class CCameraModel;
struct Matrix3;
struct Vector2;

// The per-pixel loops of CImageMapper::PerformMapping and the per-row steps
// of ComputeMap, one set per instruction set. Every set gives results
// identical to the reference (CImageMapper::MapNearestGray and the others,
// CImageMapper::MapRow, ReferenceSourceRow), which defines them. The mapper
// uses the best set the CPU supports, chosen once on first use; tests and
// benchmarks may choose another. Not part of the mapper's interface.
//
// Each pixel loop is given a whole image: n = W * H pixels, in and out
// separate; the bilinear ones need W and H of at least 2 (PerformMapping
// blackens smaller images itself, having no neighbourhood to sample). The
// vector sets read and write whole 2-, 4- or 8-byte words around each
// sample, placed so that they never reach outside the image's
// n * bytesPerPixel bytes. Their sums stay in 32 bits, and each result below
// 256, because the map's four weights add up to at most 2^22 and samples
// are at most 255.
enum class MappingIsa
{
    Reference,
    Sse2,
    Avx2,
    Avx512
};

struct MappingKernels
{
    MappingIsa isa;
    const char* name;
    void (*nearestGray)(const uint8_t* in, uint8_t* out, const int32_t* offsets, int n);
    void (*nearestRgb)(const uint8_t* in, uint8_t* out, const int32_t* offsets, int n);
    // The bilinear loops are given the weights twice, as the map holds them
    // and packed (PackWeights); each set reads the one it was written for.
    void (*bilinearGray)(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                         const int32_t* weights, const uint8_t* packed, int n, int W);
    void (*bilinearRgb)(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                        const int32_t* weights, const uint8_t* packed, int n, int W);
    // Bytes of map the bilinear loops read per target: 20 from the offsets
    // and weights, or 16 from the offsets and packed weights.
    int bilinearMapBytes;
    // ComputeMap's entries for one row; as CImageMapper::MapRow, and then,
    // when packed is not null, the weights packed as PackWeights packs them
    // (packed is the whole map's, the row's targets being first onwards).
    void (*mapRow)(const Vector2* sources, int count, int width, int height, bool interpolate,
                   int32_t* offsets, int32_t* weights, uint8_t* packed, std::size_t first);
    // sources[x] for the targets (x, y), x from first to count - 1: through
    // homography (HomographyTransform) unless it is null, then through
    // camera's lens model (ApplyLensDistortion) unless that is null.
    void (*sourceRow)(const Matrix3* homography, const CCameraModel* camera, int y, int first,
                      int count, Vector2* sources);
};

// The bilinear weights in fewer bytes, for the loops whose time goes to
// streaming the map: kPackedWeightBytes per target, its four weights (each
// at most 2^22) as 3-byte little-endian numbers. Targets 2k and 2k + 1
// share 24 bytes: TL, TR of 2k, TL, TR of 2k + 1, then BL, BR of 2k, BL, BR
// of 2k + 1, so that one 16-byte load holds a pair's top or bottom weights
// as the Rgb24 loops multiply them. A packed array holds kPackedPadding
// bytes more, which vector loads of the last targets may read.
const int kPackedWeightBytes = 12;
const int kPackedPadding = 16;

// Where target t's TL, TR are in a packed array; its BL, BR follow 12 bytes on.
inline std::size_t PackedTop(std::size_t t)
{
    return 2 * kPackedWeightBytes * (t / 2) + 6 * (t % 2);
}

// Packs the weights of count targets (TL, BL, TR, BR each, as the map holds
// them) into packed, the whole map's array, as its targets first onwards.
void PackWeights(const int32_t* weights, int count, uint8_t* packed, std::size_t first);

// The reference row step: CImageMapper::MapRow, then PackWeights.
void ReferenceMapRow(const Vector2* sources, int count, int width, int height, bool interpolate,
                     int32_t* offsets, int32_t* weights, uint8_t* packed, std::size_t first);

// Nearest sampling of Rgb24 with one 4-byte copy per pixel, the spare
// fourth byte being overwritten by the next pixel (the last is copied
// bytewise). Faster than the reference loop and than gathers on the CPUs
// measured, so every vector set uses it.
void NearestRgbByWords(const uint8_t* in, uint8_t* out, const int32_t* offsets, int n);

// How far ahead, in pixels, the bilinear vector loops ask for the source
// lines they will read. A lens map walks the source along curves that cross
// rows, which the hardware prefetchers do not follow: once the images
// outgrow the caches, waiting for those lines cost a third of the time of a
// 1920x1080 Rgb24 pair on the CPUs measured.
const int kSamplePrefetchDistance = 128;

// Asks the caches for the lines holding the top and bottom samples of
// pixel i + kSamplePrefetchDistance, or of the last pixel n - 1 near the
// end. A prefetch never faults and changes no result. (A select, not an
// early return: GCC -O3 drops a prefetch under a condition in these loops.)
inline void PrefetchSamples(const uint8_t* top, const uint8_t* bottom, const int32_t* offsets,
                            int i, int n, int bytesPerPixel)
{
    const int ahead = i + kSamplePrefetchDistance < n ? i + kSamplePrefetchDistance : n - 1;
    const int at = bytesPerPixel * offsets[ahead];
    __builtin_prefetch(top + at);
    __builtin_prefetch(bottom + at);
}

// How far ahead, in pixels (4 KB of packed weights), the loops that read
// packed weights ask for them. The hardware prefetchers follow that stream,
// but not far enough ahead of these loops: on the CPUs measured, asking
// this far ahead took a tenth off a 1920x1080 pair.
const int kPackedPrefetchDistance = 340;

// Asks the caches for lines 64-byte lines of packed weights from pixel i +
// kPackedPrefetchDistance on, none past the last pixel n - 1.
inline void PrefetchPacked(const uint8_t* packed, int i, int n, int lines)
{
    const int ahead = i + kPackedPrefetchDistance;
    const std::ptrdiff_t last = std::ptrdiff_t(kPackedWeightBytes) * (n - 1);
    for (int k = 0; k < lines; ++k)
    {
        const std::ptrdiff_t at = std::ptrdiff_t(kPackedWeightBytes) * ahead + 64 * k;
        __builtin_prefetch(packed + (at < last ? at : last));
    }
}

// The reference source row: one target after the other.
void ReferenceSourceRow(const Matrix3* homography, const CCameraModel* camera, int y, int first,
                        int count, Vector2* sources);

// The set for isa, or null when it is not built in or the CPU lacks it.
const MappingKernels* FindMappingKernels(MappingIsa isa);
// The set PerformMapping uses.
const MappingKernels& ActiveMappingKernels();
// Makes PerformMapping use isa's set; false, changing nothing, when
// FindMappingKernels(isa) is null.
bool SelectMappingKernels(MappingIsa isa);
