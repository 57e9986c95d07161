/*
 * Reads a file in blocks through nettle's SHA-256 and gives the digest as hex together with the
 * number of bytes read.
 */
#include "cli/FileDigest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <nettle/sha2.h>

bool FileDigest::Sha256(const std::string& path, std::string& hex, uint64_t& size, std::string& error)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
    {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    sha256_ctx context;
    sha256_init(&context);
    std::vector<uint8_t> buffer(1 << 16);
    size = 0;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0; size += n)
        sha256_update(&context, n, buffer.data());
    // fread returns 0 at the end of the file and on an error alike, so only this test tells a
    // whole digest from a partial one.
    if (std::ferror(file.get()))
    {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static const char kDigits[] = "0123456789abcdef";
    hex.clear();
    for (uint8_t byte : digest)
    {
        // High half first: byte 0xa7 gives "a", then "7".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return true;
}
