// Writes the package's type stubs from their template, with the names of
// the lens models from the toolkit's table in place of @LENS_MODELS@.
//   velmora_stub_writer TEMPLATE OUT
#include "calibration/LensModel.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: velmora_stub_writer TEMPLATE OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    if (!in || !(text << in.rdbuf()))
    {
        std::fprintf(stderr, "error: %s cannot be read\n", argv[1]);
        return 1;
    }
    std::string stubs = text.str();
    const std::string marker = "@LENS_MODELS@";
    const size_t at = stubs.find(marker);
    if (at == std::string::npos)
    {
        std::fprintf(stderr, "error: %s: no %s to fill in\n", argv[1], marker.c_str());
        return 1;
    }
    std::string names;
    for (int m = 0; m < CLensModel::Count(); ++m)
        names += (m > 0 ? ", \"" : "\"") + std::string(CLensModel::All()[m]->name) + "\"";
    stubs.replace(at, marker.size(), names);
    std::ofstream out(argv[2], std::ios::binary);
    if (!(out << stubs) || !out.flush())
    {
        std::fprintf(stderr, "error: %s cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
