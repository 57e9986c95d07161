// velmora-rectify's manifests, --verify and --resume, run as a user runs
// them: the lines against sha256sum, every kind of damage --verify finds,
// and runs killed outright that --resume brings to the end of an
// uninterrupted run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "tests/cli/RectifyRun.h"
#include "tools/SampleRig.h"

namespace fs = std::filesystem;

namespace {

// What sha256sum says of a file: its 64 hex digits.
std::string Sha256sum(const std::string& path)
{
    FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
    char digits[65] = {};
    if (pipe == nullptr || std::fread(digits, 1, 64, pipe) != 64) digits[0] = '\0';
    if (pipe != nullptr) pclose(pipe);
    return digits;
}

// The lines of a file, without their line feeds.
std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The visible files of a run's two output folders, each with its bytes.
std::vector<std::pair<std::string, std::string>> Outputs(const std::string& out)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* side : {"left", "right"})
        for (const std::string& name : Names(out + "/" + side))
            if (name[0] != '.')
                files.emplace_back(std::string(side) + "/" + name, ReadText(out + "/" + side + "/" + name));
    return files;
}

const char kHeader[] =
    "shard\tleft_input\tright_input\tleft_output\tright_output\tleft_bytes\tright_bytes\tleft_sha256\tright_sha256";

// The sample rig's pictures as sequences of pairs that all differ (pair i
// has a mark of i pixels in its first row): PPM ones, the third named with a
// tab, and PNG ones.
class ResumeTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        root = (fs::temp_directory_path() / ("velmora_resume_" + std::to_string(getpid()))).string();
        fs::remove_all(root);
        testing::internal::CaptureStdout();
        const bool made = MakeSampleRig((root + "/rig").c_str());
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(made);
        CPixelImage pictures[2];
        ASSERT_TRUE(pictures[0].ReadBmpFile((root + "/rig/distorted_left.bmp").c_str()));
        ASSERT_TRUE(pictures[1].ReadBmpFile((root + "/rig/distorted_right.bmp").c_str()));
        const struct
        {
            const char* folder;
            int count;
            const char* ending;
        } sequences[] = {{"ppm", 3, ".ppm"}, {"png", 12, ".png"}};
        for (const auto& sequence : sequences)
            for (int i = 1; i <= sequence.count; ++i)
                for (int k = 0; k < 2; ++k)
                {
                    CPixelImage& p = pictures[k];
                    for (int x = 0; x < 3 * i; ++x) p.pixels[x] = 255;
                    const std::string folder = root + "/" + sequence.folder + (k == 0 ? "/L" : "/R");
                    fs::create_directories(folder);
                    const std::string name = "/f" + std::to_string(i) + (i == 3 ? "\tx" : "") + sequence.ending;
                    std::string error;
                    ASSERT_TRUE(ImageFiles::Write(folder + name, p, {}, error)) << error;
                }
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    void SetUp() override
    {
        work = root + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(work);
    }

    static std::vector<std::string> Sequence(const std::string& folder, const std::string& out)
    {
        return {"--calib", root + "/rig/camera_brenx_640x480_4mm.txt", "--left", root + "/" + folder + "/L",
                "--right", root + "/" + folder + "/R", "-o", out};
    }

    ProgramResult Run(std::vector<std::string> args, const std::vector<std::string>& more = {})
    {
        args.insert(args.end(), more.begin(), more.end());
        return CRun(work, args).Wait();
    }

    static std::string root;
    std::string work;
};
std::string ResumeTest::root;

}  // namespace

