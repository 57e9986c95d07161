/*
 * Turns the bytes of an XML or YAML calibration file into one tree of texts, lists and maps, then
 * reads checked numbers out of that tree. Load reads the file under a size limit and hands the
 * bytes to Parse, which picks the syntax from the first non-blank character and lets Converter or
 * XmlConverter copy the library's tree into root. Because both syntaxes end in the same node
 * kinds, Numbers and the methods built on it need not know which one was read. Matrix and Vector
 * look a key up through KeyNumbers and then judge the shape that Numbers reports. The tree must be
 * parsed successfully before it is queried, and error lines draw on the stored path and on the
 * address of root.
 */
#include "io/Document.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>
#include <yaml-cpp/yaml.h>

namespace {

// Calibration files are a few kilobytes; anything far larger is not one,
// and a bound keeps the parsers' work bounded too.
const size_t kMaxFileSize = 1 << 20;
// Deeper than any calibration file; bounds the recursion below.
const int kMaxDepth = 32;
// yaml-cpp keeps an alias as its anchor's node, shared, so a small file
// can stand for an exponential tree ("billion laughs"). A calibration has a
// few hundred nodes; the copy stops at these bounds instead of exhausting
// memory.
const size_t kMaxNodes = 100000;
// Text is bounded apart from the node count because a long scalar can be repeated cheaply: 1000
// aliases of a 10,000-byte scalar are only about 1000 nodes but 10 MB of copies.
const size_t kMaxText = kMaxFileSize;

// Copies a yaml-cpp tree into CDocument nodes. The two counters add up over the whole recursion
// and are not reset, so each document needs its own converter.
struct Converter
{
    std::string error;
    size_t nodes = 0;
    size_t text = 0;

    bool Yaml(const YAML::Node& in, CDocument::Node& out, int depth)
    {
        // yaml-cpp counts lines from 0, so a node on the first line becomes 1; 0 is kept for a
        // node without a mark, and Error then leaves the line out.
        out.line = in.Mark().is_null() ? 0 : in.Mark().line + 1;
        // The root has depth 0, so a node 32 levels below it is still accepted and one at 33 stops
        // the recursion.
        if (depth > kMaxDepth) return Fail("nested too deeply");
        if (++nodes > kMaxNodes)
            return Fail("more than " + std::to_string(kMaxNodes) + " nodes once aliases are expanded");
        switch (in.Type())
        {
        case YAML::NodeType::Scalar:
            out.kind = CDocument::Node::Kind::Text;
            // Counted before the copy, so the text that breaks the bound is not stored.
            if (!CountText(in.Scalar())) return false;
            out.text = in.Scalar();
            return true;
        case YAML::NodeType::Sequence:
            out.kind = CDocument::Node::Kind::List;
            for (const YAML::Node& item : in)
            {
                // The item is added first and filled in place, which avoids copying whole
                // subtrees. The reference stays valid because the recursion appends only to the
                // child's own items.
                out.items.emplace_back();
                if (!Yaml(item, out.items.back().second, depth + 1)) return false;
            }
            return true;
        case YAML::NodeType::Map:
            out.kind = CDocument::Node::Kind::Map;
            for (const auto& item : in)
            {
                // Node keys are plain strings, so a sequence, a map or a null used as a key has no
                // form here and is refused.
                if (!item.first.IsScalar()) return Fail("a key that is not a plain name");
                if (!CountText(item.first.Scalar())) return false;
                out.items.emplace_back(item.first.Scalar(), CDocument::Node());
                if (!Yaml(item.second, out.items.back().second, depth + 1)) return false;
            }
            return true;
        default:  // null or undefined: an empty text
            out.kind = CDocument::Node::Kind::Text;
            return true;
        }
    }

    // Adds to the running total and fails only beyond the bound: exactly 1,048,576 bytes still
    // pass. Fail returns false, so it also supplies the result.
    bool CountText(const std::string& scalar)
    {
        text += scalar.size();
        return text <= kMaxText || Fail("more than 1 MiB of text once aliases are expanded");
    }

    bool Fail(const std::string& what)
    {
        error = what;
        return false;
    }
};

// Line numbers of byte offsets, from one pass over the bytes: a scan from
// the start per element made loading quadratic in the file's size.
struct LineTable
{
    // Offsets of the newlines in ascending order, which the binary search in LineAt depends on.
    std::vector<size_t> newlines;

    explicit LineTable(const std::string& bytes)
    {
        for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
            newlines.push_back(at);
    }

