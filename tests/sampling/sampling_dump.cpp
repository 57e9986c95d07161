// Writes what sampling_error.py measures: for each map of SamplingMaps.h,
// its source positions, the noise image mapped through it with the demo's
// sampling ("before": CImageMapper on the same positions) and with exact
// sampling ("after"), which targets the exact map takes as inside, and for
// flat images of 0 to 255 how many inside targets each sampling changes.
//
// sampling_dump IO_DATA OUT_DIR
#include "image/PixelImage.h"
#include "mapping/ImageMapper.h"
#include "tests/sampling/SamplingMaps.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// CImageMapper's map of given source positions.
class CGivenSources : public CImageMapper
{
public:
    // The vector is held by reference, not copied, so it must outlive the mapper.
    CGivenSources(const std::vector<Vector2>& sources_) : CImageMapper(true), sources(sources_) {}
    void MapToSource(const Vector2& target, Vector2& source) override
    {
        // The sources lie row by row, so mapWidth has to equal the width they were laid out with.
        // At a width of 640, target (3, 2) reads entry 2 * 640 + 3 = 1283.
        source = sources[static_cast<size_t>(target.y) * mapWidth + static_cast<size_t>(target.x)];
    }

private:
    const std::vector<Vector2>& sources;
};

// A file that can't be opened and a short write end in the same message and a false result; f is
// tested first, so fwrite never gets a null stream.
bool Write(const std::string& path, const void* data, size_t bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(data, 1, bytes, f) == bytes;
    if (f) std::fclose(f);
    if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: sampling_dump IO_DATA OUT_DIR\n");
        return 2;
    }
    const std::string ioData = argv[1], outDir = argv[2];
    // The index gets a map's line only after that map's files have been written, so a run that
    // stops early lists no map whose files it failed to write.
    FILE* index = std::fopen((outDir + "/maps.txt").c_str(), "w");
    if (!index)
    {
        std::fprintf(stderr, "cannot write %s/maps.txt\n", outDir.c_str());
        return 1;
    }
    for (const sampling::MeasuredRig& r : sampling::MeasuredRigs())
    {
        CStereoRig rig;
        std::string error;
        // The output folder doubles as scratch, so the toolkit's own calibration file is left
        // there beside the results.
        if (!sampling::LoadRig(r, ioData, outDir, rig, error))
        {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        for (CStereoMapper::Mode mode : sampling::kModes)
        {
            CStereoMapper mapper(mode, true);
            if (!mapper.Build(rig)) return 1;
            for (int k = 0; k < 2; ++k)
            {
                const CExactMapper& exact = *mapper.Mapper(k);
                const int W = exact.Width(), H = exact.Height();
                const size_t n = static_cast<size_t>(W) * H;
                std::vector<Vector2> sources(n);
                // Filled before the other mapper is built on it, so that both samplings work from
                // identical positions and differ only in how they interpolate.
                for (int y = 0; y < H; ++y) exact.SourceRow(y, sources.data() + static_cast<size_t>(y) * W);
                CGivenSources before(sources);
                before.ComputeMap(W, H);

                // One byte per target, 1 for inside. The spans count through the whole image, not
                // within a row: at W = 640, a span with first 640 and count 3 clears the first
                // three targets of row 1.
                std::vector<uint8_t> inside(n, 1);
                for (const CExactMapper::Span& s : exact.Outside())
                    std::memset(inside.data() + s.first, 0, s.count);
                CPixelImage noise(W, H, GrayScale), old(W, H, GrayScale), now(W, H, GrayScale);
                sampling::FillNoise(noise);
                before.PerformMapping(&noise, &old);
                exact.Apply(&noise, &now);

                const std::string name = std::string(r.name) + "-" + sampling::ModeName(mode) + "-" +
                                         std::to_string(k);
                const std::string base = outDir + "/" + name;
                // The sources go out as raw Vector2 values in memory layout, the others as one
                // byte per pixel without a header. The noise has to be written here, because the
                // flat images below reuse its buffer.
                if (!Write(base + ".sources", sources.data(), n * sizeof(Vector2)) ||
                    !Write(base + ".image", noise.pixels, n) || !Write(base + ".before", old.pixels, n) ||
                    !Write(base + ".after", now.pixels, n) || !Write(base + ".inside", inside.data(), n))
                    return 1;

                FILE* flat = std::fopen((base + ".flat").c_str(), "w");
                if (!flat) return 1;
                // Interpolating between equal values must give that value again, so an inside
                // target that differs from v shows an error of the sampling itself, whatever its
                // position.
                for (int v = 0; v < 256; ++v)
                {
                    std::memset(noise.pixels, v, n);
                    before.PerformMapping(&noise, &old);
                    exact.Apply(&noise, &now);
                    size_t changedBefore = 0, changedAfter = 0;
                    for (size_t i = 0; i < n; ++i)
                    {
                        // Outside targets have no full source to interpolate, so a difference
                        // there says nothing about the sampling.
                        if (!inside[i]) continue;
                        // The comparison adds 1 for a changed target and 0 otherwise.
                        changedBefore += old.pixels[i] != v;
                        changedAfter += now.pixels[i] != v;
                    }
                    std::fprintf(flat, "%d %zu %zu\n", v, changedBefore, changedAfter);
                }
                std::fclose(flat);
                std::fprintf(index, "%s %d %d\n", name.c_str(), W, H);
            }
        }
    }
    std::fclose(index);
    return 0;
}
