/*
 * Maps each input pair to its two output paths and decides, from the names and the present state
 * of the disk, whether the batch may run. Plan first gathers the resolved paths of the inputs,
 * then tests each output against them, against outputs already handed out and, if the caller asks,
 * against files that exist. It stops at the first conflict, with jobs holding the pairs accepted
 * so far.
 */
#include "cli/JobPlan.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The input's folder is dropped, so a/x.jpg and b/x.jpg on one side get the same output; Plan
// catches that clash. A null format keeps the extension too.
std::string OutputPath(const std::string& folder, const std::string& input, ImageFiles::Format format)
{
    const fs::path name = fs::path(input).filename();
    if (format == nullptr) return (fs::path(folder) / name).string();
    return (fs::path(folder) / name.stem()).string() + ImageFiles::Extension(format);
}

// The path with links and dots resolved, so that two spellings of one file compare equal.
std::string Canonical(const std::string& path)
{
    std::error_code code;
    const fs::path canonical = fs::weakly_canonical(path, code);
    // A path that cannot be resolved is compared as it is spelled.
    return code ? path : canonical.string();
}

}  // namespace

std::string JobPlan::Existing(const std::string& path)
{
    std::error_code code;
    return fs::exists(path, code) ? path + " exists (--overwrite replaces it, --resume keeps it)" : "";
}

bool JobPlan::BothPresent(const std::string outputs[2])
{
    std::error_code code;
    return fs::is_regular_file(outputs[0], code) && fs::is_regular_file(outputs[1], code);
}

bool JobPlan::Plan(const CPairList& list, const std::string& out, ImageFiles::Format format,
                   ExistingOutputs existing, std::vector<Job>& jobs, std::string& error)
{
    const std::string folders[2] = {(fs::path(out) / "left").string(), (fs::path(out) / "right").string()};
    // Gathered in full before an output is tested, since the first pair's output may be the last
    // pair's input.
    std::set<std::string> inputs;
    for (const CPairList::Pair& pair : list.pairs)
    {
        inputs.insert(Canonical(pair.left));
        inputs.insert(Canonical(pair.right));
    }
    std::map<std::string, std::string> producer;
    for (const CPairList::Pair& pair : list.pairs)
    {
        Job job{pair, {OutputPath(folders[0], pair.left, format), OutputPath(folders[1], pair.right, format)}};
        const std::string* sources[2] = {&pair.left, &pair.right};
        for (int k = 0; k < 2; ++k)
        {
            const std::string& output = job.outputs[k];
            const std::string canonical = Canonical(output);
            std::error_code code;
            // The set finds inputs of any pair by path; equivalent adds one file under two names,
            // such as a hard link, for this side's own source.
            if (inputs.count(canonical) != 0 ||
                (fs::exists(output, code) && fs::equivalent(output, *sources[k], code)))
            {
                error = output + " is an input; choose another -o OUT";
                return false;
            }
            // emplace leaves an existing entry alone, so the message can name the input that
            // claimed the output first.
            auto known = producer.emplace(canonical, *sources[k]);
            if (!known.second)
            {
                error = known.first->second + " and " + *sources[k] + " would both be written to " + output;
                return false;
            }
            if (existing == ExistingOutputs::Refuse)
            {
                error = Existing(output);
                if (!error.empty()) return false;
            }
        }
        job.kept = existing == ExistingOutputs::Keep && BothPresent(job.outputs);
        jobs.push_back(job);
    }
    return true;
}

std::string JobPlan::NumberedPath(const std::string& out, ImageFiles::Format format, int side, int number)
{
    if (format == nullptr) format = ImageFiles::FormatNamed("png");
    char name[32];
    // Side 1, number 42 and PNG give right/000042.png.
    std::snprintf(name, sizeof name, "%06d%s", number, ImageFiles::Extension(format));
    return (fs::path(out) / (side == 0 ? "left" : "right") / name).string();
}
