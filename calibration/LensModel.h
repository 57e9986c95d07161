#pragma once

#include "calibration/LensMath.h"

#include <cmath>
#include <string>

// The lens models of the calibration formats, one descriptor each: how each
// format names the model, its coefficients, and how it images a ray, in
// double precision. Readers, writers, the tools and the Python module go
// through CLensModel::All() instead of naming models. A new model is a
// descriptor in a source file of its own (as RadialTangentialLens.cpp), its
// id below, and its line in LensModel.cpp and calibration/CMakeLists.txt.

// What a rig record keeps; the descriptor's place in All(). Pickled Python
// rigs hold the number, so ids are never reused.
enum class LensModelId
{
    RadialTangential,
    Rational,
    Equidistant,
    Unified,
    DoubleSphere,
    ExtendedUnified,
    Fov
};

class CLensModel
{
public:
    static constexpr int kMaxCoefficients = 8;

    // An OpenCV distortion vector (cv::fisheye's, with fisheye_model: 1,
    // when fisheye): the lengths read as this model, and the terms of the
    // longer ones, after the model's own, that must be zero.
    struct OpenCvSpelling
    {
        bool fisheye;
        int counts[4];           // 0 ends the list; none: OpenCV has no such lens
        const char* zeroTerms[6];
    };
    // camera_info's distortion_model, with the lengths of D it reads (the
    // model's own count is the one written); pads: any shorter D too, the
    // missing coefficients zero.
    struct RosSpelling
    {
        const char* name;  // null: ROS has no such lens
        int counts[4];
        bool pads;
    };
    // A camchain camera: camera_model, with that many parameters of the
    // projection before fu fv pu pv in intrinsics, and distortion_model,
    // with that many distortion_coeffs. The model's coefficients are the
    // projection's parameters, then the distortion_coeffs, the rest zero
    // (Kalibr's none is a lens whose distortion coefficients are all zero).
    struct KalibrSpelling
    {
        const char* cameraModel;  // null: no further spelling
        int projectionCount;
        const char* distortionModel;
        int distortionCount;
    };
    // A lens of this model as a 640 x 480 camera's calibration gives it: the
    // benchmarks' workload.
    struct Example
    {
        double focal;
        double coeffs[kMaxCoefficients];
    };

    LensModelId id;
    // The toolkit's name, which Python gives as Camera.model.
    const char* name;
    // What velmora-calib show and the errors call it ("equidistant fisheye").
    const char* title;
    const char* coefficientNames[kMaxCoefficients];  // in the record's order; null after the last
    OpenCvSpelling opencv;
    RosSpelling ros;
    KalibrSpelling kalibr[2];
    // How many leading coefficients (k1 k2 p1 p2, meaning there what they
    // mean here) the toolkit's own file holds: a lens of this model whose
    // other coefficients are zero can be written to it. 0: it cannot.
    int toolkitFileCount;

    // The rays the model images (camera frame, any length). The pinhole
    // models' domain is the half space in front of the camera (z > 0).
    using Domain = bool (*)(const double* coeffs, const double ray[3]);
    Domain inDomain;
    // Rays to the pixels (column, row) the lens images them at through the
    // camera matrix K (fx 0 cx / 0 fy cy / 0 0 1): count rays of three
    // numbers to count pixels of two, not a number for a ray outside the
    // domain. Many at once, as map building calls it for every pixel.
    void (*project)(const double* coeffs, const double K[9], const double* rays, int count, double* pixels);
    // A pixel to a ray (unit length or with z = 1) that the lens images
    // there; it may lie outside the domain where the lens sees further than
    // the projection reaches (a fisheye beyond 90 degrees). False where
    // there is none: the lens folds there, or the solver does not settle.
    bool (*unproject)(const double* coeffs, const double K[9], double u, double v, double ray[3]);
    // The angle from the axis (radians) up to which the lens images rays
    // one to one: beyond it the image folds back onto itself (a radius
    // that peaks and falls again). Pi where the domain alone bounds it.
    double (*reach)(const double* coeffs);

    Example example;

    int CoefficientCount() const;
    // "k1 k2 p1 p2 k3"
    std::string CoefficientList() const;

    // Whether count is among counts (a list of a spelling, ended by 0).
    static bool Lists(const int (&counts)[4], int count);

    static const CLensModel& Of(LensModelId id) { return *models[static_cast<int>(id)]; }
    // Every model, in the order of their ids.
    static const CLensModel* const* All() { return models; }
    static int Count();

    // The camera matrix between the normalised image plane and pixels.
    static void ToPixel(const double K[9], double x, double y, double pixel[2])
    {
        pixel[0] = K[0] * x + K[2];
        pixel[1] = K[4] * y + K[5];
    }
    static void FromPixel(const double K[9], double u, double v, double& x, double& y)
    {
        x = (u - K[2]) / K[0];
        y = (v - K[5]) / K[4];
    }

    // A model's project from its formula for lanes (LensFormulas.h) taken
    // one ray at a time: the reference the vector sets of the map builder
    // match bit for bit.
    using RayFormula = void (*)(const double* coeffs, const double K[9], double x, double y, double z,
                                double& u, double& v);
    // prepare: the constants the formula takes, worked out from the
    // coefficients once for the rays (the coefficients themselves unless
    // the model has such).
    using Constants = const double* (*)(const double* coeffs, double* constants);
    static const double* Coefficients(const double* coeffs, double*) { return coeffs; }
    template <RayFormula formula, Constants prepare = Coefficients>
    static void EachRay(const double* coeffs, const double K[9], const double* rays, int count, double* pixels)
    {
        double constants[kMaxCoefficients];
        coeffs = prepare(coeffs, constants);
        for (int i = 0; i < count; ++i)
        {
            const double* ray = rays + 3 * i;
            formula(coeffs, K, ray[0], ray[1], ray[2], pixels[2 * i], pixels[2 * i + 1]);
        }
    }

    // What the pinhole models share: the domain z > 0, and a distortion on
    // the plane z = 1, inverted by Newton's method from the distorted point
    // (the Jacobian by central differences, whose error only slows
    // convergence, never moves the root); no ray where the Jacobian's
    // determinant is not positive or Newton does not settle.
    using PlaneDistortion = void (*)(const double* coeffs, double x, double y, double& xd, double& yd);
    static bool InFront(const double*, const double ray[3]) { return ray[2] > 0; }
    static double Everywhere(const double*) { return LensMath::kPi; }
    // The radius on the plane where a plane distortion's distorted radius
    // first stops growing along any of a few meridians; infinite where it
    // grows out to 89.5 degrees. ReachOnPlane: as the angle of a pinhole.
    static double PlaneReach(PlaneDistortion distort, const double* coeffs);
    template <PlaneDistortion distort>
    static double ReachOnPlane(const double* coeffs)
    {
        return LensMath::Atan(PlaneReach(distort, coeffs));
    }
    static bool InvertOnPlane(PlaneDistortion distort, const double* coeffs, double xd, double yd, double ray[3]);
    template <PlaneDistortion distort>
    static bool UnprojectOnPlane(const double* coeffs, const double K[9], double u, double v, double ray[3])
    {
        double x, y;
        FromPixel(K, u, v, x, y);
        return InvertOnPlane(distort, coeffs, x, y, ray);
    }

private:
    static const CLensModel* const models[];
};
