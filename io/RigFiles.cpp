#include "io/RigFiles.h"

#include <cctype>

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
bool IsNativeFile(const std::string& bytes)
{
    const size_t begin = bytes.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string::npos) return false;
    size_t end = begin;
    while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
    return end > begin && (end == bytes.size() || std::isspace(static_cast<unsigned char>(bytes[end])));
}

const char* FormatName(const CDocument& doc)
{
    if (KalibrCamchain::Recognise(doc)) return "Kalibr camchain";
    if (RosCameraInfo::Recognise(doc)) return "ROS camera_info";
    if (OpenCvStorage::Recognise(doc)) return "OpenCV FileStorage";
    return nullptr;
}

// The rig of the files in the format they are in.
bool Read(const std::vector<std::string>& paths, CStereoRig& rig, std::string& error)
{
    if (paths.empty())
    {
        error = "no calibration file given";
        return false;
    }
    // Every file is read (bounded) before any is parsed or told apart.
    std::vector<std::string> bytes(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        if (!CDocument::ReadFile(paths[i], bytes[i], error)) return false;
    for (size_t i = 0; i < paths.size(); ++i)
        if (IsNativeFile(bytes[i]))
        {
            const std::string& path = paths[i];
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
        if (!docs[i].Parse(paths[i], bytes[i], error)) return false;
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

}  // namespace

namespace RigFiles
{

bool Load(const std::vector<std::string>& paths, CStereoRig& rig, std::string& error)
{
    CStereoRig read;
    if (!Read(paths, read, error)) return false;
    std::string problem;
    if (!read.Usable(problem))
    {
        std::string names;
        for (const std::string& path : paths) names += (names.empty() ? "" : ", ") + path;
        error = names + ": " + problem;
        return false;
    }
    rig = read;
    return true;
}

std::vector<std::string> RosPaths(const std::string& path)
{
    // A name's leading dot (a hidden file) begins no ending.
    const size_t slash = path.find_last_of('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > name;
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
