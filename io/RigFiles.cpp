#include "io/RigFiles.h"

#include <cctype>
#include <fstream>

#include "calibration/StereoRig.h"
#include "io/Document.h"
#include "io/FormatSupport.h"
#include "io/KalibrCamchain.h"
#include "io/NativeFile.h"
#include "io/OpenCvStorage.h"
#include "io/RosCameraInfo.h"

namespace {

// The toolkit's own file begins with its camera count; YAML and XML
// calibrations begin with a key, a directive or a tag.
bool IsNativeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string first;
    if (!(in >> first)) return false;
    for (char c : first)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

const char* FormatName(const CDocument& doc)
{
    if (KalibrCamchain::Recognise(doc)) return "Kalibr camchain";
    if (RosCameraInfo::Recognise(doc)) return "ROS camera_info";
    if (OpenCvStorage::Recognise(doc)) return "OpenCV FileStorage";
    return nullptr;
}

}  // namespace

namespace RigFiles
{

bool Load(const std::vector<std::string>& paths, CStereoRig& rig, std::string& error)
{
    if (paths.empty())
    {
        error = "no calibration file given";
        return false;
    }
    for (const std::string& path : paths)
        if (IsNativeFile(path))
        {
            if (paths.size() > 1)
            {
                error = path + ": a velmora calibration file holds the whole rig; give it alone";
                return false;
            }
            if (rig.ReadVelmoraFile(path, error)) return true;
            error = path + ": " + error;
            return false;
        }

    std::vector<CDocument> docs(paths.size());
    std::vector<const CDocument*> pointers;
    const char* format = nullptr;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        if (!docs[i].Load(paths[i], error)) return false;
        const char* name = FormatName(docs[i]);
        if (name == nullptr)
        {
            error = paths[i] + ": not a calibration this tool reads (no M1, camera_matrix, projection_matrix or cam0 key)";
            return false;
        }
        if (format != nullptr && name != format)
        {
            error = paths[i] + " is " + name + ", " + paths[0] + " " + format + ": give files of one format";
            return false;
        }
        format = name;
        pointers.push_back(&docs[i]);
    }
    if (KalibrCamchain::Recognise(docs[0]))
    {
        if (paths.size() > 1)
        {
            error = paths[1] + ": a camchain file holds the whole rig; give it alone";
            return false;
        }
        return KalibrCamchain::Read(docs[0], rig, error);
    }
    if (RosCameraInfo::Recognise(docs[0])) return RosCameraInfo::Read(pointers, rig, error);
    return OpenCvStorage::Read(pointers, rig, error);
}

std::vector<std::string> RosPaths(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : ".yaml";
    return {stem + "_left" + extension, stem + "_right" + extension};
}

bool Save(const CStereoRig& rig, const std::string& path, const std::string& format, std::string& error)
{
    std::vector<std::string> texts(1), targets(1, path);
    std::string problem;
    bool ok = true;
    if ((format == "velmora" || format == "ros") && !rig.HasImageSize())
    {
        error = path + ": " + CStereoRig::kNoImageSize + ", which the " + format + " format needs";
        return false;
    }
    if (format == "velmora")
        ok = NativeFile::Write(rig, texts[0], problem);
    else if (format == "opencv")
        ok = OpenCvStorage::Write(rig, texts[0], problem);
    else if (format == "ros")
    {
        ok = rig.rectified;
        problem = "the rig has no rectification to write";
        targets = RosPaths(path);
        texts.resize(2);
        for (int i = 0; ok && i < 2; ++i) ok = RosCameraInfo::Write(rig, i, texts[i], problem);
    }
    else
    {
        error = "unknown format \"" + format + "\" (velmora, opencv or ros)";
        return false;
    }
    if (!ok)
    {
        error = path + ": " + problem;
        return false;
    }
    for (size_t i = 0; i < texts.size(); ++i)
        if (!FormatSupport::WriteFile(targets[i], texts[i], error)) return false;
    return true;
}

}  // namespace RigFiles
