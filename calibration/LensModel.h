#pragma once

#include <string>

// The lens models of the calibration formats, one descriptor each: how each
// format names the model, its coefficients, and how it images a ray, in
// double precision. Readers, writers, the tools and the Python module go
// through CLensModel::All() instead of naming models. A new model is a
// descriptor in a source file of its own (as RadialTangentialLens.cpp), its
// id below and its line in LensModel.cpp.

// What a rig record keeps; the descriptor's place in All(). Pickled Python
// rigs hold the number, so ids are never reused.
enum class LensModelId
{
    RadialTangential,
    Rational,
    Equidistant
};

class CLensModel
{
public:
    static const int kMaxCoefficients = 8;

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
    // model's own count is the one written).
    struct RosSpelling
    {
        const char* name;  // null: ROS has no such lens
        int counts[4];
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
    bool (*inDomain)(const double* coeffs, const double ray[3]);
    // A ray of the domain to the distorted point on the normalised image
    // plane, which the camera matrix takes to the pixel.
    void (*project)(const double* coeffs, const double ray[3], double& x, double& y);
    // A distorted normalised point to a ray (unit length or with z = 1)
    // that the lens images there; it may lie outside the domain where the
    // lens sees further than the projection reaches (a fisheye beyond 90
    // degrees). False where there is none: the lens folds there, or the
    // solver does not settle.
    bool (*unproject)(const double* coeffs, double x, double y, double ray[3]);

    Example example;

    int CoefficientCount() const;
    // "k1 k2 p1 p2 k3"
    std::string CoefficientList() const;

    // Whether count is among counts (a list of a spelling, ended by 0).
    static bool Lists(const int (&counts)[4], int count);

    static const CLensModel& Of(LensModelId id);
    // Every model, in the order of their ids.
    static const CLensModel* const* All();
    static int Count();

    // What the pinhole models share: the domain z > 0, and a distortion on
    // the plane z = 1, inverted by Newton's method from the distorted point
    // (the Jacobian by central differences, whose error only slows
    // convergence, never moves the root); no ray where the Jacobian's
    // determinant is not positive or Newton does not settle.
    using PlaneDistortion = void (*)(const double* coeffs, double x, double y, double& xd, double& yd);
    static bool InFront(const double* coeffs, const double ray[3]);
    static bool InvertOnPlane(PlaneDistortion distort, const double* coeffs, double xd, double yd, double ray[3]);
    template <PlaneDistortion distort>
    static void ProjectOnPlane(const double* coeffs, const double ray[3], double& x, double& y)
    {
        const double w = 1 / ray[2];
        distort(coeffs, ray[0] * w, ray[1] * w, x, y);
    }
    template <PlaneDistortion distort>
    static bool UnprojectOnPlane(const double* coeffs, double x, double y, double ray[3])
    {
        return InvertOnPlane(distort, coeffs, x, y, ray);
    }
};
