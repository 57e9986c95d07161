// The lens path's functions of angles against the C library's over the
// domains the lens models use: the largest difference in units in the last
// place. (Against libm, not themselves: whichever C library the build has;
// the bounds leave a step for that library's own error.)
#include "calibration/LensMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

// The distance between two doubles in representable steps.
uint64_t Ulps(double a, double b)
{
    if (a == b) return 0;
    int64_t ia, ib;
    std::memcpy(&ia, &a, 8);
    std::memcpy(&ib, &b, 8);
    // Onto one line through zero: negative numbers mirrored.
    if (ia < 0) ia = INT64_MIN - ia;
    if (ib < 0) ib = INT64_MIN - ib;
    return ia > ib ? uint64_t(ia) - uint64_t(ib) : uint64_t(ib) - uint64_t(ia);
}

// The Windows runtime's sin and cos lose bits near their zeros (multiples
// of pi and pi/2: its reduction by a pi of 66 bits), up to 14 ulp there
// where glibc and these functions agree within 2.
#ifdef _WIN32
const uint64_t kSinCosBound = 16;
#else
const uint64_t kSinCosBound = 3;
#endif

TEST(LensMath, WithinAFewUlpOfTheCLibrary)
{
    using Unary = double (*)(double);
    const struct
    {
        const char* name;
        Unary ours, theirs;
        double low, high;  // uniform in [low, high], or log-uniform in magnitude when logScale
        bool logScale;
        uint64_t bound;
    } cases[] = {
        // Equidistant and field-of-view radii: 0 to far beyond the image.
        {"atan", LensMath::Atan, std::atan, -4, 4, false, 2},
        {"atan wide", LensMath::Atan, std::atan, -12, 12, true, 2},
        // Reaches and their cosines, the field-of-view's half angle.
        {"sin", LensMath::Sin, std::sin, -2 * LensMath::kPi, 2 * LensMath::kPi, false, kSinCosBound},
        {"cos", LensMath::Cos, std::cos, -2 * LensMath::kPi, 2 * LensMath::kPi, false, kSinCosBound},
        {"tan", LensMath::Tan, std::tan, -1.5, 1.5, false, 3},
    };
    std::mt19937_64 rng(7);
    for (const auto& c : cases)
    {
        std::uniform_real_distribution<double> pick(c.low, c.high);
        uint64_t worst = 0;
        double at = 0;
        for (int i = 0; i < 200000; ++i)
        {
            double x = pick(rng);
            if (c.logScale) x = std::copysign(std::pow(10.0, x), x);
            const uint64_t u = Ulps(c.ours(x), c.theirs(x));
            if (u > worst) worst = u, at = x;
        }
        std::printf("%s: at most %llu ulp (at %.17g)\n", c.name, (unsigned long long)worst, at);
        EXPECT_LE(worst, c.bound) << c.name << " at " << at;
    }
    // atan2 in every quadrant, the angles of the unified lens's reach.
    std::uniform_real_distribution<double> side(-10, 10);
    uint64_t worst = 0;
    for (int i = 0; i < 200000; ++i)
    {
        const double y = side(rng), x = side(rng);
        worst = std::max(worst, Ulps(LensMath::Atan2(y, x), std::atan2(y, x)));
    }
    std::printf("atan2: at most %llu ulp\n", (unsigned long long)worst);
    EXPECT_LE(worst, 3u);
}

// What no sampling hits: exact values, limits and the special numbers.
TEST(LensMath, SpecialValues)
{
    const double inf = HUGE_VAL, pi = LensMath::kPi;
    EXPECT_EQ(LensMath::Atan(0), 0);
    EXPECT_TRUE(std::signbit(LensMath::Atan(-0.0)));
    EXPECT_EQ(LensMath::Atan(inf), pi / 2);
    EXPECT_EQ(LensMath::Atan(-inf), -pi / 2);
    EXPECT_EQ(LensMath::Atan(1), pi / 4);
    EXPECT_TRUE(std::isnan(LensMath::Atan(std::nan(""))));
    EXPECT_EQ(LensMath::Atan2(0, -1), pi);
    EXPECT_EQ(LensMath::Atan2(-0.0, -1), -pi);
    EXPECT_EQ(LensMath::Atan2(1, 0), pi / 2);
    EXPECT_EQ(LensMath::Atan2(-1, 0), -pi / 2);
    EXPECT_EQ(LensMath::Atan2(0, 0), 0);
    EXPECT_EQ(LensMath::Atan2(inf, inf), pi / 4);
    EXPECT_EQ(LensMath::Cos(0), 1);
    EXPECT_EQ(LensMath::Sin(0), 0);
    EXPECT_EQ(LensMath::Tan(0), 0);
    EXPECT_TRUE(std::isnan(LensMath::Cos(inf)));
    EXPECT_TRUE(std::isnan(LensMath::Sin(std::nan(""))));
}

}  // namespace
