#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// A file written in full or not at all: the bytes go to a temporary file in
// the target's folder, and Commit renames it over the target. A file that is
// never committed (an error, an early return, a stop) is removed, so readers
// of the folder only ever see whole files.
//
// A symbolic link is written through: the file it leads to is the one
// replaced (or created), the link stays. A FIFO or a character device
// (/dev/stdout, a terminal, /dev/null) cannot be replaced by a file and is
// written in place; a folder, a block device, a socket and the like are
// refused before anything is written.
class COutputFile
{
public:
    explicit COutputFile(const std::string& path);
    ~COutputFile();

    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // False when the file could not be created or a write failed.
    bool IsGood() const;
    bool Write(const void* data, size_t size);
    // Flushes and closes the file, which stays out of place; false (and
    // nothing left behind) when any write, the flush or the close failed.
    bool Close();
    // Closes and renames into place; false (and nothing left behind) when
    // any step failed.
    bool Commit();
    // Why the file failed, empty while it has not: the system's reason for
    // the first step that failed ("No space left on device"), or why the
    // target is refused.
    const std::string& Error() const;

    // Two files that belong together appear both or neither: both are
    // closed first, then put in place; when the second cannot be, the first
    // is removed again.
    static bool CommitBoth(COutputFile& first, COutputFile& second);

    // The temporary files of this class are hidden (their names start with
    // a dot) and end with this, so that tools can tell them from the real
    // outputs. Their names are short whatever the target's, so that a
    // target's name may take the system's whole limit.
    static const char* const kTemporarySuffix;

private:
    bool Fail(int code);
    bool Fail(const std::string& reason);
    void Discard();

    std::string path;           // the file put in place: the target behind any links
    std::string temporaryPath;  // empty when written in place, or once committed
    bool inPlace;
    FILE* file;
    bool good;
    std::string error;
};
