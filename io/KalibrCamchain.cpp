/*
 * Converts between Kalibr camchain documents and a stereo rig. Read counts the cameras, reads the
 * intrinsics and lens of each, chains their relative poses into one pose per camera measured from
 * cam0, and combines the two chosen ones into the rig's R and T; the caller's rig is replaced only
 * once the pair has passed its check. Write does the reverse for the rig's two cameras, building
 * the text line by line. Both take model names and parameter counts from the kalibr spellings of
 * CLensModel, so that table decides which lenses the format covers.
 */
#include "io/KalibrCamchain.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/Matrix3d.h"
#include "calibration/StereoRig.h"
#include "io/FormatSupport.h"

namespace {

using Node = CDocument::Node;

bool ReadName(const CDocument& doc, const Node& cam, const std::string& prefix, const char* key, std::string& name,
              std::string& error)
{
    const Node* node = cam.Find(key);
    if (node == nullptr || node->kind != Node::Kind::Text)
    {
        // A missing key has no node of its own, so the error is placed at the camera instead.
        error = doc.Error(node != nullptr ? node : &cam, prefix + key, node == nullptr ? "key missing" : "not a name");
        return false;
    }
    name = node->text;
    return true;
}

// The lens spellings of the models, for one camera_model or for all.
struct Spelling
{
    // The second pointer leads into this model's own kalibr table, so it is valid as long as the
    // model is.
    const CLensModel* model;
    const CLensModel::KalibrSpelling* kalibr;
};

std::vector<Spelling> Spellings(const std::string& cameraModel)
{
    // An empty cameraModel selects the spellings of all models, which ReadCamera uses for its
    // message. Entries with a null cameraModel are unused slots and are skipped.
    std::vector<Spelling> found;
    for (int m = 0; m < CLensModel::Count(); ++m)
        for (const CLensModel::KalibrSpelling& k : CLensModel::All()[m]->kalibr)
            if (k.cameraModel != nullptr && (cameraModel.empty() || cameraModel == k.cameraModel))
                found.push_back({CLensModel::All()[m], &k});
    return found;
}

// "a, b, c", each name once.
std::string NameList(const std::vector<const char*>& names)
{
    // Keeps the order of first appearance: a, b, a gives "a, b". Several spellings can share a
    // camera model, hence the repeats.
    std::vector<std::string> unique;
    for (const char* name : names)
        if (std::find(unique.begin(), unique.end(), name) == unique.end()) unique.push_back(name);
    std::string list;
    for (const std::string& name : unique) list += (list.empty() ? "" : ", ") + name;
    return list;
}

// The order of the reads matters: camera_model gives the number of projection parameters, and with
// it the length of intrinsics, and distortion_model then picks one spelling among those of that
// camera model.
bool ReadCamera(const CDocument& doc, const std::string& name, CStereoRig::Camera& camera, std::string& error)
{
    const Node* cam = doc.root.Find(name);
    if (cam == nullptr || cam->kind != Node::Kind::Map)
    {
        error = doc.Error(cam, name, cam == nullptr ? "key missing" : "not a map of camera keys");
        return false;
    }
    const std::string prefix = name + ".";
    std::string model, distortion;
    if (!ReadName(doc, *cam, prefix, "camera_model", model, error)) return false;
    const std::vector<Spelling> spellings = Spellings(model);
    if (spellings.empty())
    {
        std::vector<const char*> models;
        for (const Spelling& s : Spellings("")) models.push_back(s.kalibr->cameraModel);
        // A list without a comma holds one name, and the message then ends in " only)".
        const std::string list = NameList(models);
        error = doc.Error(cam->Find("camera_model"), prefix + "camera_model",
                          "\"" + model + "\" is not supported (" + list +
                              (list.find(',') == std::string::npos ? " only)" : ")"));
        return false;
    }
    // The projection's own parameters come before fu fv pu pv.
    const int p = spellings[0].kalibr->projectionCount;
    // Room for the p projection parameters and the four pinhole numbers. Since p comes from the
    // first spelling but is used with whichever one is chosen below, all spellings of one
    // camera_model must share the same projectionCount.
    double intrinsics[CLensModel::kMaxCoefficients + 4];
    if (!doc.Matrix(*cam, "intrinsics", 1, p + 4, intrinsics, error, prefix + "intrinsics")) return false;
    // With p = 1 the list has five numbers and fu is the second, intrinsics[1].
    const double* pinhole = intrinsics + p;
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // as well.
    if (!(pinhole[0] > 0) || !(pinhole[1] > 0))
    {
        error = doc.Error(cam->Find("intrinsics"), prefix + "intrinsics", "focal lengths must be positive");
        return false;
    }
    FormatSupport::SetCameraMatrix(camera, pinhole[0], pinhole[1], pinhole[2], pinhole[3]);

    if (!ReadName(doc, *cam, prefix, "distortion_model", distortion, error)) return false;
    std::vector<double> d;
    const Node* coeffs = cam->Find("distortion_coeffs");
    if (!doc.Vector(*cam, "distortion_coeffs", d, error, prefix + "distortion_coeffs")) return false;
    const Spelling* spelling = nullptr;
    std::vector<const char*> distortions, none;
    // Distortion models without coefficients are gathered apart, so that the message for an
    // unknown name lists them last.
    for (const Spelling& s : spellings)
    {
        if (distortion == s.kalibr->distortionModel) spelling = &s;
        (s.kalibr->distortionCount > 0 ? distortions : none).push_back(s.kalibr->distortionModel);
    }
    if (spelling == nullptr)
    {
        distortions.insert(distortions.end(), none.begin(), none.end());
        error = doc.Error(cam->Find("distortion_model"), prefix + "distortion_model",
                          "\"" + distortion + "\" is not supported (" + NameList(distortions) + ")");
        return false;
    }
    const int count = spelling->kalibr->distortionCount;
    // Must come before the copy into values below, which has a fixed size and takes as many
    // numbers as the file gave.
    if (d.size() != static_cast<size_t>(count))
    {
        error = doc.Error(coeffs, prefix + "distortion_coeffs",
                          std::to_string(d.size()) + " numbers, " + distortion + " has " + std::to_string(count));
        return false;
    }
    // The lens keeps its projection parameters first and the distortion after them. With p = 1 and
    // four distortion coefficients, values[0] comes from intrinsics and values[1] to values[4]
    // from d.
    double values[CLensModel::kMaxCoefficients];
    std::copy(intrinsics, intrinsics + p, values);
    std::copy(d.begin(), d.end(), values + p);
    camera.SetLens(spelling->model->id, values, p + count);

    double resolution[2];
    if (!doc.Matrix(*cam, "resolution", 1, 2, resolution, error, prefix + "resolution")) return false;
    // Read as doubles, so each must be proved whole and in range before the cast to int: 640.5, 0
    // and 65537 are refused, and so is NaN, which differs from its own floor.
    for (double r : resolution)
        if (r != std::floor(r) || r < 1 || r > 65536)
        {
            error = doc.Error(cam->Find("resolution"), prefix + "resolution", "not an image size in pixels");
            return false;
        }
    camera.width = static_cast<int>(resolution[0]);
    camera.height = static_cast<int>(resolution[1]);
    return true;
}

// A pose as Kalibr writes it, a 4x4 rigid transform: x_to = R x_from + T.
struct Pose
{
    // A new pose is the identity, which ChainPoses relies on for cam0.
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double T[3] = {};