    int LineAt(ptrdiff_t offset) const
    {
        if (offset < 0) return 0;
        return 1 + static_cast<int>(std::lower_bound(newlines.begin(), newlines.end(), static_cast<size_t>(offset)) -
                                    newlines.begin());
    }
};

// Copies a pugixml tree into the same node form as Converter. It refers to the line table without
// owning it, so the table must outlive the converter. Parse fills the fields by position, so their
// order matters.
struct XmlConverter
{
    const LineTable& lines;
    std::string error;
    int errorLine = 0;

    // An element with child elements is a map (a list when they are all
    // "_", FileStorage's sequence items); one without is its text.
    bool Convert(const pugi::xml_node& in, CDocument::Node& out, int depth)
    {
        out.line = lines.LineAt(in.offset_debug());
        if (depth > kMaxDepth)
        {
            error = "nested too deeply", errorLine = out.line;
            return false;
        }
        // allItems starts true and counts only once an element has been seen. One child with
        // another name is enough to make a map, in which "_" is then an ordinary key.
        bool anyElement = false, allItems = true;
        for (const pugi::xml_node& child : in.children())
            if (child.type() == pugi::node_element)
                anyElement = true, allItems = allItems && std::string(child.name()) == "_";
        if (!anyElement)
        {
            out.kind = CDocument::Node::Kind::Text;
            // An element without text gives an empty string, which ParseNumber refuses later.
            out.text = in.child_value();
            return true;
        }
        out.kind = allItems ? CDocument::Node::Kind::List : CDocument::Node::Kind::Map;
        for (const pugi::xml_node& child : in.children())
        {
            // Text lying between child elements, mostly indentation, is dropped.
            if (child.type() != pugi::node_element) continue;
            // List items get empty keys, as the YAML sequences do, so Numbers can treat both
            // alike.
            out.items.emplace_back(allItems ? std::string() : std::string(child.name()), CDocument::Node());
            if (!Convert(child, out.items.back().second, depth + 1)) return false;
        }
        return true;
    }
};

// The whole text must be one finite number. strtod skips leading blanks and the loop skips
// trailing ones, so " 1.5 " passes while "1.5x", "1 2" and an empty text fail.
bool ParseNumber(const std::string& text, double& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old ERANGE would otherwise
    // refuse a good number.
    errno = 0;
    value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(value)) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    return *end == '\0';
}

// Error text stays one printable line, whatever bytes the file had.
std::string Printable(const std::string& text)
{
    std::string out;
    // The bytes must be unsigned: as signed chars, those from 0x80 up would be negative and be
    // escaped as control characters. They pass unchanged, so UTF-8 names stay readable, and a
    // newline becomes \x0a.
    for (unsigned char c : text)
    {
        if (c >= 0x20 && c != 0x7f)
        {
            out += static_cast<char>(c);
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out;
}

// Zero rows is the mark Numbers gives a flat list, so (0, 5) reads "5 numbers" and (3, 3) reads
// "3x3".
std::string Shape(int rows, int cols)
{
    return rows == 0 ? std::to_string(cols) + " numbers" : std::to_string(rows) + "x" + std::to_string(cols);
}

}  // namespace

// With duplicate keys the first in file order wins. The pointer leads into this node's items and
// is valid only until they change or are destroyed.
const CDocument::Node* CDocument::Node::Find(const std::string& key) const
{
    if (kind != Kind::Map) return nullptr;
    for (const auto& item : items)
        if (item.first == key) return &item.second;
    return nullptr;
}

// When reading fails, Parse does not run: path already names the new file while root and xml keep
// their former values.
bool CDocument::Load(const std::string& file, std::string& error)
{
    path = file;
    std::string bytes;
    return ReadFile(file, bytes, error) && Parse(file, bytes, error);
}

bool CDocument::ReadFile(const std::string& file, std::string& bytes, std::string& error)
{
    bytes.clear();
    // Not blocking: a FIFO without a writer opens at once, and is refused.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        error = file + ": cannot be opened";
        return false;
    }
    // The open descriptor is examined, not the path, so the file that is checked is the one that
    // is read even if the name is replaced meanwhile.
    struct stat info;
    const char* problem = nullptr;
    if (fstat(fd, &info) != 0)
        problem = "cannot be read";
    else if (!S_ISREG(info.st_mode))
        problem = "not a regular file";
    else if (info.st_size > static_cast<off_t>(kMaxFileSize))
        problem = "larger than a calibration file (over 1 MiB)";
    // The file may grow while it is read: the bound holds for the bytes too.
    char buffer[4096];
    // A failure sets problem and so ends the loop, rather than returning, which leaves one close
    // for all outcomes. An interrupted read is retried, and a file of exactly 1 MiB is accepted.
    while (problem == nullptr)
    {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            problem = "cannot be read";
        else if (bytes.size() + static_cast<size_t>(n) > kMaxFileSize)
            problem = "larger than a calibration file (over 1 MiB)";
        else
            bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (problem == nullptr) return true;
    error = file + ": " + problem;
    bytes.clear();
    return false;
}

bool CDocument::Parse(const std::string& file, const std::string& bytes, std::string& error)
{
    path = file;
    // Clears what an earlier parse left. A conversion that fails midway leaves a partial tree
    // here, so root is to be used only after true.
    root = Node();
    // Blank or empty input has no first character and goes to YAML, where it becomes an empty text
    // and is refused as not being a map.
    const size_t first = bytes.find_first_not_of(" \t\r\n");
    xml = first != std::string::npos && bytes[first] == '<';
    if (xml)
    {
        pugi::xml_document doc;
        const pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size());
        // Built before the result is tested because a syntax error needs its line as well.
        const LineTable lines(bytes);
        if (!result)
        {
            error = path + ":" + std::to_string(lines.LineAt(result.offset)) + ": XML syntax: " +
                    result.description();
            return false;
        }
        XmlConverter converter{lines, std::string(), 0};
        const pugi::xml_node top = doc.document_element();
        if (!converter.Convert(top, root, 0))
        {
            error = path + ":" + std::to_string(converter.errorLine) + ": XML: " + converter.error;
            return false;
        }
        // The document element itself is the root, so its children are the top-level keys. An
        // element holding only text, or only "_" children, offers none.
        if (root.kind != Node::Kind::Map)
        {
            error = Error(&root, top.name(), "holds no keys");
            return false;
        }
        return true;
    }

    YAML::Node doc;
    try
    {
        doc = YAML::Load(bytes);
    }
    catch (const YAML::Exception& e)
    {
        error = Printable(path + ":" + std::to_string(e.mark.line + 1) + ": YAML syntax: " + e.msg);
        return false;
    }
    Converter converter;
    if (!converter.Yaml(doc, root, 0))
    {
        error = path + ": YAML: " + converter.error;
        return false;
    }
    if (root.kind != Node::Kind::Map)
    {
        error = path + ": not a YAML map of keys";
        return false;
    }
    return true;
}

