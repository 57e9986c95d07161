/*
 * Writes, reads and resumes the tab-separated record of a batch run. Text and Parse are the two
 * directions of one line format, and Read applies Parse to a whole file, parting good lines from
 * bad. A writing run calls Start, which loads earlier and opens the file, then Add or Keep for its
 * pairs, both ending in Record, and last Finish, which rewrites the file from entries. The mutex
 * guards entries and the open file; earlier is filled in Start alone and read afterwards without a
 * lock.
 */
#include "cli/Manifest.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "cli/FileDigest.h"
#include "image/BothSides.h"
#include "image/OutputFile.h"

namespace fs = std::filesystem;

const char* const CManifest::kHeader =
    "shard\tleft_input\tright_input\tleft_output\tright_output\tleft_bytes\tright_bytes\tleft_sha256\tright_sha256";

namespace {

const char* const kSides[2] = {"left/", "right/"};

// The backslash is escaped as well, so that Unescaped can tell a real tab from a backslash that
// happens to be followed by the letter t.
std::string Escaped(const std::string& field)
{
    std::string text;
    for (char c : field)
    {
        switch (c)
        {
        case '\\': text += "\\\\"; break;
        case '\t': text += "\\t"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        default: text += c;
        }
    }
    return text;
}

// Takes only the four escapes that Escaped writes. A backslash at the very end or before another
// character gives false, with field partly filled.
bool Unescaped(const std::string& text, std::string& field)
{
    field.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\')
        {
            field += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i])
        {
        case '\\': field += '\\'; break;
        case 't': field += '\t'; break;
        case 'n': field += '\n'; break;
        case 'r': field += '\r'; break;
        default: return false;
        }
    }
    return true;
}

// The digit limit bounds the conversions that follow: seven digits fit an int, so stoi and stol
// cannot overflow and throw. Signs and blanks are refused.
bool IsNumber(const std::string& text, size_t maxDigits)
{
    return !text.empty() && text.size() <= maxDigits && text.find_first_not_of("0123456789") == std::string::npos;
}

bool IsShard(const std::string& text)
{
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    const std::string k = text.substr(0, slash), n = text.substr(slash + 1);
    // Indexes count from 0: 2/3 is the last of three shards and 3/3 is refused. A second slash
    // ends up in n and fails IsNumber.
    return IsNumber(k, 7) && IsNumber(n, 7) && std::stol(k) < std::stol(n);
}

