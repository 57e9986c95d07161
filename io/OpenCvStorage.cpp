/*
 * Reads and writes a stereo rig under OpenCV's matrix names. Read treats the given documents as
 * one pool of keys: it fills a local rig with the two cameras, then the pose, then the optional
 * rectification, and hands it to the caller only after the pair check. A camera comes from the
 * numbered stereo keys if its matrix is there, otherwise from a single-camera file. Write makes
 * its checks before it touches text, then emits the matrices one after another through
 * AppendMatrix.
 */
#include "io/OpenCvStorage.h"

#include "calibration/StereoRig.h"
#include "io/FormatSupport.h"

namespace {

using Node = CDocument::Node;

// One of these is enough for Recognise, so a file with only R and T counts as this format too.
const char* const kStereoKeys[] = {"M1", "K1", "D1", "M2", "K2", "D2", "R", "T", "R1", "R2", "P1", "P2", "Q"};

// A single camera's file: its camera matrix and distortion vector, as
// OpenCV's calibration sample writes them and as cv::calibrateCamera names
// its arguments (with the spelling of the iai_kinect2 files).
struct SingleKeys
{
    const char* matrix;
    // In order of preference; nullptr fills an unused slot, which loops have to skip.
    const char* distortion[2];
};
const SingleKeys kSingleKeys[] = {{"camera_matrix", {"distortion_coefficients", nullptr}},
                                  {"cameraMatrix", {"distCoeffs", "distortionCoefficients"}}};

// The spelling of the single-camera keys doc uses, or null; distortion the
// key of its distortion vector, null where the file has none.
const SingleKeys* SingleCamera(const CDocument& doc, const char*& distortion)
{
    // The first matrix spelling found decides, even when no distortion key goes with it; the
    // caller reports that case. The result points into kSingleKeys and so stays valid.
    for (const SingleKeys& keys : kSingleKeys)
        if (doc.root.Find(keys.matrix) != nullptr)
        {
            distortion = nullptr;
            for (const char* d : keys.distortion)
                if (d != nullptr && distortion == nullptr && doc.root.Find(d) != nullptr) distortion = d;
            return &keys;
        }
    return nullptr;
}

// The keys of several files as one map; a key in two files is an error.
struct Keys
{
    // Only a reference, so the vector must outlive this object.
    const std::vector<const CDocument*>& docs;

