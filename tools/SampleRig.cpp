/*
 * Ray-traces a small fixed room as seen by two modelled cameras, and writes both pictures plus a
 * calibration file describing the pair. The constructor sets the intrinsics and camera 1's pose,
 * then derives the shared rectified view, so the const methods only read finished state. Render
 * turns each pixel sample into a world ray, undoing the lens through InvertLensDistortion when
 * asked, and Shade colours the nearest surface HitObject reports. ComputeRectification uses the
 * same lens inversion to find how much of the raw images can be kept. Geometry is worked out in
 * double and stored as float. MakeSampleRig runs the whole sequence and stops at the first file
 * that fails.
 */
#include "tools/SampleRig.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "calibration/CalibrationFileLayout.h"
#include "calibration/NumberText.h"
#include "image/PixelImage.h"

namespace {

// ---------------------------------------------------------------- vectors

struct V3
{
    double x, y, z;
};

V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The vector must not have zero length, since its length is the divisor.
V3 Normalized(V3 a) { return (1.0 / std::sqrt(Dot(a, a))) * a; }

// Row-major 3x3 in double.
struct M3
{
    double m[9];
    V3 operator*(V3 v) const
    {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z};
    }
    // Row i of a world-to-camera rotation is the camera's axis i in world coordinates;
    // ComputeRectification takes row 2 as the viewing direction.
    V3 Row(int i) const { return {m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }
};

// Widening float to double is exact, so results computed from a stored matrix match what the
// calibration file will hold.
M3 FromFloat(const Matrix3& f)
{
    return {{f.r0, f.r1, f.r2, f.r3, f.r4, f.r5, f.r6, f.r7, f.r8}};
}

// For a rotation this is also the inverse, and it is used that way throughout to go from camera
// back to world.
M3 Transposed(const M3& a)
{
    return {{a.m[0], a.m[3], a.m[6], a.m[1], a.m[4], a.m[7], a.m[2], a.m[5], a.m[8]}};
}

// The product a * b, which applies b first; chains of Times therefore read from right to left.
M3 Times(const M3& a, const M3& b)
{
    M3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
    return r;
}

// Inverse as adjugate over determinant. The matrix must not be singular; the camera matrices
// passed in have determinant fx * fy, so non-zero focal lengths are enough.
M3 Inverted(const M3& a)
{
    const double* m = a.m;
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    const double d = 1.0 / det;
    return {{(m[4] * m[8] - m[5] * m[7]) * d, (m[2] * m[7] - m[1] * m[8]) * d, (m[1] * m[5] - m[2] * m[4]) * d,
             (m[5] * m[6] - m[3] * m[8]) * d, (m[0] * m[8] - m[2] * m[6]) * d, (m[2] * m[3] - m[0] * m[5]) * d,
             (m[3] * m[7] - m[4] * m[6]) * d, (m[1] * m[6] - m[0] * m[7]) * d, (m[0] * m[4] - m[1] * m[3]) * d}};
}

// Maps a camera-space ray with z = 1 to an ideal pixel. Lens distortion is not part of it and has
// to be handled separately.
M3 CameraMatrix(const CCameraModel& c)
{
    return {{c.focalPx.x, 0, c.centerPx.x, 0, c.focalPx.y, c.centerPx.y, 0, 0, 1}};
}

Matrix3 ToFloat(const M3& a)
{
    const double* m = a.m;
    return {float(m[0]), float(m[1]), float(m[2]), float(m[3]), float(m[4]),
            float(m[5]), float(m[6]), float(m[7]), float(m[8])};
}

// Rotation of a unit quaternion (w, x, y, z); no trigonometry needed.
M3 RotationFromQuaternion(double w, double x, double y, double z)
{
    // Normalising here lets callers pass rounded components. With w near 1, each of x, y, z is
    // about half the turn in radians: -0.0178 about y gives 0.0356 rad, or 2.04 degrees.
    const double n = 1.0 / std::sqrt(w * w + x * x + y * y + z * z);
    w *= n, x *= n, y *= n, z *= n;
    return {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
             2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
             2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
}

// Camera centre in world coordinates: -R^T t.
V3 CameraCentre(const CCameraModel& c)
{
    const V3 t = {c.worldToCamTranslation.x, c.worldToCamTranslation.y, c.worldToCamTranslation.z};
    // Solves R * C + t = 0 for the centre C, using the transpose as the inverse of R.
    return -1.0 * (Transposed(FromFloat(c.worldToCamRotation)) * t);
}

// ------------------------------------------------------------------ scene

struct Colour
{
    // Channels run on a 0 to 255 scale but may exceed it while light is being added; ToByte clamps
    // them at the end.
    double r, g, b;
};

Colour operator*(double s, Colour c) { return {s * c.r, s * c.g, s * c.b}; }
Colour operator+(Colour a, Colour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

struct Sphere
{
    V3 centre;
    double radius;
    Colour albedo;
};

// Axis-aligned box. Each component of lo must not exceed that of hi, because HitBox takes the sign
// of the normal from this order. As y points down, lo.y is the top face.
struct Box
{
    V3 lo, hi;
    Colour albedo;
};

const double kFloorY = 700;   // the cameras stand 0.7 m above the floor
const double kWallZ = 2800;   // the checkerboard wall
const double kTile = 200;     // wall tile size
const double kGrid = 250;     // floor grid spacing
const double kGridLine = 9;   // half width of a floor grid line

const Sphere kSpheres[] = {
    {{-480, kFloorY - 330, 1550}, 330, {215, 45, 40}},
    {{640, kFloorY - 210, 1950}, 210, {50, 175, 75}},
    {{1250, kFloorY - 280, 2450}, 280, {245, 160, 30}},
};

const Box kBoxes[] = {
    {{120, kFloorY - 300, 1150}, {430, kFloorY, 1420}, {40, 95, 210}},      // near cube
    {{-1550, kFloorY - 1250, 2250}, {-1250, kFloorY, 2550}, {235, 205, 45}},  // pillar
    {{-260, kFloorY - 140, 2150}, {260, kFloorY, 2350}, {160, 60, 170}},    // low block
};

const Colour kTilePalette[] = {
    {200, 40, 45}, {235, 125, 25}, {225, 200, 35}, {50, 160, 70}, {35, 95, 200}, {130, 55, 170},
};

// Point light position. The negative y puts it above the cameras.
const V3 kLight = {900, -1900, 300};
// Share of the albedo a surface shows even in shadow or facing away from the light.
const double kAmbient = 0.38;

// Shade branches on this: wall and floor get their colour from a pattern, and only spheres get a
// highlight.
enum Surface
{
    WallSurface,
    FloorSurface,
    SphereSurface,
    BoxSurface
};

struct Hit
{
    // Distance in multiples of the ray direction's length, so values compare only along the same
    // ray.
    double t;
    V3 normal;
    Colour albedo;  // objects only; wall and floor take theirs from the pattern
    Surface surface;
};

// Solves a t^2 + 2 b t + c = 0 for the ray and the sphere. t and normal are written only on a hit.
// The direction need not have unit length, since a carries its square.
bool HitSphere(const Sphere& s, V3 origin, V3 dir, double maxT, double& t, V3& normal)
{
    const V3 oc = origin - s.centre;
    const double b = Dot(oc, dir);
    const double c = Dot(oc, oc) - s.radius * s.radius;
    const double disc = b * b - c * Dot(dir, dir);
    // A ray that merely touches the sphere counts as a miss.
    if (disc <= 0) return false;
    const double a = Dot(dir, dir);
    // Only the nearer root is tried, so a ray starting inside the sphere reports no hit.
    const double root = (-b - std::sqrt(disc)) / a;
    if (root <= 1e-6 || root >= maxT) return false;
    t = root;
    // The hit point lies one radius from the centre, so dividing by the radius gives a unit normal
    // without another square root.
    normal = (1.0 / s.radius) * (origin + root * dir - s.centre);
    return true;
}

// Slab test; the normal is that of the face the ray enters through.
bool HitBox(const Box& b, V3 origin, V3 dir, double maxT, double& t, V3& normal)
{
    const double o[3] = {origin.x, origin.y, origin.z}, d[3] = {dir.x, dir.y, dir.z};
    const double lo[3] = {b.lo.x, b.lo.y, b.lo.z}, hi[3] = {b.hi.x, b.hi.y, b.hi.z};
    double tNear = -1e300, tFar = 1e300;
    int axis = 0;
    double side = 0;
    for (int i = 0; i < 3; ++i)
    {
        // A ray parallel to this pair of faces never crosses them: it either misses the box
        // outright or the pair sets no limit. Handling it here also avoids dividing by zero.
        if (d[i] == 0)
        {
            if (o[i] < lo[i] || o[i] > hi[i]) return false;
            continue;
        }
        double t0 = (lo[i] - o[i]) / d[i], t1 = (hi[i] - o[i]) / d[i];
        // The ray enters through the lo face, with the normal pointing towards minus, unless it
        // travels in the negative direction; then the crossings are swapped and the sign turns to
        // plus.
        double s = -1;
        if (t0 > t1)
        {
            const double swap = t0;
            t0 = t1, t1 = swap, s = 1;
        }
        // The box is entered when the last slab is entered and left when the first is left. For
        // the near cube, a ray along +z from the origin's depth has z crossings 1150 and 1420, so
        // that slab proposes entry at 1150 with normal (0, 0, -1).
        if (t0 > tNear) tNear = t0, axis = i, side = s;
        if (t1 < tFar) tFar = t1;
    }
    // An empty interval is a miss. So is an entry at or behind the origin, which means a ray
    // starting inside a box does not hit it.
    if (tNear > tFar || tNear <= 1e-6 || tNear >= maxT) return false;
    t = tNear;
    normal = {axis == 0 ? side : 0, axis == 1 ? side : 0, axis == 2 ? side : 0};
    return true;
}

// Finds the nearest sphere or box closer than maxT. Pass a null hit when only the yes or no
// matters, as the shadow test does.
bool HitObject(V3 origin, V3 dir, double maxT, Hit* hit)
{
    bool found = false;
    double t;
    V3 n;
    for (const Sphere& s : kSpheres)
        if (HitSphere(s, origin, dir, maxT, t, n))
        {
            // Lowering maxT makes later objects count only if they are closer, so the last hit
            // stored is the nearest, whatever the order of the arrays.
            found = true, maxT = t;
            if (hit) *hit = {t, n, s.albedo, SphereSurface};
        }
    for (const Box& b : kBoxes)
        if (HitBox(b, origin, dir, maxT, t, n))
        {
            found = true, maxT = t;
            if (hit) *hit = {t, n, b.albedo, BoxSurface};
        }
    return found;
}

// Uses floor, so negative input works too: -0.25 gives 0.75, where truncation would give -0.25.
double Fraction(double v) { return v - std::floor(v); }

Colour WallColour(V3 p)
{
    // floor keeps the tiles equally wide across zero; a plain cast would merge the tiles on both
    // sides of it into one double tile.
    const long ix = static_cast<long>(std::floor(p.x / kTile));
    const long iy = static_cast<long>(std::floor(p.y / kTile));
    if (((ix + iy) & 1) == 0) return {238, 236, 228};
    // The palette goes by row. The second step brings negative rows into range: iy = -1 gives -1 %
    // 6 = -1, then 5, the last colour.
    return kTilePalette[((iy % 6) + 6) % 6];
}

Colour FloorColour(V3 p)
{
    // Signed distance to the nearest grid line, in grid units. At p.x = 245, 0.98 + 0.5 has
    // fraction 0.48, so gx is -0.02: 5 mm short of the line at 250 and within its half width of
    // 0.036.
    const double gx = Fraction(p.x / kGrid + 0.5) - 0.5, gz = Fraction(p.z / kGrid + 0.5) - 0.5;
    const double w = kGridLine / kGrid;
    if (gx < w && gx > -w) return {35, 38, 48};
    if (gz < w && gz > -w) return {35, 38, 48};
    return {170, 160, 140};
}

// x to the 32nd power by squaring.
double Pow32(double x)
{
    for (int i = 0; i < 5; ++i) x *= x;
    return x;
}

// Starts with the wall as the hit, replaces it by the floor if that is nearer, then by an object
// nearer than both. dir may have any length except zero.
Colour Shade(V3 origin, V3 dir)
{
    // Every camera ray heads for the wall (dir.z > 0).
    Hit hit = {(kWallZ - origin.z) / dir.z, {0, 0, -1}, {0, 0, 0}, WallSurface};
    const double floorT = (kFloorY - origin.y) / dir.y;
    // Only a ray going down (y grows downwards) can meet the floor. The sign test also discards
    // the quotient for level rays.
    if (dir.y > 0 && floorT < hit.t) hit = {floorT, {0, -1, 0}, {0, 0, 0}, FloorSurface};
    HitObject(origin, dir, hit.t, &hit);

    const V3 p = origin + hit.t * dir;
    if (hit.surface == WallSurface) hit.albedo = WallColour(p);
    if (hit.surface == FloorSurface) hit.albedo = FloorColour(p);

    // Lighting is ambient plus diffuse, and the diffuse part drops out when the light is behind
    // the surface or blocked.
    const V3 toLight = kLight - p;
    const double lightDistance = std::sqrt(Dot(toLight, toLight));
    const V3 l = (1.0 / lightDistance) * toLight;
    double diffuse = Dot(hit.normal, l);
    if (diffuse < 0) diffuse = 0;
    // The start is lifted 0.01 mm off the surface so that rounding does not make it shadow itself.
    // l has unit length, so lightDistance as limit ignores objects beyond the light.
    bool lit = diffuse > 0 && !HitObject(p + 0.01 * hit.normal, l, lightDistance, nullptr);
    Colour c = (kAmbient + (lit ? 0.72 * diffuse : 0)) * hit.albedo;
    if (lit && hit.surface == SphereSurface)
    {
        // Half vector between the directions to the light and to the viewer. dir runs from the
        // viewer to the surface, hence the minus.
        const V3 h = Normalized(l - Normalized(dir));
        const double s = Dot(hit.normal, h);
        if (s > 0) c = c + (150 * Pow32(s)) * Colour{1, 1, 1};
    }
    return c;
}

// Clamps before converting, because casting an out-of-range double to a byte is undefined. Values
// in between round to nearest: 99.6 gives 100.
uint8_t ToByte(double v)
{
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return static_cast<uint8_t>(v + 0.5);
}

// ------------------------------------------------------------- file output

bool WriteBytes(const char* path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so the file is closed even after a short write. Its result counts too,
    // since buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && written;
}

}  // namespace

// ---------------------------------------------------------------- the rig

CSampleRig::CSampleRig()
{
    struct Intrinsics
    {
        float fx, fy, cx, cy, k1, k2, p1, p2;
    };
    const Intrinsics intrinsics[2] = {
        {402.5f, 401.0f, 321.5f, 238.0f, -0.305f, 0.082f, 0.0035f, -0.0025f},
        {398.0f, 397.5f, 317.25f, 242.5f, -0.292f, 0.076f, -0.0022f, 0.0031f},
    };
    for (int i = 0; i < 2; ++i)
    {
        CCameraModel& c = cameras[i];
        const Intrinsics& k = intrinsics[i];
        c.imageWidth = kWidth;
        c.imageHeight = kHeight;
        c.focalPx = {k.fx, k.fy};
        c.centerPx = {k.cx, k.cy};
        // InvertLensDistortion reads the coefficients in this same order: k1, k2, p1, p2.
        c.lensCoeffs[0] = k.k1, c.lensCoeffs[1] = k.k2, c.lensCoeffs[2] = k.p1, c.lensCoeffs[3] = k.p2;
    }

    // Camera 1 sits 100 mm to the right, slightly higher and further back,
    // turned about 2 degrees inwards and a little about the other two axes.
    const Matrix3 rotation = ToFloat(RotationFromQuaternion(1.0, 0.0052, -0.0178, 0.0036));
    const V3 centre = {100.0, -1.5, -0.8};
    // Built from the rotation already rounded to float, the one that gets stored, so that
    // CameraCentre gives back this centre up to the rounding of t.
    const V3 t = -1.0 * (FromFloat(rotation) * centre);
    cameras[1].ReplaceRotation(rotation);
    cameras[1].ReplaceTranslation({float(t.x), float(t.y), float(t.z)});
    // Has to come last: it reads the intrinsics and poses of both cameras.
    ComputeRectification();
}

// Starts from the distorted pixel itself and corrects it by the remaining error, at most 12 times.
// If the limit is reached, the latest estimate is returned with no sign of it.
Vector2 CSampleRig::InvertLensDistortion(const CCameraModel& c, const Vector2& distorted)
{
    const double k1 = c.lensCoeffs[0], k2 = c.lensCoeffs[1], p1 = c.lensCoeffs[2], p2 = c.lensCoeffs[3];
    const double fx = c.focalPx.x, fy = c.focalPx.y;
    Vector2 ideal = distorted;
    for (int iteration = 0; iteration < 12; ++iteration)
    {
        Vector2 image;
        c.ApplyLensDistortion(ideal, image);
        const double ex = (double(image.x) - distorted.x) / fx, ey = (double(image.y) - distorted.y) / fy;
        // Stops once the error is below 0.0001 pixel on both axes; ex and ey are in normalised
        // units, so they are scaled back to pixels for the test.
        if (ex * fx < 1e-4 && ex * fx > -1e-4 && ey * fy < 1e-4 && ey * fy > -1e-4) break;
        // Jacobian of the lens model in normalised coordinates.
        const double x = (ideal.x - c.centerPx.x) / fx, y = (ideal.y - c.centerPx.y) / fy;
        const double r2 = x * x + y * y;
        const double radial = 1 + k1 * r2 + k2 * r2 * r2;
        const double dRadial = 2 * k1 + 4 * k2 * r2;  // d radial / d(x or y), divided by x or y
        // The Jacobian is the symmetric matrix (a b; b d), so three values describe it. They must
        // match the model in ApplyLensDistortion, or the steps converge badly.
        const double a = radial + dRadial * x * x + 2 * p1 * y + 6 * p2 * x;
        const double b = dRadial * x * y + 2 * p1 * x + 2 * p2 * y;
        const double d = radial + dRadial * y * y + 6 * p1 * y + 2 * p2 * x;
        const double det = a * d - b * b;
        // Solves the 2x2 system by its inverse, then the step is scaled from normalised units back
        // to pixels.
        const double stepX = (d * ex - b * ey) / det, stepY = (a * ey - b * ex) / det;
        ideal.x = float(ideal.x - stepX * fx);
        ideal.y = float(ideal.y - stepY * fy);
    }
    return ideal;
}

Vector2 CSampleRig::ProjectIdeal(int i, const double world[3]) const
{
    const CCameraModel& c = cameras[i];
    const V3 t = {c.worldToCamTranslation.x, c.worldToCamTranslation.y, c.worldToCamTranslation.z};
    const V3 p = FromFloat(c.worldToCamRotation) * V3{world[0], world[1], world[2]} + t;
    return {float(c.focalPx.x * p.x / p.z + c.centerPx.x), float(c.focalPx.y * p.y / p.z + c.centerPx.y)};
}

// Standard rectification: both cameras are turned about their centres to
// one orientation whose x axis is the baseline, and share one camera matrix.
// That matrix is the largest view in which every rectified pixel of both
// cameras still comes from inside the raw (distorted) image, so the
// undistorted rectified pair shows almost all of the picture without black
// borders.
void CSampleRig::ComputeRectification()
{
    const V3 baseline = CameraCentre(cameras[1]) - CameraCentre(cameras[0]);
    const M3 rotations[2] = {FromFloat(cameras[0].worldToCamRotation), FromFloat(cameras[1].worldToCamRotation)};
    const V3 e1 = Normalized(baseline);
    // Sum of both viewing directions; its length does not matter, as the cross product below is
    // normalised.
    const V3 forward = rotations[0].Row(2) + rotations[1].Row(2);
    // Forward cross right gives down, matching the x right, y down, z forward axes. Crossing e1
    // with e2 then gives a z axis exactly square to the baseline.
    const V3 e2 = Normalized(Cross(forward, e1));
    const V3 e3 = Cross(e1, e2);
    const M3 rect = {{e1.x, e1.y, e1.z, e2.x, e2.y, e2.z, e3.x, e3.y, e3.z}};
    for (int i = 0; i < 9; ++i) rectifiedRotation[i] = rect.m[i];

    // Inner rectangle, in rectified normalised coordinates, of both raw
    // image borders (one pixel in, as the last row and column are never
    // sampled).
    double left = -1e300, right = 1e300, top = -1e300, bottom = 1e300;
    for (int i = 0; i < 2; ++i)
    {
        // Camera i to world, then world to the rectified orientation.
        const M3 toRect = Times(rect, Transposed(rotations[i]));
        const M3 kInv = Inverted(CameraMatrix(cameras[i]));
        // Raw pixel to ideal pixel, to camera ray, to rectified ray scaled to z = 1.
        auto Rectified = [&](double u, double v) {
            const Vector2 ideal = InvertLensDistortion(cameras[i], {float(u), float(v)});
            const V3 r = toRect * (kInv * V3{ideal.x, ideal.y, 1});
            return V3{r.x / r.z, r.y / r.z, 1};
        };
        const double x0 = 1, x1 = kWidth - 2, y0 = 1, y1 = kHeight - 2;
        // Distortion bends the borders, so the corners alone would not bound them; each edge is
        // sampled at 65 points.
        for (int s = 0; s <= 64; ++s)
        {
            const double fu = x0 + (x1 - x0) * s / 64, fv = y0 + (y1 - y0) * s / 64;
            const V3 l = Rectified(x0, fv), r = Rectified(x1, fv), t = Rectified(fu, y0), b = Rectified(fu, y1);
            // Each limit keeps its innermost value over both cameras, so the rectangle lies within
            // both views.
            if (l.x > left) left = l.x;
            if (r.x < right) right = r.x;
            if (t.y > top) top = t.y;
            if (b.y < bottom) bottom = b.y;
        }
    }
    const double fxFit = (kWidth - 1) / (right - left), fyFit = (kHeight - 1) / (bottom - top);
    // The larger focal length shows the narrower view, so both axes stay inside the rectangle; the
    // smaller one would overrun it on one axis.
    const double f = fxFit > fyFit ? fxFit : fyFit;
    rectifiedFocal = f;
    // Puts the middle of the rectangle on the middle of the image: x = (left + right) / 2 lands on
    // pixel 319.5.
    rectifiedCenterX = (kWidth - 1) / 2.0 - f * (left + right) / 2;
    rectifiedCenterY = (kHeight - 1) / 2.0 - f * (top + bottom) / 2;

    const M3 kNewInv = Inverted({{f, 0, rectifiedCenterX, 0, f, rectifiedCenterY, 0, 0, 1}});
    for (int i = 0; i < 2; ++i)
    {
        // rectified pixel -> rectified ray -> camera ray -> ideal pixel
        M3 h = Times(CameraMatrix(cameras[i]), Times(Times(rotations[i], Transposed(rect)), kNewInv));
        // A homography is defined only up to scale; this fixes its last element to 1.
        const double scale = 1.0 / h.m[8];
        for (double& v : h.m) v *= scale;
        rectifyMatrices[i] = ToFloat(h);
    }

    // Q: (x, y, d, 1) -> (x - cx, y - cy, f, d / B); depth = f B / d with
    // d = x_left - x_right.
    const double b = std::sqrt(Dot(baseline, baseline));
    // The last row makes w = d / B. With f = 400, B = 100 and d = 20, w is 0.2 and the depth 400 /
    // 0.2 = 2000 mm.
    const double q[16] = {1, 0, 0, -rectifiedCenterX, 0, 1, 0, -rectifiedCenterY, 0, 0, 0, f, 0, 0, 1 / b, 0};
    for (int i = 0; i < 16; ++i) disparityToDepth[i] = float(q[i]);
}

// The image must already be kWidth x kHeight with 3 bytes per pixel; every pixel is overwritten.
void CSampleRig::Render(int i, bool throughLens, CPixelImage* rgb) const
{
    const CCameraModel& c = cameras[i];
    const M3 camToWorld = Transposed(FromFloat(c.worldToCamRotation));
    const V3 origin = CameraCentre(c);
    const int n = kSupersampling;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            Colour sum = {0, 0, 0};
            for (int sy = 0; sy < n; ++sy)
                for (int sx = 0; sx < n; ++sx)
                {
                    // Pixel centres lie at whole coordinates. With 4 samples per axis the offsets
                    // are -0.375, -0.125, 0.125 and 0.375, evenly spread around the centre.
                    Vector2 p = {float(x + (sx + 0.5) / n - 0.5), float(y + (sy + 0.5) / n - 0.5)};
                    if (throughLens) p = InvertLensDistortion(c, p);
                    // The ray keeps z = 1 rather than unit length, which the hit tests and Shade
                    // allow for.
                    const V3 ray = {(p.x - c.centerPx.x) / c.focalPx.x, (p.y - c.centerPx.y) / c.focalPx.y, 1};
                    sum = sum + Shade(origin, camToWorld * ray);
                }
            // Rows follow each other without padding, starting with y = 0, and the channels are
            // stored red first.
            uint8_t* out = rgb->pixels + (static_cast<size_t>(y) * kWidth + x) * 3;
            const double w = 1.0 / (n * n);
            // Averaging comes before clamping, so a sample brighter than 255 still adds its full
            // weight to the pixel.
            out[0] = ToByte(sum.r * w);
            out[1] = ToByte(sum.g * w);
            out[2] = ToByte(sum.b * w);
        }
}

bool CSampleRig::WriteCalibration(const char* path) const
{
    namespace Layout = CalibrationFileLayout;
    // Starts uninitialised, so the copies below have to fill every slot before Layout::Text reads
    // it.
    double numbers[Layout::kNumbers];
    for (int k = 0; k < Layout::kCameraCount; ++k)
    {
        const CCameraModel& c = cameras[k];
        double* block = numbers + k * Layout::kBlockNumbers;
        const float K[9] = {c.focalPx.x, 0, c.centerPx.x, 0, c.focalPx.y, c.centerPx.y, 0, 0, 1};
        block[Layout::kSize] = c.imageWidth;
        block[Layout::kSize + 1] = c.imageHeight;
        std::copy(K, K + 9, block + Layout::kMatrix);
        std::copy(c.lensCoeffs, c.lensCoeffs + Layout::kLensCount, block + Layout::kLens);
        // Copying nine values from r0 relies on r0 to r8 being consecutive floats; the translation
        // and homography copies rely on the same kind of layout.
        std::copy(&c.worldToCamRotation.r0, &c.worldToCamRotation.r0 + 9, block + Layout::kRotation);
        std::copy(&c.worldToCamTranslation.x, &c.worldToCamTranslation.x + 3, block + Layout::kTranslation);
    }
    std::copy(disparityToDepth, disparityToDepth + 16, numbers + Layout::kDisparityToDepth);
    for (int k = 0; k < 2; ++k)
        std::copy(&rectifyMatrices[k].r0, &rectifyMatrices[k].r0 + 9, numbers + Layout::kHomographies + 9 * k);
    // Every number is a float.
    const std::string text =
        Layout::Text(numbers, [](double v) { return NumberText::Shortest(static_cast<float>(v)); });
    // The bytes go out in binary mode, so line ends are not translated and the file is the same on
    // each platform.
    return WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool MakeSampleRig(const char* dir)
{
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // Decides success in place of the error from create_directories, so a directory that already
    // exists is fine. Passing an error code keeps both calls from throwing on file system errors.
    if (!std::filesystem::is_directory(dir, error))
    {
        std::printf("error: could not create directory %s\n", dir);
        return false;
    }
    const CSampleRig rig;
    const std::string base = std::string(dir) + "/";
    const char* const images[2] = {"distorted_left.bmp", "distorted_right.bmp"};
    // One buffer serves both pictures, since Render overwrites all of it.
    CPixelImage picture(CSampleRig::kWidth, CSampleRig::kHeight, Rgb24);
    for (int i = 0; i < 2; ++i)
    {
        const std::string path = base + images[i];
        rig.Render(i, true, &picture);
        if (!picture.WriteBmpFile(path.c_str()))
        {
            std::printf("error: could not write %s\n", path.c_str());
            // Files written before a failure stay in place.
            return false;
        }
        std::printf("wrote %s\n", path.c_str());
    }
    const std::string calibration = base + "camera_brenx_640x480_4mm.txt";
    if (!rig.WriteCalibration(calibration.c_str()))
    {
        std::printf("error: could not write %s\n", calibration.c_str());
        return false;
    }
    std::printf("wrote %s\n", calibration.c_str());
    return true;
}
