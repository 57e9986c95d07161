#pragma once

// A lens map's source row written once for lanes (ScalarRow for the
// reference, a vector set's lanes in its own file): ray, lens, reach, in the
// reference's operations and order. A vector set's lanes name as their Tail
// ScalarRowOf a type of their own file, for the targets after the last whole
// run: templates instantiated on a file's own types stay that file's, never
// merged with a copy compiled for another instruction set.
#include "calibration/LensFormulas.h"
#include "calibration/Math3d.h"
#include "mapping/MapBuildKernels.h"

namespace LensRowLanes
{
// One target at a time: LensMath's scalar lanes, the columns of a run and
// the store.
template <typename File>
struct ScalarRowOf : LensMath::ScalarLanesOf<File>
{
    static constexpr int kCount = 1;
    using Tail = ScalarRowOf;
    static double Columns(double first) { return first; }
    static void Store(double u, double v, Vector2* out)
    {
        *out = {static_cast<float>(u), static_cast<float>(v)};
    }
};
using ScalarRow = ScalarRowOf<void>;

// What a vector set's lanes share, for V one of GCC's vector types
// (__m128d, __m256d, __m512d): masks and selects of its comparisons.
template <typename Vector>
struct VectorLanes
{
    using V = Vector;
    using M = decltype(V() > V());
    static V Select(M m, V a, V b) { return m ? a : b; }
    static M And(M a, M b) { return a & b; }
    static bool All(M m)
    {
        for (size_t i = 0; i < sizeof m / sizeof m[0]; ++i)
            if (!m[i]) return false;
        return true;
    }
};

template <LensModelId id>
struct Model;
#define VELMORA_LENS_FORMULA(id, ...)                                                              \
    template <>                                                                                    \
    struct Model<LensModelId::id>                                                                  \
    {                                                                                              \
        static const double* Constants(const double* c, double*) { return c; }                     \
        template <typename L>                                                                      \
        static void Project(const double* c, const double* K, typename L::V x, typename L::V y,    \
                            typename L::V z, typename L::V& u, typename L::V& v)                   \
        {                                                                                          \
            LensFormulas::__VA_ARGS__(c, K, x, y, z, u, v);                                        \
        }                                                                                          \
    };
VELMORA_LENS_FORMULA(RadialTangential, ProjectPlane<L, LensFormulas::Plane::RadialTangential>)
VELMORA_LENS_FORMULA(Rational, ProjectPlane<L, LensFormulas::Plane::Rational>)
VELMORA_LENS_FORMULA(Equidistant, ProjectEquidistant<L>)
VELMORA_LENS_FORMULA(Unified, ProjectUnified<L>)
VELMORA_LENS_FORMULA(DoubleSphere, ProjectDoubleSphere<L>)
VELMORA_LENS_FORMULA(ExtendedUnified, ProjectExtendedUnified<L>)
#undef VELMORA_LENS_FORMULA
template <>
struct Model<LensModelId::Fov>
{
    static const double* Constants(const double* c, double* constants)
    {
        return LensFormulas::FovConstants(c, constants);
    }
    template <typename L>
    static void Project(const double* c, const double* K, typename L::V x, typename L::V y,
                        typename L::V z, typename L::V& u, typename L::V& v)
    {
        LensFormulas::ProjectFov<L>(c, K, x, y, z, u, v);
    }
};

// Without the lens: straight through K in front of the camera.
struct Plain
{
    static const double* Constants(const double* c, double*) { return c; }
    template <typename L>
    static void Project(const double*, const double* K, typename L::V x, typename L::V y,
                        typename L::V z, typename L::V& u, typename L::V& v)
    {
        const typename L::V w = 1.0 / z, px = x * w, py = y * w;
        const typename L::M inside = z > L::Splat(0);
        u = L::Select(inside, K[0] * px + K[1] * py + K[2], LensFormulas::NotANumber<L>());
        v = L::Select(inside, K[4] * py + K[5], LensFormulas::NotANumber<L>());
    }
};

// The sources of the L::kCount targets from column on of row y (m1y: the
// row's m[1] y, m4y and m7y alike), c the lens's constants (Constants).
template <typename L, typename Lens>
inline void Run(const LensRow& g, const double* c, typename L::V column, double m1y, double m4y, double m7y,
                Vector2* out)
{
    using V = typename L::V;
    const double* m = g.toRay;
    const V x = m[0] * column + m1y + m[2];
    const V y = m[3] * column + m4y + m[5];
    const V z = m[6] * column + m7y + m[8];
    V u, v;
    Lens::template Project<L>(c, g.K, x, y, z, u, v);
    // Within the reach: z > cos(reach) |ray|, squared where both sides are
    // positive (a reach below 90 degrees), so no square root.
    const double rc = g.reachCosine;
    if (g.lens && rc > -1)
    {
        const V side2 = x * x + y * y;
        const double c2 = rc * rc;
        const typename L::M within = rc >= 0 ? L::And(z > L::Splat(0), z * z * (1 - c2) > c2 * side2)
                                             : z > rc * L::Sqrt(side2 + z * z);
        u = L::Select(within, u, LensFormulas::NotANumber<L>());
        v = L::Select(within, v, LensFormulas::NotANumber<L>());
    }
    L::Store(u, v, out);
}

template <typename L, typename Lens>
void RowOf(const LensRow& g, int y, int first, int count, Vector2* sources)
{
    const double* m = g.toRay;
    const double row = y, m1y = m[1] * row, m4y = m[4] * row, m7y = m[7] * row;
    double constants[CLensModel::kMaxCoefficients];
    const double* c = Lens::Constants(g.coeffs, constants);
    int x = first;
    for (; x + L::kCount <= count; x += L::kCount)
        Run<L, Lens>(g, c, L::Columns(x), m1y, m4y, m7y, sources + x);
    for (; x < count; ++x) Run<typename L::Tail, Lens>(g, c, x, m1y, m4y, m7y, sources + x);
}

// f(lens) for the projection of g: Plain, or the Model of its lens.
template <typename F>
void WithLens(const LensRow& g, const F& f)
{
    if (!g.lens) return f(Plain());
    switch (g.model)
    {
    case LensModelId::RadialTangential:
        return f(Model<LensModelId::RadialTangential>());
    case LensModelId::Rational:
        return f(Model<LensModelId::Rational>());
    case LensModelId::Equidistant:
        return f(Model<LensModelId::Equidistant>());
    case LensModelId::Unified:
        return f(Model<LensModelId::Unified>());
    case LensModelId::DoubleSphere:
        return f(Model<LensModelId::DoubleSphere>());
    case LensModelId::ExtendedUnified:
        return f(Model<LensModelId::ExtendedUnified>());
    case LensModelId::Fov:
        return f(Model<LensModelId::Fov>());
    }
}

// The row function of g's lens for lanes L.
template <typename L>
void Row(const LensRow& g, int y, int first, int count, Vector2* sources)
{
    WithLens(g, [&](auto lens) { RowOf<L, decltype(lens)>(g, y, first, count, sources); });
}

}  // namespace LensRowLanes
