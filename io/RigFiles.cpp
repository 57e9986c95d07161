/*
 * Turns calibration files into one stereo rig and a rig back into files, leaving the syntax of
 * each format to that format's reader and writer. Load hands its paths to LoadPair, which reads
 * the bytes, tells the format from them and calls one reader; Load then checks the camera numbers,
 * swaps the cameras if asked and tests the result before copying it out. Save goes the other way,
 * building every text in memory before it writes the first file. No state is kept between calls.
 */
#include "io/RigFiles.h"

#include <cctype>

#include "calibration/Matrix3d.h"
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
    // White space or the end must follow the digits, so a file starting with the line "2" is
    // native, while "2: x" and "2.5" are not.
    return end > begin && (end == bytes.size() || std::isspace(static_cast<unsigned char>(bytes[end])));
}

// The first match wins, so the order matters for a document that more than one check accepts.
// LoadPair picks the reader in the same order.
const char* FormatName(const CDocument& doc)
{
    if (KalibrCamchain::Recognise(doc)) return "Kalibr camchain";
    if (RosCameraInfo::Recognise(doc)) return "ROS camera_info";
    if (OpenCvStorage::Recognise(doc)) return "OpenCV FileStorage";
    return nullptr;
}

const char* const kFormats[] = {"velmora", "opencv", "ros", "kalibr"};

// The rig seen from its other camera: camera 1 becomes the left one. Its
// file's rectification was for the other order, so it has none.
void Swap(CStereoRig& rig)
{
    std::swap(rig.cameras[0], rig.cameras[1]);
    // X2 = R X1 + T turns round into X1 = R^T X2 - R^T T. The new T needs the old one, so both
    // results are worked out in locals before the rig is overwritten. With R the identity, T =
    // (-0.1, 0, 0) becomes (0.1, 0, 0).
    double R[9], T[3];
    Matrix3d::Transpose(rig.R, R);
    Matrix3d::Apply(R, rig.T, T);
    for (int i = 0; i < 9; ++i) rig.R[i] = R[i];
    for (int i = 0; i < 3; ++i) rig.T[i] = -T[i];
    // While this is false, RosCameraInfo::Write refuses the rig.
    rig.rectified = false;
    rig.maps = CStereoRig::MapSource::Record;
    rig.pair[0] = 1, rig.pair[1] = 0;
}

// The rig of the files in the format they are in, with the cameras of pair.
bool LoadPair(const std::vector<std::string>& paths, CStereoRig& rig, std::string& error, RigFiles::Pair pair)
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
    // This pass over all files precedes the parsing, so a native file given second, after a YAML
    // file, gets the message about giving it alone instead of reaching the parser.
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

    // Sized once and not grown afterwards, because pointers holds the addresses of its elements.
    std::vector<CDocument> docs(paths.size());
    std::vector<const CDocument*> pointers;
    const char* format = nullptr;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        if (!docs[i].Parse(paths[i], bytes[i], error)) return false;
        const char* name = FormatName(docs[i]);
        if (name == nullptr)
        {
            error = paths[i] +
                    ": not a calibration this tool reads (no M1, K1, camera_matrix, cameraMatrix or cam0 key)";
            return false;
        }
        // Compares addresses, not text, and so relies on FormatName returning the same literal for
        // the same format. format is null only at the first file.
        if (format != nullptr && name != format)
        {
            error = paths[i] + " is " + name + ", " + paths[0] + " " + format + ": give files of one format";
            return false;
        }
        format = name;
        pointers.push_back(&docs[i]);
    }
    // All documents share one format by now, so the first decides for the rest. OpenCV is the only
    // name left at the last return; a format added to FormatName needs its own branch before that.
    if (KalibrCamchain::Recognise(docs[0]))
    {
        if (paths.size() > 1)
        {
            error = paths[1] + ": a camchain file holds the whole rig; give it alone";
            return false;
        }
        return KalibrCamchain::Read(docs[0], pair.first, pair.second, rig, error);
    }
    if (RosCameraInfo::Recognise(docs[0])) return RosCameraInfo::Read(pointers, rig, error);
    return OpenCvStorage::Read(pointers, rig, error);
}

}  // namespace

namespace RigFiles
{

bool Load(const std::vector<std::string>& paths, CStereoRig& rig, std::string& error, Pair pair)
{
    CStereoRig read;
    if (!LoadPair(paths, read, error, pair)) return false;
    // The camchain reader was given the pair and picks the cameras itself; for the other formats
    // the numbers are applied here, and 0,2 ends in "no camera 2".
    if (read.format != "kalibr" && (pair.first > 1 || pair.second > 1))
    {
        error = paths[0] + ": no camera " + std::to_string(std::max(pair.first, pair.second)) +
                " (the file holds cameras 0 and 1)";
        return false;
    }
    if (read.format != "kalibr" && pair.first == 1) Swap(read);
    std::string problem;
    // Tested after the swap, so the rig is judged in the form the caller will get.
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

bool ReadPair(const std::string& text, Pair& pair)
{
    // At most three digits a number keep the values within 0 to 999, out of reach of overflow.
    // "2,0" gives 2 and 0; spaces, signs and a second comma are refused. "01,1" fails too, since
    // values are compared and not digits.
    int numbers[2] = {0, 0}, index = 0, digits = 0;
    for (char c : text)
    {
        if (c == ',' && index == 0 && digits > 0)
            index = 1, digits = 0;
        else if (std::isdigit(static_cast<unsigned char>(c)) && digits < 3)
            numbers[index] = 10 * numbers[index] + (c - '0'), ++digits;
        else
            return false;
    }
    if (index != 1 || digits == 0 || numbers[0] == numbers[1]) return false;
    pair.first = numbers[0], pair.second = numbers[1];
    return true;
}

std::string FormatNames(const char* separator, const char* last)
{
    std::string names;
    const int n = sizeof kFormats / sizeof kFormats[0];
    for (int i = 0; i < n; ++i) names += (i == 0 ? "" : i + 1 == n ? last : separator) + std::string(kFormats[i]);
    return names;
}

std::vector<std::string> RosPaths(const std::string& path)
{
    // A name's leading dot (a hidden file) begins no ending.
    const size_t slash = path.find_last_of('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A dot in a folder name lies before name and does not count: "v1.2/rig" gives
    // "v1.2/rig_left.yaml".
    const bool hasExtension = dot != std::string::npos && dot > name;
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : ".yaml";
    return {stem + "_left" + extension, stem + "_right" + extension};
}

bool Save(const CStereoRig& rig, const std::string& path, const std::string& format, std::string& error)
{
    // Texts and targets are matched by index, so a format of several files has to resize both.
    std::vector<std::string> texts(1), targets(1, path);
    std::string problem;
    bool ok = true;
    if ((format == "velmora" || format == "ros" || format == "kalibr") && !rig.HasImageSize())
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
    else if (format == "kalibr")
        ok = KalibrCamchain::Write(rig, texts[0], problem);
    else
    {
        error = "unknown format \"" + format + "\" (" + FormatNames(", ", " or ") + ")";
        return false;
    }
    if (!ok)
    {
        error = path + ": " + problem;
        return false;
    }
    // Reached only when every text is complete, so a rig refused for its right camera leaves no
    // new left file behind.
    for (size_t i = 0; i < texts.size(); ++i)
        if (!FormatSupport::WriteFile(targets[i], texts[i], error)) return false;
    return true;
}

}  // namespace RigFiles