// "left/NAME" (side 0) or "right/NAME": one file right under the side's
// folder, so that checking a manifest never reads anything else.
bool IsOutput(const std::string& text, int side)
{
    const std::string prefix = kSides[side];
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string name = text.substr(prefix.size());
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsHash(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string Relative(int side, const std::string& output)
{
    return kSides[side] + fs::path(output).filename().string();
}

std::string CannotWrite(const std::string& path, int code)
{
    // errno may be 0 after a failed write, and strerror would then describe a success; EIO is
    // reported instead.
    return path + ": cannot write: " + std::strerror(code != 0 ? code : EIO);
}

}  // namespace

std::string CManifest::FileName(int shardIndex, int shardCount)
{
    if (shardCount == 1) return "manifest.tsv";
    return "manifest-" + std::to_string(shardIndex) + "-of-" + std::to_string(shardCount) + ".tsv";
}

bool CManifest::IsFileName(const std::string& name, int& shardIndex, int& shardCount)
{
    if (name == "manifest.tsv")
    {
        shardIndex = 0;
        shardCount = 1;
        return true;
    }
    const std::string prefix = "manifest-", suffix = ".tsv";
    // The length is tested first because prefix and suffix could otherwise overlap and the
    // subtraction below wrap around.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t of = middle.find("-of-");
    if (of == std::string::npos) return false;
    const std::string k = middle.substr(0, of), n = middle.substr(of + 4);
    // A count of 1 is refused, since FileName calls that manifest.tsv. For manifest-1-of-3.tsv, k
    // is 1 and n is 3.
    if (!IsNumber(k, 7) || !IsNumber(n, 7) || !IsShard(k + "/" + n) || std::stol(n) < 2) return false;
    // Only the spelling FileName gives: no leading zeros.
    if (FileName(std::stoi(k), std::stoi(n)) != name) return false;
    shardIndex = std::stoi(k);
    shardCount = std::stoi(n);
    return true;
}

// Escaping keeps tabs and line feeds in file names out of the raw line, so Parse can split at each
// tab before it unescapes.
std::string CManifest::Text(const Entry& e)
{
    std::string line = Escaped(e.shard);
    for (const std::string* field : {&e.inputs[0], &e.inputs[1], &e.outputs[0], &e.outputs[1]})
        line += "\t" + Escaped(*field);
    line += "\t" + std::to_string(e.sizes[0]) + "\t" + std::to_string(e.sizes[1]);
    return line + "\t" + e.hashes[0] + "\t" + e.hashes[1] + "\n";
}

bool CManifest::Parse(const std::string& line, Entry& e)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    if (fields.size() != 9 || !IsShard(fields[0]) || !IsNumber(fields[5], 20) || !IsNumber(fields[6], 20) ||
        !IsHash(fields[7]) || !IsHash(fields[8]))
        return false;
    e.shard = fields[0];
    std::string* texts[4] = {&e.inputs[0], &e.inputs[1], &e.outputs[0], &e.outputs[1]};
    for (int i = 0; i < 4; ++i)
        if (!Unescaped(fields[1 + i], *texts[i])) return false;
    if (!IsOutput(e.outputs[0], 0) || !IsOutput(e.outputs[1], 1)) return false;
    for (int k = 0; k < 2; ++k)
    {
        errno = 0;
        e.sizes[k] = std::strtoull(fields[5 + k].c_str(), nullptr, 10);
        // Twenty digits can exceed 64 bits: 18446744073709551615 still passes, one more sets
        // ERANGE.
        if (errno == ERANGE) return false;
        e.hashes[k] = fields[7 + k];
    }
    return true;
}