    // A key found nowhere is no failure: the result is true with doc and node null, and callers
    // have to test doc. False means a duplicate, even if both files give the same value.
    bool Find(const std::string& key, const CDocument*& doc, const Node*& node, std::string& error) const
    {
        doc = nullptr;
        node = nullptr;
        for (const CDocument* d : docs)
        {
            const Node* n = d->root.Find(key);
            if (n == nullptr) continue;
            if (doc != nullptr)
            {
                error = d->Error(n, key, "also given in " + doc->path);
                return false;
            }
            doc = d, node = n;
        }
        return true;
    }
};

// A missing key means no fisheye lens, and any nonzero number means one. False is returned only
// for a value that cannot be read as a number.
bool Fisheye(const CDocument& doc, const Node& map, bool& fisheye, std::string& error)
{
    fisheye = false;
    const Node* node = map.Find("fisheye_model");
    double value = 0;
    if (node != nullptr && !doc.Number(*node, "fisheye_model", value, error)) return false;
    fisheye = value != 0;
    return true;
}

// OpenCvLens sees bare numbers and describes only the problem, so the document and key are added
// here.
bool Lens(const CDocument& doc, const Node& map, const std::string& key, bool fisheye,
          CStereoRig::Camera& camera, std::string& error)
{
    std::vector<double> d;
    if (!doc.Vector(map, key, d, error)) return false;
    std::string problem;
    if (FormatSupport::OpenCvLens(d, fisheye, camera, problem)) return true;
    error = doc.Error(map.Find(key), key, problem);
    return false;
}

// Camera index uses the keys numbered index + 1, so camera 0 reads M1 or K1, and D1. Stereo keys
// in any of the files take precedence over single-camera files. On failure camera may be partly
// filled, which is harmless to Read's caller because Read works on a local rig.
bool ReadCamera(const std::vector<const CDocument*>& docs, const Keys& keys, int index, CStereoRig::Camera& camera,
                std::string& error)
{
    // The camera matrix as OpenCV's stereo sample names it (M1) or as
    // stereoCalibrate's arguments do (K1).
    const std::string n = std::to_string(index + 1), d = "D" + n;
    std::string m = "M" + n;
    const CDocument* doc;
    const Node* node;
    if (!keys.Find(m, doc, node, error)) return false;
    const CDocument* other;
    const Node* otherNode;
    if (!keys.Find("K" + n, other, otherNode, error)) return false;
    if (doc != nullptr && other != nullptr)
    {
        error = other->Error(otherNode, "K" + n, "also given as " + m + " in " + doc->path);
        return false;
    }
    // From here m and doc stand for whichever spelling was found. If neither was, m stays "M1" or
    // "M2" for the error at the end.
    if (other != nullptr) m = "K" + n, doc = other;
    if (doc != nullptr)
    {
        // Stereo keys: the size and the fisheye mark may sit in any file.
        // OpenCV's own stereo sample writes no size at all: then it stays
        // 0 x 0, for the images to give.
        const CDocument *sizeDoc, *heightDoc, *flagDoc, *dDoc;
        const Node *sizeNode, *heightNode, *flagNode, *dNode;
        if (!keys.Find("image_width", sizeDoc, sizeNode, error) ||
            !keys.Find("image_height", heightDoc, heightNode, error) ||
            !keys.Find("fisheye_model", flagDoc, flagNode, error) || !keys.Find(d, dDoc, dNode, error))
            return false;
        // Either key alone makes the size count as given, so a lone image_height goes through
        // ImageSize instead of passing as no size.
        const bool sized = sizeDoc != nullptr || heightDoc != nullptr;
        if (sizeDoc == nullptr) sizeDoc = doc;
        // The lookup needs a document even when no file has the D key; the one with the camera
        // matrix stands in.
        if (dDoc == nullptr) dDoc = doc;
        bool fisheye = false;
        // The chain stops at the first failure, and Fisheye must run before Lens, which takes its
        // result. Without a fisheye_model key the flag stays false.
        return FormatSupport::CameraMatrix(*doc, doc->root, m, camera, error) &&
               (!sized || FormatSupport::ImageSize(*sizeDoc, sizeDoc->root, camera, error)) &&
               (flagDoc == nullptr || Fisheye(*flagDoc, flagDoc->root, fisheye, error)) &&
               Lens(*dDoc, dDoc->root, d, fisheye, camera, error);
    }
    // Single-camera files, in the order given: the first is camera 0.
    int seen = 0;
    for (const CDocument* one : docs)
    {
        const char* distortion = nullptr;
        const SingleKeys* single = SingleCamera(*one, distortion);
        // Files without single-camera keys are skipped before seen is raised. For left,
        // extrinsics, right and index 1: left compares 0 with 1 and is passed over, extrinsics is
        // not counted, and right compares 1 with 1 and is used.
        if (single == nullptr || seen++ != index) continue;
        if (distortion == nullptr)
        {
            error = one->Error(nullptr, single->distortion[0],
                               std::string("key missing (the distortion vector beside ") + single->matrix + ")");
            return false;
        }
        bool fisheye = false;
        // Without image_width and image_height the images give the size.
        const bool sized = one->root.Find("image_width") != nullptr || one->root.Find("image_height") != nullptr;
        return FormatSupport::CameraMatrix(*one, one->root, single->matrix, camera, error) &&
               (!sized || FormatSupport::ImageSize(*one, one->root, camera, error)) &&
               Fisheye(*one, one->root, fisheye, error) && Lens(*one, one->root, distortion, fisheye, camera, error);
    }
    // One file seen without a return means camera 1 was wanted and only camera 0's file is there;
    // camera 0 would have matched it.
    if (seen == 1)
        error = docs[0]->path + ": one camera's file (camera_matrix); a rig needs the other camera's file too, and "
                "one with R and T";
    else
        error = docs[0]->Error(nullptr, m, "key missing (nor K" + n + ", nor a file per camera with camera_matrix)");
    return false;
}

// An absent key gives true with present false, leaving out untouched; the caller decides whether
// the key is required.
bool ReadMatrix(const Keys& keys, const std::string& key, int rows, int cols, double* out, bool& present,
                std::string& error)
{
    const CDocument* doc;
    const Node* node;
    if (!keys.Find(key, doc, node, error)) return false;
    present = doc != nullptr;
    if (!present) return true;
    // R, R1 and R2 take this path; T, P1, P2 and Q are read as plain matrices.
    if (rows == 3 && cols == 3 && key[0] == 'R')
        return FormatSupport::Rotation(*doc, doc->root, key, out, error);
    return doc->Matrix(doc->root, key, rows, cols, out, error);
}

}  // namespace

