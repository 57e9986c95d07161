#pragma once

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
    void (*bilinearGray)(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                         const int32_t* weights, int n, int W);
    void (*bilinearRgb)(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                        const int32_t* weights, int n, int W);
    // ComputeMap's entries for one row; as CImageMapper::MapRow.
    void (*mapRow)(const Vector2* sources, int count, int width, int height, bool interpolate,
                   int32_t* offsets, int32_t* weights);
    // sources[x] for the targets (x, y), x from first to count - 1: through
    // homography (HomographyTransform) unless it is null, then through
    // camera's lens model (ApplyLensDistortion) unless that is null.
    void (*sourceRow)(const Matrix3* homography, const CCameraModel* camera, int y, int first,
                      int count, Vector2* sources);
};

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

// Pixels for the vector loops to map one by one before the weights of the
// next begin on an alignment-byte boundary (each pixel's four take 16
// bytes): vector loads that straddle cache lines cost noticeably more.
int LeadingPixels(const int32_t* weights, int n, int alignment);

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