bool CManifest::Read(const std::string& path, std::vector<Line>& lines, std::vector<int>& bad, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
    {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string header = std::string(kHeader) + "\n";
    if (text.compare(0, header.size(), header) != 0)
    {
        error = path + ": not a manifest (its first line is not the column names)";
        return false;
    }
    int number = 1;
    for (size_t start = header.size(); start < text.size();)
    {
        ++number;
        const size_t end = text.find('\n', start);
        Entry entry;
        // A last line without its line feed was cut short.
        if (end != std::string::npos && Parse(text.substr(start, end - start), entry))
            lines.push_back({number, entry});
        else
            bad.push_back(number);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return true;
}

CManifest::CManifest(const std::string& out, int shardIndex, int shardCount)
    : shard(std::to_string(shardIndex) + "/" + std::to_string(shardCount)),
      path((fs::path(out) / FileName(shardIndex, shardCount)).string()),
      file(nullptr)
{
}

CManifest::~CManifest()
{
    if (file != nullptr) std::fclose(file);
}

bool CManifest::Start(bool resume, std::string& error)
{
    std::vector<Line> lines;
    std::vector<int> bad;
    std::string ignored;
    std::error_code code;
    // A manifest that is absent or that Read rejects falls through to the fresh start below, and
    // the reason is dropped. Bad lines add nothing to earlier.
    if (resume && fs::exists(path, code) && Read(path, lines, bad, ignored))
    {
        // Later lines stand for later writes of the same files.
        for (const Line& line : lines) earlier[line.entry.outputs[0]] = line.entry;
        file = std::fopen(path.c_str(), "ab");
        if (file == nullptr)
        {
            error = CannotWrite(path, errno);
            return false;
        }
        // A line cut short by a crash stays a bad line of its own.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (in.tellg() > 0)
        {
            in.seekg(-1, std::ios::end);
            // Without this line feed the next entry would run on from the torn one, and Parse
            // would refuse both as one line.
            if (in.get() != '\n' && (std::fputc('\n', file) == EOF || std::fflush(file) != 0))
            {
                error = CannotWrite(path, errno);
                return false;
            }
        }
        return true;
    }
    COutputFile header(path);
    const std::string text = std::string(kHeader) + "\n";
    header.Write(text.data(), text.size());
    if (!header.Commit())
    {
        error = path + ": cannot write: " + header.Error();
        return false;
    }
    file = std::fopen(path.c_str(), "ab");
    if (file == nullptr)
    {
        error = CannotWrite(path, errno);
        return false;
    }
    return true;
}

CManifest::Entry CManifest::Describe(const std::string inputs[2], const std::string outputs[2]) const
{
    Entry entry;
    entry.shard = shard;
    for (int k = 0; k < 2; ++k)
    {
        entry.inputs[k] = inputs[k];
        entry.outputs[k] = Relative(k, outputs[k]);
    }
    return entry;
}

bool CManifest::Add(int64_t order, const std::string inputs[2], const std::string outputs[2], std::string& error,
                    bool together)
{
    Entry entry = Describe(inputs, outputs);
    // Each call fills only slot k of the entry, so both sides may be hashed at once. The lock is
    // taken later, in Record, so hashing does not hold up other threads.
    const auto hash = [&](int k, std::string& reason) {
        return FileDigest::Sha256(outputs[k], entry.hashes[k], entry.sizes[k], reason);
    };
    return BothSides(together, hash, error) && Record(order, entry, error);
}

// The map is keyed by the left output alone, so the right one is compared here; another partner
// counts as no earlier line. same needs both sizes to match, and stays false when null is returned
// or a size cannot be read.
const CManifest::Entry* CManifest::Earlier(const std::string outputs[2], bool& same) const
{
    same = false;
    const auto known = earlier.find(Relative(0, outputs[0]));
    if (known == earlier.end() || known->second.outputs[1] != Relative(1, outputs[1])) return nullptr;
    same = true;
    for (int k = 0; k < 2 && same; ++k)
    {
        std::error_code code;
        same = fs::file_size(outputs[k], code) == known->second.sizes[k] && !code;
    }
    return &known->second;
}

// Without an earlier line the answer is false: nothing contradicts the files, and Keep would hash
// them.
bool CManifest::ListsOtherwise(const std::string outputs[2]) const
{
    bool same = false;
    return Earlier(outputs, same) != nullptr && !same;
}

bool CManifest::Keep(int64_t order, const std::string inputs[2], const std::string outputs[2], std::string& error)
{
    bool same = false;
    const Entry* known = Earlier(outputs, same);
    // same is true only when a line was found, so known is not null below this point.
    if (!same) return Add(order, inputs, outputs, error);
    // Shard and input names are this run's own; only sizes and hashes come from the earlier line.
    // The match rests on names and sizes, as the content is not read here.
    Entry entry = Describe(inputs, outputs);
    for (int k = 0; k < 2; ++k)
    {
        entry.sizes[k] = known->sizes[k];
        entry.hashes[k] = known->hashes[k];
    }
    return Record(order, entry, error);
}

// The text is built before entry is moved away. The entry stays in entries even if the append
// fails. A repeated order replaces the entry in the map, while both lines stay in the file until
// Finish.
bool CManifest::Record(int64_t order, Entry entry, std::string& error)
{
    const std::string text = Text(entry);
    std::lock_guard<std::mutex> lock(mutex);
    entries[order] = std::move(entry);
    if (file == nullptr)
    {
        error = path + ": not open for writing";
        return false;
    }
    // Flushing after each line hands it to the system at once, so a program that is stopped leaves
    // the lines of its finished pairs to a resumed run.
    if (std::fputs(text.c_str(), file) == EOF || std::fflush(file) != 0)
    {
        error = CannotWrite(path, errno);
        return false;
    }
    return true;
}

// The append stream is closed before the path is written anew, and a Record after that fails as
// not open. The map yields entries by rising order, whichever thread was first: pairs recorded as
// 2, 0, 1 come out as 0, 1, 2. Lines of an earlier run that this run did not record again are left
// out.
bool CManifest::Finish(std::string& error)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (file != nullptr)
    {
        std::fclose(file);
        file = nullptr;
    }
    std::string text = std::string(kHeader) + "\n";
    for (const auto& numbered : entries) text += Text(numbered.second);
    COutputFile whole(path);
    whole.Write(text.data(), text.size());
    if (whole.Commit()) return true;
    error = path + ": cannot write: " + whole.Error();
    return false;
}