// Each shard lists its own pairs in its own file, in the order of the
// sequence, each output with its size and the SHA-256 that sha256sum
// gives; a name with a tab is escaped. --verify finds them all.
TEST_F(ResumeTest, EachShardListsItsPairs)
{
    const std::string out = work + "/out";
    for (const char* shard : {"1/2", "0/2"})
    {
        const ProgramResult r = Run(Sequence("ppm", out), {"--shard", shard, "--quiet"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(Names(out), (std::vector<std::string>{"left", "manifest-0-of-2.tsv", "manifest-1-of-2.tsv",
                                                    "rectified.yaml", "right"}));
    auto line = [&](const char* shard, const std::string& name, const std::string& escaped) {
        std::string text = std::string(shard) + "\t" + root + "/ppm/L/" + escaped + "\t" + root + "/ppm/R/" + escaped +
                           "\tleft/" + escaped + "\tright/" + escaped;
        for (const char* side : {"/left/", "/right/"}) text += "\t" + std::to_string(fs::file_size(out + side + name));
        for (const char* side : {"/left/", "/right/"}) text += "\t" + Sha256sum(out + side + name);
        return text;
    };
    EXPECT_EQ(Lines(out + "/manifest-0-of-2.tsv"),
              (std::vector<std::string>{kHeader, line("0/2", "f1.ppm", "f1.ppm"), line("0/2", "f3\tx.ppm", "f3\\tx.ppm")}));
    EXPECT_EQ(Lines(out + "/manifest-1-of-2.tsv"), (std::vector<std::string>{kHeader, line("1/2", "f2.ppm", "f2.ppm")}));

    const ProgramResult verified = Run({"--verify", out});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, out + ": 3 pairs of 2 manifests verified\n");
    EXPECT_EQ(verified.err, "");
}

// Damage of every kind, each on a copy of a run that verified: named with
// the manifest line that lists the file, and counted.
TEST_F(ResumeTest, VerifyNamesEveryProblem)
{
    const std::string good = work + "/good", sharded = work + "/sharded";
    ASSERT_EQ(Run(Sequence("ppm", good), {"--quiet"}).exitCode, 0);
    for (const char* shard : {"0/3", "1/3", "2/3"})
        ASSERT_EQ(Run(Sequence("ppm", sharded), {"--shard", shard, "--quiet"}).exitCode, 0);
    const std::string out = work + "/out";
    const std::string size = std::to_string(fs::file_size(good + "/right/f2.ppm"));
    auto edit = [&](const std::string& name, auto change) {
        std::string text = ReadText(out + "/" + name);
        change(text);
        std::ofstream(out + "/" + name, std::ios::binary) << text;
    };
    const struct
    {
        const char* what;
        std::string from;  // the run it starts from
        std::function<void()> damage;
        int exitCode;
        std::string err, out;
    } cases[] = {
        {"nothing", good, [] {}, 0, "", out + ": 3 pairs of 1 manifests verified\n"},
        // A stopped writer's temporary file is no output.
        {"hidden file", good, [&] { std::ofstream(out + "/left/.a.partial") << "x"; }, 0, "",
         out + ": 3 pairs of 1 manifests verified\n"},
        {"a byte changed", good, [&] { edit("left/f1.ppm", [](std::string& t) { t[t.size() / 2] ^= 1; }); }, 1,
         "error: " + out + "/left/f1.ppm: content differs from manifest.tsv:2 (SHA-256)\n",
         out + ": 1 problems in 3 pairs of 1 manifests\n"},
        {"cut short", good, [&] { fs::resize_file(out + "/right/f2.ppm", 100); }, 1,
         "error: " + out + "/right/f2.ppm: 100 bytes, manifest.tsv:3 lists " + size + "\n",
         out + ": 1 problems in 3 pairs of 1 manifests\n"},
        {"removed, and one more", good,
         [&] {
             fs::remove(out + "/left/f3\tx.ppm");
             fs::copy_file(out + "/right/f2.ppm", out + "/right/f9.ppm");
         },
         1,
         "error: " + out + "/left/f3\tx.ppm: missing (manifest.tsv:4)\n"
         "error: " + out + "/right/f9.ppm: in no manifest\n",
         out + ": 2 problems in 3 pairs of 1 manifests\n"},
        // A line that would have the check read outside OUT is no line.
        {"line leads outside", good,
         [&] { edit("manifest.tsv", [](std::string& t) { t.replace(t.find("\tleft/f1.ppm"), 12, "\tleft/../f1"); }); },
         1,
         "error: " + out + "/manifest.tsv:2: not a manifest line\n"
         "error: " + out + "/left/f1.ppm: in no manifest\n"
         "error: " + out + "/right/f1.ppm: in no manifest\n",
         out + ": 3 problems in 2 pairs of 1 manifests\n"},
        {"last line cut", good, [&] { edit("manifest.tsv", [](std::string& t) { t.resize(t.size() - 9); }); }, 1,
         "error: " + out + "/manifest.tsv:4: not a manifest line\n"
         "error: " + out + "/left/f3\tx.ppm: in no manifest\n"
         "error: " + out + "/right/f3\tx.ppm: in no manifest\n",
         out + ": 3 problems in 2 pairs of 1 manifests\n"},
        {"not a manifest", good, [&] { std::ofstream(out + "/manifest.tsv") << "left_output\n"; }, 1,
         "error: " + out + "/manifest.tsv: not a manifest (its first line is not the column names)\n" + "error: " +
             out + "/left/f1.ppm: in no manifest\nerror: " + out + "/left/f2.ppm: in no manifest\nerror: " + out +
             "/left/f3\tx.ppm: in no manifest\nerror: " + out + "/right/f1.ppm: in no manifest\nerror: " + out +
             "/right/f2.ppm: in no manifest\nerror: " + out + "/right/f3\tx.ppm: in no manifest\n",
         out + ": 7 problems in 0 pairs of 1 manifests\n"},
        {"a shard's manifest gone", sharded, [&] { fs::remove(out + "/manifest-1-of-3.tsv"); }, 1,
         "error: " + out + "/manifest-1-of-3.tsv: missing (shard 1/3; other shards of the run have theirs)\n"
         "error: " + out + "/left/f2.ppm: in no manifest\n"
         "error: " + out + "/right/f2.ppm: in no manifest\n",
         out + ": 3 problems in 2 pairs of 2 manifests\n"},
        {"no manifest", good, [&] { fs::remove(out + "/manifest.tsv"); }, 2,
         "error: " + out + ": no manifest (manifest.tsv or manifest-K-of-N.tsv) to check\n", ""},
        {"no folder", good, [&] { fs::remove_all(out); }, 2, "error: " + out + ": no such folder\n", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::copy(c.from, out, fs::copy_options::recursive);
        c.damage();
        const ProgramResult r = Run({"--verify", out, "--threads", "2"});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
    }
}

// Killed outright (SIGKILL, no chance to tidy up) a few pairs in, then
// damaged further (a kept pair's file changed, another pair left with one
// file), a run started again with --resume keeps the whole pairs, writes
// the rest and ends with the files and the manifest of a run never stopped.
// Pairs of files and a recording's numbered pairs alike.
TEST_F(ResumeTest, KilledRunResumesToTheResultOfOneNeverStopped)
{
    const std::string videos = VELMORA_VIDEOS;
    const struct
    {
        const char* what;
        std::vector<std::string> source;
        int pairs;
    } cases[] = {
        {"files", {"--left", root + "/png/L", "--right", root + "/png/R"}, 12},
        {"recording", {"--left", videos + "/left.mkv", "--right", videos + "/right.mkv"}, 8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string reference = work + "/reference_" + c.what, out = work + "/out_" + c.what;
        std::vector<std::string> args = {"--calib", root + "/rig/camera_brenx_640x480_4mm.txt", "--png-level", "6"};
        args.insert(args.end(), c.source.begin(), c.source.end());
        ProgramResult r = Run(args, {"-o", reference, "--threads", "4", "--quiet"});
        ASSERT_EQ(r.exitCode, 0) << r.err;

        // One worker, so that the kill comes well before the end.
        args.insert(args.end(), {"-o", out});
        {
            CRun run(work, [&] {
                std::vector<std::string> slow = args;
                slow.insert(slow.end(), {"--threads", "1"});
                return slow;
            }());
            while (run.Running() && Lines(out + "/manifest.tsv").size() < 4) usleep(1000);
            ASSERT_TRUE(run.Running()) << "the run ended before it could be killed";
            kill(run.pid(), SIGKILL);
            EXPECT_EQ(run.Wait().exitCode, 128 + SIGKILL);
        }
        // The first pair listed gets a byte more, the second loses its right file.
        const std::vector<std::string> listed = Lines(out + "/manifest.tsv");
        auto output = [&](size_t line, int field) {
            size_t start = 0;
            for (int f = 0; f < field; ++f) start = listed[line].find('\t', start) + 1;
            return out + "/" + listed[line].substr(start, listed[line].find('\t', start) - start);
        };
        std::ofstream(output(1, 3), std::ios::binary | std::ios::app) << "x";
        fs::remove(output(2, 4));
        int kept = -1;  // the changed pair is written again
        for (const std::string& name : Names(out + "/left"))
            kept += name[0] != '.' && fs::exists(out + "/right/" + name);
        ASSERT_GE(kept, 1);
        ASSERT_LT(kept, c.pairs - 1);

        r = Run(args, {"--resume", "--threads", "4"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(IsMessage(r.err, std::to_string(c.pairs - kept) + " pairs in [0-9.]+ s, [0-9.]+ pairs/s, " +
                                         std::to_string(kept) + " kept\n"))
            << r.err;
        EXPECT_TRUE(Outputs(out) == Outputs(reference));
        EXPECT_EQ(ReadText(out + "/manifest.tsv"), ReadText(reference + "/manifest.tsv"));
        EXPECT_EQ(Run({"--verify", out, "--quiet"}).exitCode, 0);
    }
}
