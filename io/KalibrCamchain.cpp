#include "io/KalibrCamchain.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
        error = doc.Error(node != nullptr ? node : &cam, prefix + key, node == nullptr ? "key missing" : "not a name");
        return false;
    }
    name = node->text;
    return true;
}

// The lens spellings of the models, for one camera_model or for all.
struct Spelling
{
    const CLensModel* model;
    const CLensModel::KalibrSpelling* kalibr;
};

std::vector<Spelling> Spellings(const std::string& cameraModel)
{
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
    std::vector<std::string> unique;
    for (const char* name : names)
        if (std::find(unique.begin(), unique.end(), name) == unique.end()) unique.push_back(name);
    std::string list;
    for (const std::string& name : unique) list += (list.empty() ? "" : ", ") + name;
    return list;
}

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
        const std::string list = NameList(models);
        error = doc.Error(cam->Find("camera_model"), prefix + "camera_model",
                          "\"" + model + "\" is not supported (" + list +
                              (list.find(',') == std::string::npos ? " only)" : ")"));
        return false;
    }
    // The projection's own parameters come before fu fv pu pv.
    const int p = spellings[0].kalibr->projectionCount;
    double intrinsics[CLensModel::kMaxCoefficients + 4];
    if (!doc.Matrix(*cam, "intrinsics", 1, p + 4, intrinsics, error, prefix + "intrinsics")) return false;
    const double* pinhole = intrinsics + p;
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
    if (d.size() != static_cast<size_t>(count))
    {
        error = doc.Error(coeffs, prefix + "distortion_coeffs",
                          std::to_string(d.size()) + " numbers, " + distortion + " has " + std::to_string(count));
        return false;
    }
    double values[CLensModel::kMaxCoefficients];
    std::copy(intrinsics, intrinsics + p, values);
    std::copy(d.begin(), d.end(), values + p);
    camera.SetLens(spelling->model->id, values, p + count);

    double resolution[2];
    if (!doc.Matrix(*cam, "resolution", 1, 2, resolution, error, prefix + "resolution")) return false;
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

}  // namespace

namespace KalibrCamchain
{

bool Recognise(const CDocument& doc)
{
    return doc.root.Find("cam0") != nullptr;
}

bool Read(const CDocument& doc, CStereoRig& rig, std::string& error)
{
    CStereoRig read;
    read.format = "kalibr";
    read.path = doc.path;
    if (!ReadCamera(doc, "cam0", read.cameras[0], error) || !ReadCamera(doc, "cam1", read.cameras[1], error))
        return false;
    const Node& cam1 = *doc.root.Find("cam1");
    double T[16];
    if (!doc.Matrix(cam1, "T_cn_cnm1", 4, 4, T, error, "cam1.T_cn_cnm1")) return false;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j) read.R[3 * i + j] = T[4 * i + j];
        read.T[i] = T[4 * i + 3];
    }
    if (T[12] != 0 || T[13] != 0 || T[14] != 0 || T[15] != 1 || !FormatSupport::IsRotation(read.R))
    {
        error = doc.Error(cam1.Find("T_cn_cnm1"), "cam1.T_cn_cnm1", "not a rigid transform");
        return false;
    }
    std::string problem;
    const FormatSupport::PairProblem pair = FormatSupport::CheckPair(read, problem);
    if (pair != FormatSupport::PairProblem::None)
    {
        const char* key = pair == FormatSupport::PairProblem::Size ? "resolution" : "T_cn_cnm1";
        error = doc.Error(cam1.Find(key), std::string("cam1.") + key, problem);
        return false;
    }
    rig = read;
    return true;
}

}  // namespace KalibrCamchain
