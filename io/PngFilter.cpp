#include "io/PngFilter.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

inline uint8_t PaethPredictor(int a, int b, int c)
{
    const int pa = b > c ? b - c : c - b;  // |p - a| for p = a + b - c
    const int pb = a > c ? a - c : c - a;
    const int pc = a + b > 2 * c ? a + b - 2 * c : 2 * c - a - b;
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

#ifdef __SSE2__
// Paeth's choice in eight 16-bit lanes: the nearest of a, b and c to
// a + b - c, ties going to a, then b.
inline __m128i PaethLanes(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i pa = _mm_sub_epi16(b, c);
    __m128i pb = _mm_sub_epi16(a, c);
    __m128i pc = _mm_add_epi16(pa, pb);
    pa = _mm_max_epi16(pa, _mm_sub_epi16(zero, pa));
    pb = _mm_max_epi16(pb, _mm_sub_epi16(zero, pb));
    pc = _mm_max_epi16(pc, _mm_sub_epi16(zero, pc));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i takeA = _mm_cmpeq_epi16(smallest, pa), takeB = _mm_cmpeq_epi16(smallest, pb);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
    return _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bOrC));
}

// Bytes into 16-bit lanes through a register (not the stack): the four
// at p, or the three of the last pixel of a row.
inline __m128i Load4(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

inline __m128i Load3(const uint8_t* p)
{
    const uint32_t v = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

inline __m128i Load8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
#endif

// Paeth on colour rows: every pixel depends on the one to its left, so
// the three bytes of a pixel go together.
void UnfilterPaeth3(const uint8_t* filtered, const uint8_t* above, uint8_t* row, size_t n)
{
#ifdef __SSE2__
    // Four bytes read and written a pixel, the fourth written again with
    // the next pixel; the last pixel of the row as three.
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 4 <= n; i += 3)
    {
        const __m128i b = Load4(above + i);
        a = _mm_add_epi8(Load4(filtered + i), PaethLanes(a, b, c));  // bytes wrap; the high ones stay 0
        const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        std::memcpy(row + i, &out, 4);
        c = b;
    }
    if (i + 3 <= n)
    {
        a = _mm_add_epi8(Load3(filtered + i), PaethLanes(a, Load3(above + i), c));
        const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        for (int k = 0; k < 3; ++k) row[i + k] = static_cast<uint8_t>(out >> (8 * k));
    }
#else
    for (size_t i = 0; i < n; ++i)
        row[i] = static_cast<uint8_t>(filtered[i] + PaethPredictor(i >= 3 ? row[i - 3] : 0, above[i],
                                                                   i >= 3 ? above[i - 3] : 0));
#endif
}

}  // namespace

void PngFilter::Unfilter(uint8_t type, const uint8_t* filtered, const uint8_t* above, uint8_t* row, size_t n,
                         int bytesPerPixel)
{
    const size_t bpp = static_cast<size_t>(bytesPerPixel);
    // The first row: what is above is 0, so Up is None, Average halves the
    // left byte only, and Paeth always takes the left one (Sub).
    if (above == nullptr)
    {
        if (type == Up) type = None;
        if (type == Paeth) type = Sub;
        if (type == Average)
        {
            for (size_t i = 0; i < n; ++i)
                row[i] = static_cast<uint8_t>(filtered[i] + (i >= bpp ? row[i - bpp] >> 1 : 0));
            return;
        }
    }
    switch (type)
    {
    case None:
        std::memcpy(row, filtered, n);
        return;
    case Sub:
        std::memcpy(row, filtered, n < bpp ? n : bpp);
        for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(filtered[i] + row[i - bpp]);
        return;
    case Up:
        for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(filtered[i] + above[i]);
        return;
    case Average:
        for (size_t i = 0; i < n; ++i)
            row[i] = static_cast<uint8_t>(filtered[i] + (((i >= bpp ? row[i - bpp] : 0) + above[i]) >> 1));
        return;
    default:
        if (bpp == 3)
        {
            UnfilterPaeth3(filtered, above, row, n);
            return;
        }
        for (size_t i = 0; i < n; ++i)
            row[i] = static_cast<uint8_t>(filtered[i] + PaethPredictor(i >= bpp ? row[i - bpp] : 0, above[i],
                                                                       i >= bpp ? above[i - bpp] : 0));
        return;
    }
}

void PngFilter::FilterPaeth(const uint8_t* row, const uint8_t* above, uint8_t* out, size_t n, int bytesPerPixel)
{
    const size_t bpp = static_cast<size_t>(bytesPerPixel);
    if (above == nullptr)
    {
        std::memcpy(out, row, n < bpp ? n : bpp);
        for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
        return;
    }
    size_t i = 0;
    for (; i < bpp && i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
#ifdef __SSE2__
    // Every input is known: eight bytes at a time.
    for (; i + 8 <= n; i += 8)
    {
        const __m128i predicted = PaethLanes(Load8(row + i - bpp), Load8(above + i), Load8(above + i - bpp));
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                         _mm_sub_epi8(x, _mm_packus_epi16(predicted, predicted)));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - PaethPredictor(row[i - bpp], above[i], above[i - bpp]));
}
