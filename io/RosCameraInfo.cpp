/*
 * Converts between a pair of ROS camera_info files and one stereo rig. Recognise only looks for
 * keys; Read takes each document through ReadInfo, decides which is left and right from the
 * projection matrices, and works out the pose between the cameras from the rectification. Write
 * produces the text of one camera, so a whole rig takes a call for each index. Both directions
 * rest on one rule: the right camera's projection carries the baseline and the left one's does
 * not.
 */
#include "io/RosCameraInfo.h"

#include "calibration/StereoRig.h"
#include "io/FormatSupport.h"

namespace {

using Node = CDocument::Node;

// What one file contributes to the rig. doc is borrowed and has to outlive this, as later error
// messages go through it. R is 3x3 and P is 3x4, both row by row, so P[3] and P[7] are the first
// two entries of the fourth column.
struct CameraInfo
{
    const CDocument* doc;
    CStereoRig::Camera camera;
    double R[9], P[12];
};

// Stops at the first key that fails, with info perhaps partly filled, so the caller must not use
// info after false.
bool ReadInfo(const CDocument& doc, CameraInfo& info, std::string& error)
{
    const Node& root = doc.root;
    info.doc = &doc;
    if (!FormatSupport::ImageSize(doc, root, info.camera, error)) return false;
    if (!FormatSupport::CameraMatrix(doc, root, "camera_matrix", info.camera, error)) return false;

    // Without a distortion_model ROS's parser takes plumb_bob.
    const Node* model = root.Find("distortion_model");
    if (model != nullptr && model->kind != Node::Kind::Text)
    {
        error = doc.Error(model, "distortion_model", "not a model name");
        return false;
    }
    std::vector<double> d;
    if (!doc.Vector(root, "distortion_coefficients", d, error)) return false;
    const Node* coefficients = root.Find("distortion_coefficients");
    const std::string name = model != nullptr ? model->text : "plumb_bob";
    const CLensModel* lens = nullptr;
    std::string names;
    // Runs on after a match, so that names lists every supported model for the message below. Lens
    // models without a ROS name are passed over.
    for (int m = 0; m < CLensModel::Count(); ++m)
    {
        const CLensModel& candidate = *CLensModel::All()[m];
        if (candidate.ros.name == nullptr) continue;
        if (name == candidate.ros.name) lens = &candidate;
        names += (names.empty() ? "" : ", ") + std::string(candidate.ros.name);
    }
    if (lens == nullptr)
    {
        error = doc.Error(model, "distortion_model", "\"" + name + "\" is not supported (" + names + ")");
        return false;
    }
    // Shorter vectors are the model with the rest zero, as ROS's camera
    // models take them.
    const int count = static_cast<int>(d.size());
    // A model that pads accepts any count up to its own: with five coefficients, four numbers pass
    // and six do not. For the others the count is checked against ros.counts.
    if (!(lens->ros.pads ? count <= lens->CoefficientCount() : CLensModel::Lists(lens->ros.counts, count)))
    {
        error = doc.Error(coefficients, "distortion_coefficients",
                          std::to_string(d.size()) + " numbers, " + name + " has " +
                              std::to_string(lens->CoefficientCount()));
        return false;
    }
    info.camera.SetLens(lens->id, d.data(), static_cast<int>(d.size()));
    // Looked up ahead of the parsing below, so that a missing matrix is reported as a missing
    // pose.
    for (const char* key : {"rectification_matrix", "projection_matrix"})
        if (root.Find(key) == nullptr)
        {
            error = doc.Error(nullptr, key, "key missing (without R and P a camera_info pair holds no pose)");
            return false;
        }
    return FormatSupport::Rotation(doc, root, "rectification_matrix", info.R, error) &&
           doc.Matrix(root, "projection_matrix", 3, 4, info.P, error);
}

// values must hold rows * cols numbers, row by row; they go out as one flat list.
void AppendMatrix(std::string& text, const char* key, const double* values, int rows, int cols)
{
    text += std::string(key) + ":\n  rows: " + std::to_string(rows) + "\n  cols: " + std::to_string(cols) +
            "\n  data: [" + FormatSupport::Row(values, rows * cols, ", ") + "]\n";
}

}  // namespace

