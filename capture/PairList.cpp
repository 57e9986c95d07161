/*
 * Turns two folders or two single files into a list of left and right image paths. Collect checks
 * that both sides exist and are of one kind, then lists and sorts each folder and joins the
 * entries purely by position, without comparing names, so differing counts are refused. KeepShard
 * can afterwards thin the finished list to one share of a divided run.
 */
#include "capture/PairList.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "io/ImageFiles.h"

namespace fs = std::filesystem;

namespace {

// The supported images of a folder, sorted by name (byte order, so every
// machine of a sharded run sees the same order).
bool ListImages(const std::string& folder, std::vector<std::string>& files, std::string& error)
{
    std::error_code code;
    fs::directory_iterator it(folder, code);
    for (; !code && it != fs::directory_iterator(); it.increment(code))
    {
        std::error_code typeCode;
        // An entry whose type cannot be read is skipped like a folder; only a failed iteration
        // ends the listing.
        if (!it->is_regular_file(typeCode)) continue;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;  // hidden, or another run's partial file
        if (ImageFiles::FormatOfPath(name) != nullptr)
            files.push_back(it->path().string());
    }
    if (code)
    {
        error = folder + ": " + code.message();
        return false;
    }
    std::sort(files.begin(), files.end());
    if (files.empty())
    {
        error = folder + ": no " + ImageFiles::FormatList(ImageFiles::Listing::Titles, ", ", " or ") + " images";
        return false;
    }
    return true;
}

}  // namespace

bool CPairList::Collect(const std::string& left, const std::string& right, std::string& error)
{
    pairs.clear();
    std::error_code code;
    for (const std::string* side : {&left, &right})
        if (!fs::exists(*side, code))
        {
            error = *side + ": no such file or folder";
            return false;
        }
    const bool leftFolder = fs::is_directory(left, code);
    if (leftFolder != fs::is_directory(right, code))
    {
        error = "--left and --right must both be folders or both be files";
        return false;
    }
    fromFolders = leftFolder;
    if (!fromFolders)
    {
        pairs.push_back({left, right});
        return true;
    }
    std::vector<std::string> lefts, rights;
    if (!ListImages(left, lefts, error) || !ListImages(right, rights, error)) return false;
    if (lefts.size() != rights.size())
    {
        // The lists match by position, so with 5 and 7 images the entry named is longer[5], the
        // first beyond the shorter list.
        const std::vector<std::string>& longer = lefts.size() > rights.size() ? lefts : rights;
        error = left + " has " + std::to_string(lefts.size()) + " images and " + right + " has " +
                std::to_string(rights.size()) + "; first unpaired: " +
                longer[std::min(lefts.size(), rights.size())];
        return false;
    }
    for (size_t i = 0; i < lefts.size(); ++i) pairs.push_back({lefts[i], rights[i]});
    return true;
}

void CPairList::KeepShard(int index, int count)
{
    std::vector<Pair> kept;
    // With index 1 and count 3, eight pairs shrink to those at 1, 4 and 7. index must not be
    // negative and count must be positive, or the loop would not advance.
    for (size_t i = static_cast<size_t>(index); i < pairs.size(); i += static_cast<size_t>(count))
        kept.push_back(pairs[i]);
    pairs.swap(kept);
}
