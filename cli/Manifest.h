#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The manifest of a batch run: a tab-separated file in OUT, one line per
// pair written (the shard, the two inputs as the run named them, the two
// outputs relative to OUT, their sizes and SHA-256), under a line of column
// names. Fields are escaped as in linear TSV (\t, \n, \r and \\).
//
// Each shard writes a file of its own, "manifest.tsv" for a run that is not
// sharded and "manifest-K-of-N.tsv" for shard K/N, so that shards writing
// into one folder, on one machine or on many sharing a network file system,
// never write to the same file. While a run goes on, each pair's line is
// appended once its files are in place; at its end the file is written
// again, whole, in the order of the pairs, so that a run resumed after a stop
// ends with the same file as one never stopped.
class CManifest
{
public:
    struct Entry
    {
        std::string shard;       // "K/N"
        std::string inputs[2];   // as the run named them
        std::string outputs[2];  // "left/NAME", "right/NAME"
        uint64_t sizes[2] = {0, 0};
        std::string hashes[2];   // SHA-256, lower-case hex
    };

    // An entry and the number of its line in the file.
    struct Line
    {
        int number;
        Entry entry;
    };

    static const char* const kHeader;

    // "manifest.tsv" for an unsharded run (count 1), "manifest-K-of-N.tsv".
    static std::string FileName(int shardIndex, int shardCount);
    // Whether name is one that FileName gives, and for which shard.
    static bool IsFileName(const std::string& name, int& shardIndex, int& shardCount);

    static std::string Text(const Entry& entry);  // one line, with its line feed
    // False for anything but a whole line of nine well-formed fields
    // (outputs of one name under left/ and right/, no folder or "..").
    static bool Parse(const std::string& line, Entry& entry);
    // Every line after the column names; bad receives the numbers of lines
    // that are not entries. False with error when the file cannot be read
    // or does not start with the column names.
    static bool Read(const std::string& path, std::vector<Line>& lines, std::vector<int>& bad, std::string& error);

    // The manifest of shard shardIndex/shardCount in folder out.
    CManifest(const std::string& out, int shardIndex, int shardCount);
    ~CManifest();

    CManifest(const CManifest&) = delete;
    CManifest& operator=(const CManifest&) = delete;

    // Opens the file for the run's lines. Resuming, the file an earlier run
    // left is read first (its lines stand for pairs kept) and appended to;
    // otherwise it starts anew.
    bool Start(bool resume, std::string& error);
    // The pair numbered order (its place in the sequence) was written:
    // its files are hashed (together: on two threads) and its line
    // appended. Safe from many threads.
    bool Add(int64_t order, const std::string inputs[2], const std::string outputs[2], std::string& error,
             bool together = false);
    // Whether the earlier run's line for these files gives other sizes than
    // theirs: then they are not what it wrote, and their pair is written again.
    bool ListsOtherwise(const std::string outputs[2]) const;
    // The pair's files were there already: as Add, but an earlier run's line
    // for the same files of the same sizes is taken instead of hashing them.
    bool Keep(int64_t order, const std::string inputs[2], const std::string outputs[2], std::string& error);
    // Writes the file again, whole, with the lines of this run's pairs in
    // their order.
    bool Finish(std::string& error);

private:
    bool Record(int64_t order, Entry entry, std::string& error);
    Entry Describe(const std::string inputs[2], const std::string outputs[2]) const;
    // The earlier line for these outputs, or null; same: whether the files
    // have the sizes it gives.
    const Entry* Earlier(const std::string outputs[2], bool& same) const;

    std::string shard;
    std::string path;
    std::map<std::string, Entry> earlier;  // by left output
    std::map<int64_t, Entry> entries;
    std::mutex mutex;
    FILE* file;
};
