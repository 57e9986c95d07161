/*
 * Writes an output through a temporary file beside its target and renames it into place after the
 * flush and close have succeeded. The constructor picks the way: regular or absent targets get a
 * temporary file, FIFOs and character devices are opened directly, and other kinds fail. The first
 * failure clears good and stays in error, which stops later writes and the rename. temporaryPath
 * records what Discard, also run by the destructor, still has to remove.
 */
#include "image/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

namespace fs = std::filesystem;

const char* const COutputFile::kTemporarySuffix = ".partial";

namespace {

// Unique per process (a random tag drawn once) and per file (a counter), so
// that processes and threads writing into one folder never share a name;
// about 30 bytes, whatever the target's name.
std::string TemporaryName(const fs::path& target)
{
    static const uint64_t processTag = [] {
        std::random_device device;
        return static_cast<uint64_t>(device()) << 32 | device();
    }();
    static std::atomic<uint64_t> counter(0);
    char name[48];
    // At most 1 + 16 + 16 + 8 = 41 characters and the terminator, which fits the 48 bytes.
    std::snprintf(name, sizeof name, ".%016llx%llx%s", static_cast<unsigned long long>(processTag),
                  static_cast<unsigned long long>(counter++), COutputFile::kTemporarySuffix);
    // Staying in the target's folder lets the later rename work within one file system.
    return (target.parent_path() / name).string();
}

FILE* OpenForWriting(const std::string& path, int flags)
{
    const int descriptor = open(path.c_str(), flags | O_WRONLY | O_BINARY | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr)
    {
        // close may overwrite errno, which the constructor reads to report why opening failed.
        const int code = errno;
        close(descriptor);
        errno = code;
    }
    return file;
}

// The file that path's bytes end in: its links followed one at a time, so
// that a link to a file not there yet leads to that file's name.
bool FollowLinks(const std::string& path, std::string& target, std::string& problem)
{
    fs::path resolved = path;
    // The limit ends the walk when links lead round in a circle.
    for (int hop = 0; hop < 40; ++hop)
    {
        std::error_code code;
        if (!fs::is_symlink(fs::symlink_status(resolved, code)))
        {
            target = resolved.string();
            return true;
        }
        const fs::path link = fs::read_symlink(resolved, code);
        if (code)
        {
            problem = code.message();
            return false;
        }
        // A relative link counts from the folder that holds it: /a/link leading to b/c becomes
        // /a/b/c.
        resolved = link.is_absolute() ? link : resolved.parent_path() / link;
    }
    problem = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
    return false;
}

const char* KindOf(fs::file_type type)
{
    switch (type)
    {
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::socket:
        return "a socket";
    default:
        return "a special file";
    }
}

}  // namespace

COutputFile::COutputFile(const std::string& target) : path(target), inPlace(false), file(nullptr), good(false)
{
    std::error_code code;
    // status follows links, so a link to a device or folder is judged by what it leads to.
    const fs::file_type type = fs::status(target, code).type();
    switch (type)
    {
    case fs::file_type::regular:
    case fs::file_type::not_found:
        break;
    case fs::file_type::fifo:
    case fs::file_type::character:
    {
        // No O_CREAT and no O_TRUNC: whatever took its place meanwhile is
        // never created or cut, and is refused below.
        inPlace = true;
        file = OpenForWriting(target, O_NOCTTY);
        if (file == nullptr)
        {
            Fail(errno);
            return;
        }
#ifndef _WIN32
        struct stat opened;
        // Asks the open descriptor, not the name, so the answer concerns the very file that would
        // be written.
        if (fstat(fileno(file), &opened) != 0 || !(S_ISFIFO(opened.st_mode) || S_ISCHR(opened.st_mode)))
        {
            Fail("it was replaced while being opened");
            Discard();
            return;
        }
#endif
        good = true;
        return;
    }
    case fs::file_type::directory:
        Fail(EISDIR);
        return;
    case fs::file_type::none:
        Fail(code.message());
        return;
    default:
        Fail(std::string(KindOf(type)) + ", not a regular file");
        return;
    }

    std::string problem;
    if (!FollowLinks(target, path, problem))
    {
        Fail(problem);
        return;
    }
    // Only a name already taken is worth another try; any other error would recur and ends the
    // loop.
    for (int attempt = 0; attempt < 8 && file == nullptr; ++attempt)
    {
        temporaryPath = TemporaryName(path);
        file = OpenForWriting(temporaryPath, O_CREAT | O_EXCL);
        if (file == nullptr && errno != EEXIST) break;
    }
    if (file == nullptr)
    {
        // A name that could not be opened may be another writer's file, so Discard must not find
        // it here.
        temporaryPath.clear();
        Fail(errno);
        return;
    }
    good = true;
}

COutputFile::~COutputFile()
{
    Discard();
}

bool COutputFile::IsGood() const
{
    return good;
}

const std::string& COutputFile::Error() const
{
    return error;
}

bool COutputFile::Fail(int code)
{
    return Fail(std::generic_category().message(code != 0 ? code : EIO));
}

bool COutputFile::Fail(const std::string& reason)
{
    // Later errors are often consequences of the first, so only the first reason is kept.
    if (error.empty()) error = reason;
    good = false;
    return false;
}

bool COutputFile::Write(const void* data, size_t size)
{
    // Success may only mean that the bytes are buffered; a full disk can first show in Close.
    if (good && size > 0 && std::fwrite(data, 1, size, file) != size) Fail(errno);
    return good;
}

bool COutputFile::Close()
{
    if (file != nullptr)
    {
        const bool flushed = std::fflush(file) == 0;
        // Saved before fclose, which must run even after a failed flush and can change errno.
        const int flushError = errno;
        const bool closed = std::fclose(file) == 0;
        file = nullptr;
        if (!flushed)
            Fail(flushError);
        else if (!closed)
            Fail(errno);
    }
    // Once file is null, another call just returns good; Commit relies on this after CommitBoth
    // has closed both files. No Write may follow.
    if (!good) Discard();
    return good;
}

bool COutputFile::Commit()
{
    if (!Close()) return false;
    // Empty means written in place or already committed, so there is nothing to rename.
    if (temporaryPath.empty()) return true;
    std::error_code code;
    fs::rename(temporaryPath, path, code);
    if (code)
    {
        Fail(code.message());
        Discard();
        return false;
    }
    temporaryPath.clear();
    return true;
}

bool COutputFile::CommitBoth(COutputFile& first, COutputFile& second)
{
    // Both are closed before either result is tested, so a late write error shows while neither
    // has been renamed.
    const bool firstClosed = first.Close();
    const bool secondClosed = second.Close();
    if (!firstClosed || !secondClosed)
    {
        first.Discard();
        second.Discard();
        return false;
    }
    if (!first.Commit())
    {
        second.Discard();
        return false;
    }
    if (second.Commit()) return true;
    // A FIFO or device was not created here, so its name must stay.
    if (!first.inPlace) std::remove(first.path.c_str());
    return false;
}

void COutputFile::Discard()
{
    if (file != nullptr)
    {
        std::fclose(file);
        file = nullptr;
    }
    if (!temporaryPath.empty()) std::remove(temporaryPath.c_str());
    temporaryPath.clear();
}
