#pragma once

// velmora-rectify run from a test as a user runs it, and what its folders
// and messages are compared with.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <regex.h>

#include "tests/support/SpawnedProgram.h"

// The sorted names of the files in a folder (none if it does not exist).
inline std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    namespace fs = std::filesystem;
    std::error_code code;
    for (fs::directory_iterator it(folder, code); !code && it != fs::directory_iterator(); it.increment(code))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The whole of text against a POSIX extended regular expression.
inline bool Matches(const std::string& text, const std::string& pattern)
{
    regex_t compiled;
    if (regcomp(&compiled, ("^" + pattern + "$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool matched = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return matched;
}

// Console text against what a table expects: the very text, or where it
// says [0-9.]+ any number (timings), or, starting with '^', a POSIX
// extended regular expression.
inline bool IsMessage(const std::string& text, const std::string& expected)
{
    if (!expected.empty() && expected[0] == '^') return Matches(text, expected.substr(1));
    if (expected.find("[0-9.]+") == std::string::npos) return text == expected;
    std::string pattern;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        if (expected.compare(i, 7, "[0-9.]+") == 0)
        {
            pattern += "[0-9.]+";
            i += 6;
            continue;
        }
        if (std::strchr("\\^$.|?*+()[]{}", expected[i])) pattern += '\\';
        pattern += expected[i];
    }
    return Matches(text, pattern);
}

using Result = ProgramResult;

// velmora-rectify with these arguments, started in dir.
class CRun : public CSpawnedProgram
{
public:
    CRun(const std::string& dir, std::vector<std::string> args)
        : CSpawnedProgram((args.insert(args.begin(), VELMORA_RECTIFY), args), dir)
    {
    }
};
