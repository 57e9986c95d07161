#pragma once

// A program run from a test as a user runs it (POSIX only): its output
// goes to two files in a folder, collected with its exit code by Wait.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ProgramResult
{
    int exitCode = -1;  // 128 + the signal when a signal ended it
    std::string out, err;
    long peakKilobytes = 0;  // its largest resident set
};

class CSpawnedProgram
{
public:
    // args[0] is the program; dir receives "stdout" and "stderr" and is the
    // working folder; environment entries replace those of the same name.
    CSpawnedProgram(std::vector<std::string> args, const std::string& dir,
                    const std::vector<std::string>& environment = {})
        : dir_(dir)
    {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment;
        for (char** v = environ; *v != nullptr; ++v)
        {
            bool replaced = false;
            for (const std::string& e : environment)
                replaced = replaced || std::strncmp(*v, e.c_str(), e.find('=') + 1) == 0;
            if (!replaced) variables.push_back(*v);
        }
        std::vector<char*> envp;
        for (std::string& v : variables) envp.push_back(&v[0]);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    CSpawnedProgram(const CSpawnedProgram&) = delete;
    CSpawnedProgram& operator=(const CSpawnedProgram&) = delete;

    pid_t pid() const { return pid_; }
    bool Running()
    {
        if (!done_ && wait4(pid_, &status_, WNOHANG, &usage_) == pid_) done_ = true;
        return !done_;
    }
    ProgramResult Wait()
    {
        if (!done_) wait4(pid_, &status_, 0, &usage_);
        done_ = true;
        ProgramResult r;
        r.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
        r.out = ReadText(dir_ + "/stdout");
        r.err = ReadText(dir_ + "/stderr");
        r.peakKilobytes = usage_.ru_maxrss;
        return r;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int status_ = 0;
    struct rusage usage_ = {};
    bool done_ = false;
};
