#pragma once

#include <cstdint>
#include <string>

// The SHA-256 of a file's bytes (nettle), as the manifest of a batch run
// records it and sha256sum prints it: 64 lower-case hex digits.
namespace FileDigest
{
// False with error ("PATH: reason") when the file cannot be read.
bool Sha256(const std::string& path, std::string& hex, uint64_t& size, std::string& error);
}  // namespace FileDigest
