/*
 * Builds option table entries for a rig's camera pair, field of view, image sizes and regions.
 * Each entry writes through a reference or pointer into the caller's variables, which must outlive
 * the parser, and answers a bad value with a message that quotes it.
 */
#include "cli/RigOptions.h"

#include "calibration/StereoRig.h"

#include <vector>

using Values = std::vector<std::string>;

COptionParser::Option RigOptions::Pair(RigFiles::Pair& pair)
{
    return {{"--pair"}, 1, [&pair](const Values& v) -> std::string {
                if (RigFiles::ReadPair(v[0], pair)) return "";
                return "--pair takes two different camera numbers I,J, not \"" + v[0] + "\"";
            }};
}

COptionParser::Option RigOptions::Fov(double& degrees, bool& given)
{
    return COptionParser::Number("--fov", 1, 2 * CStereoRig::kMaxRectifiedDegrees, degrees, given);
}

bool RigOptions::ReadSize(const std::string& text, int& width, int& height)
{
    // "640x480" splits at index 3. A capital X is not found, and "1x2x3" fails because "2x3" is no
    // whole number.
    const size_t x = text.find('x');
    return x != std::string::npos && COptionParser::ReadWholeNumber(text.substr(0, x), 1, 65536, width) &&
           COptionParser::ReadWholeNumber(text.substr(x + 1), 1, 65536, height);
}

COptionParser::Option RigOptions::Size(const std::string& name, int& width, int& height)
{
    return {{name}, 1, [name, &width, &height](const Values& v) -> std::string {
                if (ReadSize(v[0], width, height)) return "";
                return name + " takes a size WxH, not \"" + v[0] + "\"";
            }};
}

COptionParser::Option RigOptions::Region(const std::string& name, int region[4])
{
    // The array parameter is a pointer, so the lambda copies the pointer and fills the caller's
    // own array.
    return {{name}, 1, [name, region](const Values& v) -> std::string {
                std::string rest = v[0];
                for (int i = 0; i < 4; ++i)
                {
                    // The first three numbers end at a comma and the fourth takes all that is
                    // left, so a fifth number makes it unreadable. X and Y may be 0, W and H start
                    // at 1.
                    const size_t comma = i < 3 ? rest.find(',') : rest.size();
                    if (comma == std::string::npos ||
                        !COptionParser::ReadWholeNumber(rest.substr(0, comma), i < 2 ? 0 : 1, 65536, region[i]))
                        return name + " takes a region X,Y,W,H, not \"" + v[0] + "\"";
                    rest = i < 3 ? rest.substr(comma + 1) : "";
                }
                return "";
            }};
}

