#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// A file written in full or not at all: the bytes go to a temporary file in
// the target's folder, and Commit renames it over the target. A file that is
// never committed (an error, an early return, a stop) is removed, so readers
// of the folder only ever see whole files.
class COutputFile
{
public:
    explicit COutputFile(const std::string& path);
    ~COutputFile();

    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // False when the temporary file could not be created or a write failed.
    bool IsGood() const;
    bool Write(const void* data, size_t size);
    // Flushes, closes and renames into place; false (and nothing left
    // behind) when any step failed.
    bool Commit();

    // The temporary files of this class end with this, after a dot and a
    // hidden name, so that tools can tell them from the real outputs.
    static const char* const kTemporarySuffix;

private:
    void Discard();

    std::string path;
    std::string temporaryPath;
    FILE* file;
    bool good;
};
