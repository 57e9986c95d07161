#pragma once

#include <string>

// velmora-rectify --verify OUT: the outputs of a run, sharded or not,
// checked against its manifests. Each output listed must be there with its
// size and SHA-256; each shard of a sharded run must have left its manifest;
// each visible file of OUT/left and OUT/right must be listed. Problems go to
// stderr, one line each; the verdict to stdout (unless quiet).
namespace ManifestCheck
{
// The exit code: 0 every file as listed, 1 problems found, 2 OUT is no
// folder or holds no manifest.
int Run(const std::string& out, int threads, bool quiet);
}  // namespace ManifestCheck
