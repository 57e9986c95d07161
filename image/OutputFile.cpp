#include "image/OutputFile.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

const char* const COutputFile::kTemporarySuffix = ".partial";

namespace {

// Unique per process (a random tag drawn once) and per file (a counter), so
// that processes and threads writing into one folder never share a name.
std::string TemporaryName(const std::filesystem::path& target)
{
    static const uint64_t processTag = [] {
        std::random_device device;
        return static_cast<uint64_t>(device()) << 32 | device();
    }();
    static std::atomic<uint64_t> counter(0);
    char tag[48];
    std::snprintf(tag, sizeof tag, ".%016llx-%llu", static_cast<unsigned long long>(processTag),
                  static_cast<unsigned long long>(counter++));
    return (target.parent_path() / ("." + target.filename().string() + tag)).string() +
           COutputFile::kTemporarySuffix;
}

}  // namespace

COutputFile::COutputFile(const std::string& path_)
    : path(path_), temporaryPath(TemporaryName(path_)), file(nullptr), good(false)
{
    file = std::fopen(temporaryPath.c_str(), "wb");
    good = file != nullptr;
}

COutputFile::~COutputFile()
{
    Discard();
}

bool COutputFile::IsGood() const
{
    return good;
}

bool COutputFile::Write(const void* data, size_t size)
{
    if (good && size > 0) good = std::fwrite(data, 1, size, file) == size;
    return good;
}

bool COutputFile::Commit()
{
    if (file == nullptr) return false;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    std::error_code error;
    if (good && closed) std::filesystem::rename(temporaryPath, path, error);
    if (!good || !closed || error)
    {
        good = false;
        std::remove(temporaryPath.c_str());
        return false;
    }
    temporaryPath.clear();
    return true;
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