// The line is left out for a null node, for the root and for an unknown line. The root is
// recognised by its address, so a copy of it would not be. The whole line passes through
// Printable, path and key included.
std::string CDocument::Error(const Node* node, const std::string& key, const std::string& problem) const
{
    std::string text = path;
    if (node != nullptr && node != &root && node->line > 0) text += ":" + std::to_string(node->line);
    return Printable(text + ": " + key + ": " + problem);
}

// A list or map is refused without touching value, but a malformed text may already have
// overwritten it, so value counts only after true.
bool CDocument::Number(const Node& node, const std::string& key, double& value, std::string& error) const
{
    if (node.kind != Node::Kind::Text || !ParseNumber(node.text, value))
    {
        error = Error(&node, key, "not a finite number");
        return false;
    }
    return true;
}

// Fills values in file order together with their shape. A flat list of five gives rows 0 and cols
// 5; two rows of three give 2 and 3. The outputs have meaning only after true, since a count
// mismatch returns with them filled.
bool CDocument::Numbers(const Node& node, const std::string& key, std::vector<double>& values, int& rows,
                        int& cols, std::string& error) const
{
    values.clear();
    rows = 0;
    cols = 0;
    // With split, a text may hold any count of numbers, as XML matrix data does; without it,
    // exactly one, so a list item "1 2" is refused. Numbers read before a bad word stay in values
    // until the failure exit clears them.
    auto AddText = [&](const Node& item, bool split) {
        if (item.kind != Node::Kind::Text) return false;
        std::istringstream words(item.text);
        std::string word;
        int count = 0;
        while (words >> word)
        {
            double v;
            if (!ParseNumber(word, v)) return false;
            values.push_back(v);
            ++count;
        }
        return split ? true : count == 1;
    };
    // A plain text node enters neither branch below and ends with this problem, even when it holds
    // a number.
    const char* problem = "not a matrix of numbers";
    if (node.kind == Node::Kind::Map)
    {
        // FileStorage's opencv-matrix and camera_info's matrices: rows,
        // cols and data (a list, or in XML one text of numbers).
        const Node* data = node.Find("data");
        const Node* r = node.Find("rows");
        const Node* c = node.Find("cols");
        double dr = 0, dc = 0;
        // The null tests must come first, since the later terms dereference the pointers. The
        // limits and the whole-number tests make the casts to int below exact.
        bool ok = data != nullptr && r != nullptr && c != nullptr && r->kind == Node::Kind::Text &&
                  c->kind == Node::Kind::Text && ParseNumber(r->text, dr) && ParseNumber(c->text, dc) &&
                  dr >= 0 && dc >= 0 && dr <= 64 && dc <= 64 && dr == std::floor(dr) && dc == std::floor(dc);
        if (ok && data->kind == Node::Kind::List)
            for (const auto& item : data->items) ok = ok && AddText(item.second, false);
        else if (ok)
            ok = AddText(*data, true);
        if (ok)
        {
            rows = static_cast<int>(dr), cols = static_cast<int>(dc);
            if (static_cast<size_t>(rows) * cols == values.size()) return true;
            error = Error(&node, key,
                          Shape(rows, cols) + " matrix with " + std::to_string(values.size()) + " numbers");
            return false;
        }
        // Only a missing key gets this text; a size out of range or data of the wrong kind keeps
        // the general one.
        if (data == nullptr || r == nullptr || c == nullptr) problem = "a matrix needs rows, cols and data";
    }
    else if (node.kind == Node::Kind::List)
    {
        // A flat list, or a list of equally long rows (Kalibr's 4x4).
        bool ok = true, nested = !node.items.empty() && node.items[0].second.kind == Node::Kind::List;
        for (const auto& item : node.items)
        {
            if (!nested)
            {
                ok = ok && AddText(item.second, false);
                continue;
            }
            // A row's length is the growth of values: for [[1, 2], [3, 4, 5]] the rows measure 2
            // and then 3, which is refused. The first row has nothing to be compared with, hence
            // the rows > 0 test.
            const size_t before = values.size();
            ok = ok && item.second.kind == Node::Kind::List;
            if (ok)
                for (const auto& cell : item.second.items) ok = ok && AddText(cell.second, false);
            const int length = static_cast<int>(values.size() - before);
            if (ok && rows > 0 && length != cols) problem = "rows of different lengths", ok = false;
            cols = length;
            ++rows;
        }
        if (ok)
        {
            if (!nested) cols = static_cast<int>(values.size());
            return true;
        }
    }
    values.clear();
    rows = cols = 0;
    error = Error(&node, key, problem);
    return false;
}

