/*
 * Compares an output folder with the manifests in it, in both directions. Run finds the manifests
 * by file name and turns their lines into items, one per output, plus items whose problem is known
 * from reading. Threads fill in the problem of each item that has a path, through CheckOutput, and
 * after the join a sort sets the report order. Missing shards, item problems and unlisted files
 * then go into one list, and whether it is empty decides the exit code.
 */
#include "cli/ManifestCheck.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/FileDigest.h"
#include "cli/Manifest.h"

namespace fs = std::filesystem;

namespace {

// One thing to report on, in the order the report gives them: a line of a
// manifest (or the manifest itself, line 0) and one of its two outputs.
struct Item
{
    int manifest = 0;
    int line = 0;
    int side = 0;
    std::string problem;  // found while reading
    // An output to check: its path, the line that lists it, what it lists.
    std::string path;
    std::string listedBy;
    uint64_t size = 0;
    std::string hash;
};

// Returns the problem, or an empty string. The cheap tests come first, so a file is read through
// only if it is a regular file and its size does not already differ.
std::string CheckOutput(const Item& item)
{
    std::error_code code;
    const fs::file_status status = fs::status(item.path, code);
    if (status.type() == fs::file_type::not_found) return item.path + ": missing (" + item.listedBy + ")";
    if (status.type() != fs::file_type::regular) return item.path + ": not a regular file (" + item.listedBy + ")";
    const uint64_t size = fs::file_size(item.path, code);
    // When the size cannot be read the comparison is skipped, and hashing the file settles the
    // matter or gives the error.
    if (!code && size != item.size)
        return item.path + ": " + std::to_string(size) + " bytes, " + item.listedBy + " lists " +
               std::to_string(item.size);
    std::string hash, error;
    uint64_t hashed = 0;
    if (!FileDigest::Sha256(item.path, hash, hashed, error)) return error;
    if (hash != item.hash) return item.path + ": content differs from " + item.listedBy + " (SHA-256)";
    return "";
}

}  // namespace

int ManifestCheck::Run(const std::string& out, int threads, bool quiet)
{
    std::error_code code;
    if (!fs::is_directory(out, code))
    {
        std::fprintf(stderr, "error: %s: %s\n", out.c_str(),
                     fs::exists(out, code) ? "not a folder" : "no such folder");
        return 2;
    }
    // The manifests, by shard count and index.
    std::map<std::pair<int, int>, std::string> manifests;
    // The key is count before index, so manifest.tsv comes first and shards follow by number:
    // manifest-2-of-12.tsv before manifest-10-of-12.tsv, which an order by name would swap.
    for (fs::directory_iterator it(out, code); !code && it != fs::directory_iterator(); it.increment(code))
    {
        int index = 0, count = 0;
        std::error_code typeCode;
        if (it->is_regular_file(typeCode) && CManifest::IsFileName(it->path().filename().string(), index, count))
            manifests[{count, index}] = it->path().filename().string();
    }
    if (manifests.empty())
    {
        std::fprintf(stderr, "error: %s: no manifest (manifest.tsv or manifest-K-of-N.tsv) to check\n", out.c_str());
        return 2;
    }

    std::vector<Item> items;
    std::set<std::string> listed;
    int pairs = 0, number = 0;
    for (const auto& known : manifests)
    {
        ++number;
        const std::string name = known.second, path = (fs::path(out) / name).string();
        std::vector<CManifest::Line> lines;
        std::vector<int> bad;
        std::string error;
        if (!CManifest::Read(path, lines, bad, error))
        {
            items.push_back({number, 0, 0, error, "", "", 0, ""});
            continue;
        }
        for (int line : bad)
            items.push_back({number, line, 0, path + ":" + std::to_string(line) + ": not a manifest line", "", "", 0,
                             ""});
        for (const CManifest::Line& line : lines)
        {
            ++pairs;
            for (int k = 0; k < 2; ++k)
            {
                const CManifest::Entry& e = line.entry;
                listed.insert(e.outputs[k]);
                items.push_back({number, line.number, k, "", (fs::path(out) / e.outputs[k]).string(),
                                 name + ":" + std::to_string(line.number), e.sizes[k], e.hashes[k]});
            }
        }
    }
    // Shards that left no manifest while others of their run did.
    std::vector<std::string> problems;
    std::set<int> counts;
    for (const auto& known : manifests) counts.insert(known.first.first);
    // Each shard count is judged by itself. With only manifest-0-of-3.tsv and manifest-2-of-3.tsv
    // there, k = 1 is reported as shard 1/3. A count of 1 has no other shards to miss.
    for (int count : counts)
        for (int k = 0; k < count && count > 1; ++k)
            if (!manifests.count({count, k}))
                problems.push_back((fs::path(out) / CManifest::FileName(k, count)).string() + ": missing (shard " +
                                   std::to_string(k) + "/" + std::to_string(count) +
                                   "; other shards of the run have theirs)");

    // next++ gives each index to one thread, which writes only that item's problem, so no lock is
    // needed. The vector must not be resized or sorted before the join.
    std::atomic<size_t> next(0);
    auto check = [&] {
        for (size_t i; (i = next++) < items.size();)
            if (!items[i].path.empty()) items[i].problem = CheckOutput(items[i]);
    };
    std::vector<std::thread> workers;
    // No more threads than items, but at least one, even if threads is 0 or nothing was listed.
    const int count = std::max(1, std::min<int>(threads, static_cast<int>(items.size())));
    for (int i = 0; i < count; ++i) workers.emplace_back(check);
    for (std::thread& worker : workers) worker.join();
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return std::tie(a.manifest, a.line, a.side) < std::tie(b.manifest, b.line, b.side);
    });
    for (const Item& item : items)
        if (!item.problem.empty()) problems.push_back(item.problem);

    // What the output folders hold beyond the lists (hidden files are no
    // outputs: a stopped writer's temporary files, say).
    for (const char* side : {"left", "right"})
    {
        std::vector<std::string> names;
        // A side folder that is missing sets code and skips the loop; outputs listed in it have
        // been reported by CheckOutput.
        for (fs::directory_iterator it(fs::path(out) / side, code); !code && it != fs::directory_iterator();
             it.increment(code))
        {
            const std::string name = it->path().filename().string();
            if (name[0] != '.' && !listed.count(std::string(side) + "/" + name)) names.push_back(name);
        }
        // Directory order is unspecified; sorting keeps the report the same from run to run.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            problems.push_back((fs::path(out) / side / name).string() + ": in no manifest");
    }

    for (const std::string& problem : problems) std::fprintf(stderr, "error: %s\n", problem.c_str());
    if (!quiet)
    {
        if (problems.empty())
            std::printf("%s: %d pairs of %d manifests verified\n", out.c_str(), pairs, number);
        else
            std::printf("%s: %zu problems in %d pairs of %d manifests\n", out.c_str(), problems.size(), pairs,
                        number);
    }
    return problems.empty() ? 0 : 1;
}
