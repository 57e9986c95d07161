#pragma once

#include <string>
#include <vector>

// The stereo pairs of two folders (their supported images, paired by sorted
// name) or of two files. Its messages speak of the two as --left and --right,
// as the tools name them.
class CPairList
{
public:
    struct Pair
    {
        std::string left, right;
    };

    // False with error when a side is missing, the sides are of different
    // kinds, a folder holds no image, or the counts differ (the error then
    // names the first unpaired file).
    bool Collect(const std::string& left, const std::string& right, std::string& error);
    // Every count-th pair starting at index.
    void KeepShard(int index, int count);

    std::vector<Pair> pairs;
    bool fromFolders = false;
};
