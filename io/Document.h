#pragma once

#include <string>
#include <utility>
#include <vector>

// A calibration file parsed by its library (yaml-cpp or pugixml) into a
// small tree of maps, lists and texts, each with the line it starts on, so
// that the format readers neither know the syntax nor repeat the error text.
class CDocument
{
public:
    struct Node
    {
        enum class Kind
        {
            Text,
            List,
            Map
        };
        Kind kind = Kind::Text;
        std::string text;
        // Map: (key, value) in file order; List: items with empty keys.
        std::vector<std::pair<std::string, Node>> items;
        int line = 0;  // from 1; 0 where the library gives none

        const Node* Find(const std::string& key) const;
    };

    // Reads path as XML when its first character is '<', else as YAML.
    // False, with one line in error, on an unreadable or malformed file.
    bool Load(const std::string& path, std::string& error);
    // A calibration file's bytes: only a regular file (a FIFO or a device
    // would block or never end) of at most 1 MiB, told before reading.
    static bool ReadFile(const std::string& path, std::string& bytes, std::string& error);
    // The same for a file's bytes already in memory.
    bool Parse(const std::string& path, const std::string& bytes, std::string& error);

    // "path:line: key: problem", the line left out where it is unknown.
    std::string Error(const Node* node, const std::string& key, const std::string& problem) const;
    // The key's numbers (a matrix of either syntax, a flat list or a list
    // of rows), with its shape; rows is 0 for a flat list. False, with
    // the error, when the node holds anything else.
    bool Numbers(const Node& node, const std::string& key, std::vector<double>& values, int& rows,
                 int& cols, std::string& error) const;
    // The key of map as exactly rows x cols numbers (also as a flat list,
    // a vector also in the other orientation), or a vector of any length.
    // label names the key in errors when it is not the key itself.
    bool Matrix(const Node& map, const std::string& key, int rows, int cols, double* out, std::string& error,
                const std::string& label = std::string()) const;
    bool Vector(const Node& map, const std::string& key, std::vector<double>& out, std::string& error,
                const std::string& label = std::string()) const;
    // A finite number from a text node.
    bool Number(const Node& node, const std::string& key, double& value, std::string& error) const;

    std::string path;
    bool xml = false;
    Node root;

private:
    bool KeyNumbers(const Node& map, const std::string& key, const std::string& name, std::vector<double>& values,
                    int& rows, int& cols, const Node*& node, std::string& error) const;
};