// Looks up key but names it as name in errors. node is set before the numbers are read, so the
// callers can point their own shape errors at its line.
bool CDocument::KeyNumbers(const Node& map, const std::string& key, const std::string& name,
                           std::vector<double>& values, int& rows, int& cols, const Node*& node,
                           std::string& error) const
{
    node = map.Find(key);
    if (node != nullptr) return Numbers(*node, name, values, rows, cols, error);
    error = Error(&map, name, "key missing");
    return false;
}

// Copies the numbers to out in file order, row by row. out needs room for rows * cols values and
// is untouched on failure.
bool CDocument::Matrix(const Node& map, const std::string& key, int rows, int cols, double* out,
                       std::string& error, const std::string& label) const
{
    const std::string& name = label.empty() ? key : label;
    std::vector<double> values;
    int r, c;
    const Node* node;
    if (!KeyNumbers(map, key, name, values, r, c, node, error)) return false;
    // Vectors in either orientation; any matrix also as a flat list.
    const bool vector = rows == 1 || cols == 1;
    const bool count = values.size() == static_cast<size_t>(rows) * cols;
    // Asked for 3x1, this takes 3x1, 1x3 or a flat list of three; asked for 3x3, it takes 3x3 or a
    // flat nine but not 1x9. Each accepted case has exactly rows * cols values, which keeps the
    // copy below within out.
    const bool fits = (r == rows && c == cols) || (count && (r == 0 || (vector && (r == 1 || c == 1))));
    if (!fits)
    {
        error = Error(node, name, Shape(r, c) + ", expected " + Shape(rows, cols));
        return false;
    }
    for (size_t i = 0; i < values.size(); ++i) out[i] = values[i];
    return true;
}

bool CDocument::Vector(const Node& map, const std::string& key, std::vector<double>& out,
                       std::string& error, const std::string& label) const
{
    const std::string& name = label.empty() ? key : label;
    int r, c;
    const Node* node;
    if (!KeyNumbers(map, key, name, out, r, c, node, error)) return false;
    // A flat list has r == 0 and passes, as do 1xN and Nx1. out was filled directly, so it still
    // holds the numbers when a 2x2 is refused here.
    if (r > 1 && c > 1)
    {
        error = Error(node, name, Shape(r, c) + ", expected one row or column");
        return false;
    }
    return true;
}