namespace OpenCvStorage
{

// values holds rows * cols numbers in row order; T, for instance, is written with rows 3, cols 1
// and three numbers.
void AppendMatrix(std::string& text, const char* key, const double* values, int rows, int cols)
{
    text += std::string(key) + ": !!opencv-matrix\n   rows: " + std::to_string(rows) + "\n   cols: " +
            std::to_string(cols) + "\n   dt: d\n   data: [ " + FormatSupport::Row(values, rows * cols, ", ") + " ]\n";
}

bool Recognise(const CDocument& doc)
{
    for (const char* key : kStereoKeys)
        if (doc.root.Find(key) != nullptr) return true;
    // Stays unset when no matrix key matches, so only the returned pointer may be used here.
    const char* distortion;
    return SingleCamera(doc, distortion) != nullptr;
}

// docs must not be empty: its first element gives the rig's path, and its first and last are used
// in errors.
bool Read(const std::vector<const CDocument*>& docs, CStereoRig& rig, std::string& error)
{
    CStereoRig read;
    read.format = "opencv";
    read.path = docs[0]->path;
    const Keys keys{docs};
    for (int i = 0; i < 2; ++i)
        if (!ReadCamera(docs, keys, i, read.cameras[i], error)) return false;

    bool present;
    if (!ReadMatrix(keys, "R", 3, 3, read.R, present, error)) return false;
    if (!present)
    {
        error = docs.back()->Error(nullptr, "R", "key missing (the pose of camera 1)");
        return false;
    }
    if (!ReadMatrix(keys, "T", 3, 1, read.T, present, error)) return false;
    if (!present)
    {
        error = docs.back()->Error(nullptr, "T", "key missing (the pose of camera 1)");
        return false;
    }

    // The rectification: R1 R2 P1 P2 all or none, Q derived when absent.
    const char* const names[4] = {"R1", "R2", "P1", "P2"};
    double* const out[4] = {read.R1, read.R2, read.P1, read.P2};
    int found = 0;
    const char* missing = nullptr;
    for (int i = 0; i < 4; ++i)
    {
        // The first two names are 3 x 3 rotations, the last two 3 x 4 projections, so names and
        // out must keep this order.
        if (!ReadMatrix(keys, names[i], 3, i < 2 ? 3 : 4, out[i], present, error)) return false;
        if (present)
            ++found;
        else if (missing == nullptr)
            missing = names[i];
    }
    // With only R1 and P1 given, found is 2 and missing stays at R2, the first gap. With none of
    // the four the rig is simply unrectified, and a Q on its own is not read.
    if (found > 0 && found < 4)
    {
        error = docs.back()->Error(nullptr, missing, "key missing (R1, R2, P1 and P2 come together)");
        return false;
    }
    if (found == 4)
    {
        // Q, whether given or derived, needs P2's baseline, and so does every
        // other format.
        if (!FormatSupport::CarriesBaseline(read.P2))
        {
            const CDocument* doc;
            const Node* node;
            // Cannot fail, as the loop above already found P2 in exactly one file; it is repeated
            // to get the node for the message.
            keys.Find("P2", doc, node, error);
            error = doc->Error(node, "P2", "no baseline (-f' * B in P2[3], or in P2[7] for a vertical rig)");
            return false;
        }
        read.rectified = true;
        if (!ReadMatrix(keys, "Q", 4, 4, read.Q, present, error)) return false;
        if (!present) FormatSupport::DisparityToDepth(read.P1, read.P2, read.Q);
    }

    std::string problem;
    const FormatSupport::PairProblem pair = FormatSupport::CheckPair(read, problem);
    if (pair != FormatSupport::PairProblem::None)
    {
        std::string paths;
        // The two sizes, or the values behind T, may come from different files, so the message
        // lists every path.
        for (const CDocument* doc : docs) paths += (paths.empty() ? "" : ", ") + doc->path;
        error = paths + ": " + (pair == FormatSupport::PairProblem::Size ? "image_width, image_height" : "T") +
                ": " + problem;
        return false;
    }
    rig = read;
    return true;
}

bool Write(const CStereoRig& rig, std::string& text, std::string& error)
{
    if (!FormatSupport::CheckWritable(rig, error)) return false;
    // A first count of 0 marks a lens model without an OpenCV distortion vector.
    for (int i = 0; i < 2; ++i)
        if (rig.cameras[i].Lens().opencv.counts[0] == 0)
        {
            error = FormatSupport::CameraLens(rig, i) + ", which OpenCV files do not hold";
            return false;
        }
    // The file has a single fisheye_model key, which ReadCamera applies to both cameras, so their
    // lenses have to agree.
    const bool fisheye0 = rig.cameras[0].Lens().opencv.fisheye;
    if (fisheye0 != rig.cameras[1].Lens().opencv.fisheye)
    {
        error = "a fisheye and a non-fisheye lens cannot share one OpenCV file";
        return false;
    }
    // The colon in %YAML:1.0 is OpenCV's own form of the directive.
    text = "%YAML:1.0\n---\n";
    // Without a size both keys are left out, which ReadCamera accepts as a size still to come from
    // the images. Otherwise camera 0's size is written, and on reading it applies to both cameras.
    if (rig.HasImageSize())
    {
        text += "image_width: " + std::to_string(rig.cameras[0].width) + "\n";
        text += "image_height: " + std::to_string(rig.cameras[0].height) + "\n";
    }
    if (fisheye0) text += "fisheye_model: 1\n";
    for (int i = 0; i < 2; ++i)
    {
        const std::string n = std::to_string(i + 1);
        AppendMatrix(text, ("M" + n).c_str(), rig.cameras[i].K, 3, 3);
        const std::vector<double> d = FormatSupport::Coefficients(rig.cameras[i]);
        // A row vector as long as the coefficient list: five coefficients give rows 1, cols 5.
        AppendMatrix(text, ("D" + n).c_str(), d.data(), 1, static_cast<int>(d.size()));
    }
    AppendMatrix(text, "R", rig.R, 3, 3);
    AppendMatrix(text, "T", rig.T, 3, 1);
    // All five go out together, since Read rejects a partial set of R1, R2, P1 and P2; with Q
    // present it is read back rather than derived.
    if (rig.rectified)
    {
        AppendMatrix(text, "R1", rig.R1, 3, 3);
        AppendMatrix(text, "R2", rig.R2, 3, 3);
        AppendMatrix(text, "P1", rig.P1, 3, 4);
        AppendMatrix(text, "P2", rig.P2, 3, 4);
        AppendMatrix(text, "Q", rig.Q, 4, 4);
    }
    return true;
}

}  // namespace OpenCvStorage