    // this after first: x = this (first (x)).
    Pose After(const Pose& first) const
    {
        // Putting first into this gives R (R1 x + T1) + T, so the rotation is R R1 and the
        // translation R T1 + T. The result is built in a new pose, so neither operand changes.
        Pose p;
        Matrix3d::Multiply(R, first.R, p.R);
        Matrix3d::Apply(R, first.T, p.T);
        for (int i = 0; i < 3; ++i) p.T[i] += T[i];
        return p;
    }
    Pose Inverse() const
    {
        // Solving y = R x + T gives x = R' y - R' T, with R' the transpose. That equals the
        // inverse only for a rotation, which ReadPose has checked for poses from a file.
        Pose p;
        Matrix3d::Transpose(R, p.R);
        Matrix3d::Apply(p.R, T, p.T);
        for (double& t : p.T) t = -t;
        return p;
    }
};

// The key of cam as a pose; false, with the error, when it is not one.
bool ReadPose(const CDocument& doc, const Node& cam, const std::string& prefix, const char* key, Pose& pose,
              std::string& error)
{
    // Row by row: row i starts at 4 * i, so the translation is T[3], T[7] and T[11], and the last
    // row is T[12] to T[15].
    double T[16];
    if (!doc.Matrix(cam, key, 4, 4, T, error, prefix + key)) return false;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j) pose.R[3 * i + j] = T[4 * i + j];
        pose.T[i] = T[4 * i + 3];
    }
    // The last row is compared exactly, while the 3x3 part is judged by IsRotation. The pose is
    // already filled in at this point, so a caller must not use it after a false return.
    if (T[12] != 0 || T[13] != 0 || T[14] != 0 || T[15] != 1 || !FormatSupport::IsRotation(pose.R))
    {
        error = doc.Error(cam.Find(key), prefix + key, "not a rigid transform");
        return false;
    }
    return true;
}

