#pragma once

// The readers take a path: each fuzz input goes through a file of its own
// process.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

// Writes the input to the process's file and returns its path, or none.
inline const char* WriteFuzzInput(const char* name, const uint8_t* data, size_t size)
{
    static const std::string path = [name] {
        const char* dir = getenv("TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/velmora_fuzz_" + name + std::to_string(getpid());
    }();
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return nullptr;
    fwrite(data, 1, size, file);
    fclose(file);
    return path.c_str();
}