namespace RosCameraInfo
{

// A camera_matrix with a distortion_model, or, where a file leaves that out
// (ROS then takes plumb_bob), with a projection_matrix.
bool Recognise(const CDocument& doc)
{
    const Node& root = doc.root;
    return root.Find("camera_matrix") != nullptr &&
           (root.Find("distortion_model") != nullptr || root.Find("projection_matrix") != nullptr);
}

bool Read(const std::vector<const CDocument*>& docs, CStereoRig& rig, std::string& error)
{
    // The message uses docs[0], so the list must not be empty; RigFiles turns away an empty list
    // of paths before it gets here.
    if (docs.size() != 2)
    {
        error = docs[0]->path + ": a camera_info file holds one camera; give the left and the right file";
        return false;
    }
    CameraInfo info[2];
    for (int i = 0; i < 2; ++i)
        if (!ReadInfo(*docs[i], info[i], error)) return false;
    // The right camera's projection carries -fx' * B (or -fy' * B for a
    // vertical rig); the left one's is zero.
    auto Baseline = [](const CameraInfo& c) { return FormatSupport::CarriesBaseline(c.P); };
    // Equal answers mean both or neither, and in either case left and right cannot be told apart.
    if (Baseline(info[0]) == Baseline(info[1]))
    {
        const Node* p = docs[1]->root.Find("projection_matrix");
        error = docs[1]->Error(p, "projection_matrix",
                               Baseline(info[0]) ? "both files carry a baseline (is one of them the left camera?)"
                                                 : "neither file carries a baseline (-fx' * B in the right camera's)");
        return false;
    }
    // The baseline decides, not the order of the files: given right then left, info[1] still
    // becomes the left camera.
    const CameraInfo& left = Baseline(info[0]) ? info[1] : info[0];
    const CameraInfo& right = Baseline(info[0]) ? info[0] : info[1];

    CStereoRig read;
    read.format = "ros";
    read.path = left.doc->path;
    read.cameras[0] = left.camera;
    read.cameras[1] = right.camera;
    // Rectified right = rectified left + (Tx, Ty, 0): R = R2^T R1, T = R2^T t.
    const double t[3] = {right.P[3] / right.P[0], right.P[7] / right.P[5], 0};
    // This follows from R2 X2 = R1 X1 + t. The elements i, 3 + i and 6 + i of right.R are column i
    // of R2, hence row i of its transpose. With fx' = 500 and P[3] = -50, t[0] is -50 / 500 =
    // -0.1, and if both rotations are the identity, T is (-0.1, 0, 0).
    for (int i = 0; i < 3; ++i)
    {
        read.T[i] = right.R[i] * t[0] + right.R[3 + i] * t[1] + right.R[6 + i] * t[2];
        for (int j = 0; j < 3; ++j)
            read.R[3 * i + j] = right.R[i] * left.R[j] + right.R[3 + i] * left.R[3 + j] + right.R[6 + i] * left.R[6 + j];
    }
    // The rectification is kept as the files give it. Q is derived from P1 and P2, so those have
    // to be filled first.
    read.rectified = true;
    for (int i = 0; i < 9; ++i) read.R1[i] = left.R[i], read.R2[i] = right.R[i];
    for (int i = 0; i < 12; ++i) read.P1[i] = left.P[i], read.P2[i] = right.P[i];
    FormatSupport::DisparityToDepth(read.P1, read.P2, read.Q);

    std::string problem;
    if (FormatSupport::CheckPair(read, problem) != FormatSupport::PairProblem::None)
    {
        error = right.doc->Error(right.doc->root.Find("image_width"), "image_width", problem + " (" + left.doc->path + ")");
        return false;
    }
    rig = read;
    return true;
}

// index is 0 for the left camera and 1 for the right. A rig swapped by RigFiles::Load stops at the
// first check unless it has been given a rectification since.
bool Write(const CStereoRig& rig, int index, std::string& text, std::string& error)
{
    if (!rig.rectified)
    {
        error = "the rig has no rectification to write";
        return false;
    }
    if (!rig.HasImageSize())
    {
        error = CStereoRig::kNoImageSize;
        return false;
    }
    if (!FormatSupport::CheckWritable(rig, error)) return false;
    // The reader tells the right camera by the baseline in its projection.
    if (FormatSupport::CarriesBaseline(rig.P1))
    {
        // With a baseline in both projections, Read would refuse the pair.
        error = "P1 carries a baseline, which camera_info keeps for the right camera";
        return false;
    }
    const CStereoRig::Camera& c = rig.cameras[index];
    const char* model = c.Lens().ros.name;
    if (model == nullptr)
    {
        error = FormatSupport::CameraLens(rig, index) + ", which camera_info files do not name";
        return false;
    }
    const std::vector<double> d = FormatSupport::Coefficients(c);
    // Assigned, not appended: earlier content of text is replaced here, and is left alone when a
    // check above fails.
    text = "image_width: " + std::to_string(c.width) + "\nimage_height: " + std::to_string(c.height) +
           "\ncamera_name: " + (index == 0 ? "left" : "right") + "\n";
    AppendMatrix(text, "camera_matrix", c.K, 3, 3);
    text += std::string("distortion_model: ") + model + "\n";
    // Written as a single row, with the number of coefficients as cols; ReadInfo checks that
    // number against the model when the file is read back.
    AppendMatrix(text, "distortion_coefficients", d.data(), 1, static_cast<int>(d.size()));
    AppendMatrix(text, "rectification_matrix", index == 0 ? rig.R1 : rig.R2, 3, 3);
    AppendMatrix(text, "projection_matrix", index == 0 ? rig.P1 : rig.P2, 3, 4);
    return true;
}

}  // namespace RosCameraInfo