// The camera's pose against the IMU, x_cam = T_cam_imu x_imu, from
// T_cam_imu or the inverse T_imu_cam; found false when it gives neither.
bool ImuPose(const CDocument& doc, const Node& cam, const std::string& prefix, Pose& pose, bool& found,
             std::string& error)
{
    // The return value and found say different things: false means a key is there but malformed,
    // while true with found false means the camera has neither key. T_cam_imu wins when both are
    // given.
    found = true;
    if (cam.Find("T_cam_imu") != nullptr) return ReadPose(doc, cam, prefix, "T_cam_imu", pose, error);
    if (cam.Find("T_imu_cam") == nullptr)
    {
        found = false;
        return true;
    }
    Pose inverse;
    if (!ReadPose(doc, cam, prefix, "T_imu_cam", inverse, error)) return false;
    pose = inverse.Inverse();
    return true;
}

std::string Name(int index)
{
    return "cam" + std::to_string(index);
}

// The number of cameras, cam0 up to the first that is missing.
int CameraCount(const CDocument& doc)
{
    // A gap ends the chain: with cam0, cam1 and cam3 the count is 2 and cam3 is not looked at.
    int n = 0;
    while (doc.root.Find(Name(n)) != nullptr) ++n;
    return n;
}

// Where each camera of the chain is, x_n = pose[n] x_0: from each camera's
// T_cn_cnm1 (the pose against the camera before it) or, where a camera has
// none, from its pose against the IMU and that of the camera before it.
bool ChainPoses(const CDocument& doc, int count, std::vector<Pose>& poses, std::string& error)
{
    // cam0 is the reference, so its pose stays the identity and the loop starts at 1.
    poses.assign(count, Pose());
    for (int n = 1; n < count; ++n)
    {
        // Find cannot give null here as long as count comes from CameraCount, which has found each
        // of these names.
        const Node& cam = *doc.root.Find(Name(n));
        const std::string prefix = Name(n) + ".";
        Pose link;
        if (cam.Find("T_cn_cnm1") != nullptr)
        {
            if (!ReadPose(doc, cam, prefix, "T_cn_cnm1", link, error)) return false;
        }
        else
        {
            const Node& before = *doc.root.Find(Name(n - 1));
            Pose here, there;
            bool hereFound, thereFound;
            if (!ImuPose(doc, cam, prefix, here, hereFound, error) ||
                !ImuPose(doc, before, Name(n - 1) + ".", there, thereFound, error))
                return false;
            // Both cameras must give an IMU pose, because the link goes from the one before to the
            // IMU and from there to this one.
            if (!hereFound || !thereFound)
            {
                error = doc.Error(&cam, prefix + "T_cn_cnm1",
                                  "key missing (nor do " + Name(n - 1) + " and " + Name(n) +
                                      " both give T_cam_imu or T_imu_cam)");
                return false;
            }
            // There inverted takes the previous camera's coordinates to the IMU, and here takes
            // them on to this camera. Without rotation, here at T = (3, 0, 0) and there at (1, 0,
            // 0) give a link of (2, 0, 0).
            link = here.After(there.Inverse());
        }
        // Uses the pose just computed for the camera before, so the cameras must be taken in
        // ascending order.
        poses[n] = link.After(poses[n - 1]);
    }
    return true;
}

}  // namespace

