#pragma once

#include <string>

#include "calibration/LensModel.h"

// A calibrated two-camera rig as the calibration tools people use describe
// it, in double precision: per camera its image size, camera matrix and lens
// model, the pose of camera 1 relative to camera 0, and, when the file has
// it or ComputeRectification made it, the rectification.
class CStereoRig
{
public:
    // The lens models of the common calibration formats (LensModel.h),
    // each evaluated with the exact formula of its source.
    using LensModel = LensModelId;

    struct Camera
    {
        // 0 x 0 when the file does not give the size (OpenCV's stereo files
        // often do not); SetImageSize fills it from the images.
        int width = 0;
        int height = 0;
        double K[9] = {};  // row-major: fx 0 cx / 0 fy cy / 0 0 1
        LensModel model = LensModel::RadialTangential;
        double coeffs[CLensModel::kMaxCoefficients] = {};  // in the order of the model; the rest zero

        const CLensModel& Lens() const { return CLensModel::Of(model); }
        // The model and its first count coefficients; the rest zero.
        void SetLens(LensModel lens, const double* values, int count);

        // Normalised ideal point (x, y) on the plane z = 1 to the distorted
        // pixel the lens images it at.
        void Distort(double x, double y, double& u, double& v) const;
        // A ray in the camera frame to the pixel the lens images it at;
        // false outside the model's domain.
        bool Project(const double ray[3], double& u, double& v) const;
        // count rays (three numbers each) to count pixels (two each), not
        // a number where a ray lies outside the model's domain.
        void ProjectRays(const double* rays, int count, double* pixels) const
        {
            Lens().project(coeffs, K, rays, count, pixels);
        }
        // The ray in the camera frame that the lens images at pixel (u, v).
        // False when no ray is found: the lens folds there or the solver
        // does not settle.
        bool Unproject(double u, double v, double ray[3]) const;
        // The angle from the axis (radians) within which the lens images
        // rays one to one (CLensModel::reach).
        double Reach() const { return Lens().reach(coeffs); }
        // Its cosine, the bound rays' z / |ray| must exceed; -1 for a lens
        // that reaches all round.
        double ReachCosine() const
        {
            const double reach = Reach();
            return reach < LensMath::kPi ? LensMath::Cos(reach) : -1;
        }
    };

    Camera cameras[2];
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // x1 = R * x0 + T
    double T[3] = {};                           // in the unit of the file
    bool rectified = false;
    double R1[9] = {}, R2[9] = {};    // camera -> rectified camera rotations
    double P1[12] = {}, P2[12] = {};  // rectified projections (3x4, row-major)
    double Q[16] = {};                // disparity-to-depth
    // Where the rig came from: "velmora", "opencv", "ros" or "kalibr", and
    // the file.
    std::string format;
    std::string path;
    // The cameras of the file (a camchain may hold more than two) and the
    // two of them that make this rig.
    int cameraCount = 2;
    int pair[2] = {0, 1};
    // What CStereoMapper builds the maps from: this record (the lens models
    // in double precision), or the toolkit's own file at path through the
    // demo's classes (the demo's float geometry, so the demo's maps bit for
    // bit). ReadVelmoraFile sets VelmoraFile; ComputeRectification, whose
    // rectification is no longer the file's, sets Record.
    enum class MapSource
    {
        Record,
        VelmoraFile
    };
    MapSource maps = MapSource::Record;

    // Rectification from R and T alone: each camera turned half the relative
    // rotation, the baseline along the rows, one camera matrix for both,
    // zero disparity at infinity. alpha 0 keeps only pixels valid in both
    // images, 1 every source pixel (of a lens that sees further, those
    // within kMaxRectifiedDegrees of the rectified axis; of a lens that
    // folds inside its image, those within its reach). fovDegrees, when
    // not 0, takes the place of alpha: the rectified images span that many
    // degrees across their width, centred on the rectified axis. A rig
    // whose baseline is more vertical than horizontal is aligned with the
    // columns instead. False for alpha outside [0, 1], a field of view
    // outside (0, 2 kMaxRectifiedDegrees], cameras of two sizes or of no
    // size (see HasImageSize), and rigs that cannot be rectified, with the
    // reason (one of the k... texts below) in reason.
    bool ComputeRectification(double alpha, std::string& reason, double fovDegrees = 0);
    bool ComputeRectification(double alpha);
    static constexpr double kMaxRectifiedDegrees = 80;
    static constexpr const char* kNoBaseline = "the cameras sit in one place (no baseline)";
    static constexpr const char* kNoCommonView = "the cameras do not share a view";
    static constexpr const char* kSizesDiffer = "the cameras differ in image size";
    static constexpr const char* kNoRay = "a camera images no ray at its principal point";
    // What every tool and the Python module say when a rig cannot be
    // rectified: "PATH: the rig cannot be rectified: REASON".
    std::string CannotRectify(const std::string& reason) const;
    // Per camera, what limits the part of its image a rectification can
    // use, for velmora-calib show: empty, or "the lens folds back beyond
    // 38.2 degrees from the axis; the image reaches 41.0", or "the image
    // reaches 119.3 degrees from the axis; a rectified image holds 80".
    std::string RectificationLimit(int camera) const;