namespace KalibrCamchain
{

bool Recognise(const CDocument& doc)
{
    // A chain of one camera is recognised too, so that Read can refuse it with a message about the
    // missing cam1.
    return doc.root.Find("cam0") != nullptr;
}

bool Read(const CDocument& doc, int first, int second, CStereoRig& rig, std::string& error)
{
    const int count = CameraCount(doc);
    if (count < 2)
    {
        error = doc.Error(nullptr, "cam1", "key missing (a camchain of one camera is no stereo rig)");
        return false;
    }
    // A camchain of three cameras takes indices up to 2, and 3 is refused.
    for (int index : {first, second})
        if (index >= count)
        {
            error = doc.path + ": no camera " + std::to_string(index) + " (the camchain has cam0 to " +
                    Name(count - 1) + ")";
            return false;
        }
    CStereoRig read;
    read.format = "kalibr";
    read.path = doc.path;
    read.cameraCount = count;
    read.pair[0] = first, read.pair[1] = second;
    std::vector<CStereoRig::Camera> cameras(count);
    // The cameras outside the chosen pair are read as well, so a fault in one of them fails the
    // whole read.
    for (int n = 0; n < count; ++n)
        if (!ReadCamera(doc, Name(n), cameras[n], error)) return false;
    std::vector<Pose> poses;
    if (!ChainPoses(doc, count, poses, error)) return false;
    read.cameras[0] = cameras[first];
    read.cameras[1] = cameras[second];
    // Goes from the first camera back to cam0 and from there to the second, x_second = R x_first +
    // T. For the pair 0, 1 this is cam1's own link, and for 1, 0 its inverse.
    const Pose relative = poses[second].After(poses[first].Inverse());
    std::copy(relative.R, relative.R + 9, read.R);
    std::copy(relative.T, relative.T + 3, read.T);

    std::string problem;
    const FormatSupport::PairProblem pair = FormatSupport::CheckPair(read, problem);
    if (pair != FormatSupport::PairProblem::None)
    {
        // The error points at the second camera's key. A chain built from IMU poses may have no
        // T_cn_cnm1, and then the camera's node stands in for it.
        const Node& cam = *doc.root.Find(Name(second));
        const char* key = pair == FormatSupport::PairProblem::Size ? "resolution" : "T_cn_cnm1";
        error = doc.Error(cam.Find(key) != nullptr ? cam.Find(key) : &cam, Name(second) + "." + key, problem);
        return false;
    }
    rig = read;
    return true;
}

bool Write(const CStereoRig& rig, std::string& text, std::string& error)
{
    // Use text only after a true return: if the second camera's lens is refused, the first
    // camera's block is already in it.
    text.clear();
    if (!FormatSupport::CheckWritable(rig, error)) return false;
    for (int i = 0; i < 2; ++i)
    {
        const CStereoRig::Camera& c = rig.cameras[i];
        const CLensModel& lens = c.Lens();
        // The first spelling that holds every coefficient the lens has.
        const CLensModel::KalibrSpelling* spelling = nullptr;
        // The first nonzero coefficient that the first spelling tried has no room for, kept for
        // the error message.
        int extra = -1;
        for (const CLensModel::KalibrSpelling& k : lens.kalibr)
        {
            if (k.cameraModel == nullptr || spelling != nullptr) continue;
            // A spelling stores the first held coefficients. Those beyond it may be dropped only
            // if they are zero: with held = 4, a nonzero coeffs[4] rules the spelling out, and a
            // zero one does not.
            const int held = k.projectionCount + k.distortionCount;
            int nonzero = -1;
            for (int j = held; j < lens.CoefficientCount(); ++j)
                if (c.coeffs[j] != 0 && nonzero < 0) nonzero = j;
            if (nonzero < 0)
                spelling = &k;
            else if (extra < 0)
                extra = nonzero;
        }
        if (spelling == nullptr)
        {
            // Each spelling that is tried and rejected leaves extra set, so a negative value here
            // means that the lens has no Kalibr name at all.
            error = FormatSupport::CameraLens(rig, i) +
                    (extra < 0 ? ", which camchain files do not name"
                               : std::string(" with ") + lens.coefficientNames[extra] + " = " +
                                     FormatSupport::Text(c.coeffs[extra]) + ", which Kalibr's " +
                                     lens.kalibr[0].distortionModel + " does not hold");
            return false;
        }
        const int p = spelling->projectionCount;
        // Projection parameters, then fu fv pu pv picked from the row-major K, the order in which
        // ReadCamera takes them apart again.
        std::vector<double> intrinsics(c.coeffs, c.coeffs + p);
        for (double v : {c.K[0], c.K[4], c.K[2], c.K[5]}) intrinsics.push_back(v);
        text += Name(i) + ":\n";
        // cam0 starts the chain and gets no pose. The rig's R and T take the first camera's
        // coordinates to the second, which is what T_cn_cnm1 means for cam1.
        if (i == 1)
        {
            text += "  T_cn_cnm1:\n";
            for (int r = 0; r < 3; ++r)
            {
                const double row[4] = {rig.R[3 * r], rig.R[3 * r + 1], rig.R[3 * r + 2], rig.T[r]};
                text += "  - [" + FormatSupport::Row(row, 4, ", ") + "]\n";
            }
            // ReadPose compares this row exactly, so it is written as fixed text.
            text += "  - [0.0, 0.0, 0.0, 1.0]\n";
        }
        // With two cameras, each one names the other's index.
        text += std::string("  cam_overlaps: [") + (i == 0 ? "1" : "0") + "]\n";
        text += std::string("  camera_model: ") + spelling->cameraModel + "\n";
        // Starts at p because the coefficients before it have gone into intrinsics.
        text += "  distortion_coeffs: [" + FormatSupport::Row(c.coeffs + p, spelling->distortionCount, ", ") + "]\n";
        text += std::string("  distortion_model: ") + spelling->distortionModel + "\n";
        text += "  intrinsics: [" + FormatSupport::Row(intrinsics.data(), static_cast<int>(intrinsics.size()), ", ") +
                "]\n";
        text += "  resolution: [" + std::to_string(c.width) + ", " + std::to_string(c.height) + "]\n";
    }
    return true;
}

}  // namespace KalibrCamchain