    // Whether the file gave the cameras' image size (both or neither do).
    bool HasImageSize() const;
    // What the tools say when it did not and they need it.
    static constexpr const char* kNoImageSize = "the image size (image_width, image_height) is not in the file";

    // The size of the images the rig is used with: fills both cameras' size
    // when the file did not give it (a rectified rig must then leave
    // something in view, see Usable); for a rig that has one, true only
    // when it is the same. On failure error says why and the record is
    // untouched.
    bool SetImageSize(int width, int height, std::string& error);
    // For a caller that will not use the file's rectification (it computes
    // another, or only undistorts): a rectification that leaves nothing in
    // view at the images' size is then no reason to refuse the rig.
    void ForgetRectification() { rectified = false; }
    // Whether the record describes a rig whose images can be mapped: every
    // number finite and, for a rectified rig of known size, some pixel of
    // the rectified images seen by both cameras (CRectifiedView). The
    // calibration readers refuse what fails, with the problem this gives.
    bool Usable(std::string& problem) const;
    static constexpr const char* kNothingInView =
        "the rectification leaves nothing in view: no rectified pixel comes from inside both images";

    // Empty when images of width x height fit camera k, otherwise what the
    // tools say: "W x H pixels, the calibration is for w x h".
    std::string SizeMismatch(int camera, int width, int height) const;

    // The rig for images of another resolution, width x height, as binning
    // or resizing makes them from the calibrated ones: sx = width / W and
    // sy = height / H. The rig for a region of interest of the calibrated
    // images, width x height at (x, y). Both transform the camera matrices
    // as ROS's image_geometry does: fx' = fx sx, cx' = cx sx (fy, cy with
    // sy), and for a region cx' = cx - x, cy' = cy - y; a rectification
    // goes with them (its projections alike, Q to match), except a resize
    // that scales the two axes differently, which leaves the rig without
    // one. False, with error and out untouched, for a size that is none, a
    // region outside the images, or a rig without image size.
    bool Resized(int width, int height, CStereoRig& out, std::string& error) const;
    // Resized to factor times the size (0.5: 2x2 binning); false also when
    // that is no whole number of pixels.
    bool Scaled(double factor, CStereoRig& out, std::string& error) const;
    bool Cropped(int x, int y, int width, int height, CStereoRig& out, std::string& error) const;

    // Fills the record from the toolkit's own calibration file, read as the
    // demo reads it (CStereoCameraModel, float): K from the focal lengths
    // and principal points, the four lens coefficients with k3 = 0, R and T
    // of camera 1 relative to camera 0, and the rectification of the
    // trailer when it has the standard form (one camera matrix, rotations,
    // Q of horizontal zero-disparity stereo); otherwise rectified is false.
    // On failure error says what is missing and the record is untouched; a
    // path that is not a regular file of at most 1 MiB is not read.
    bool ReadVelmoraFile(const std::string& path, std::string& error);

    // An OpenCV distortion vector of 4, 5, 8, 12 or 14 coefficients as a lens
    // model: 4 and 5 are RadialTangential, 8 Rational, and so are 12 and 14
    // when their thin-prism (s1..s4) and tilt (tauX, tauY) terms are zero;
    // with fisheye, cv::fisheye's 4 (Equidistant). Otherwise false, with
    // error naming the count or the term in the way, and camera untouched.
    static bool LensFromOpenCV(const double* coeffs, int count, Camera& camera,
                               std::string& error, bool fisheye = false);
};
