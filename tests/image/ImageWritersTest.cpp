/*
 * Tests what reaches the disk when images are written, and how COutputFile puts a file in place.
 * Images go out through WriteImageFile, WriteBmpFile or WritePnmFile and are then read back,
 * compared byte by byte or handed to ImageMagick. COutputFile takes bytes with Write into a hidden
 * temporary file, and for a regular target the final name gets them only after Commit. Each test
 * works in its own TestDir, whose full listing also reveals temporary files left behind.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "TestSupport.h"
#include "image/OutputFile.h"
#include "image/PixelImage.h"

namespace fs = std::filesystem;

namespace {

// Compares by coordinates and channel, so a planar image can be checked against a packed one. The
// size comes from `expected` alone: `actual` must be at least as large, or the reads leave its
// buffer.
int CountDifferences(const CPixelImage& expected, const CPixelImage& actual)
{
    int wrong = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            for (int c = 0; c < expected.bytesPerPixel; ++c)
                wrong += Sample(expected, x, y, c) != Sample(actual, x, y, c);
    return wrong;
}

}  // namespace

// Widths 1, 3 and 641 give every amount of BMP row padding.
TEST(ImageWriters, WrittenFilesReadBackWithTheSameSamples)
{
    TestDir dir;
    // The same four names are written again in each round, so the listing at the end must hold
    // four files and no temporary one.
    for (ImageType type : {GrayScale, Rgb24, Rgb24Planar})
        for (int width : {1, 3, 4, 641})
            for (const char* name : {"a.bmp", "b.BMP", "c.ppm", "d.pgm"})
            {
                // Skips the letter before the dot, leaving ".bmp" and the like for the trace text.
                const std::string ending = name + 1;
                SCOPED_TRACE(testing::Message() << "type " << type << " width " << width << ending);
                CPixelImage image(width, 3, type);
                FillPattern(image);
                const std::string path = dir / name;
                ASSERT_EQ(CapturedStdout([&] { EXPECT_TRUE(image.WriteImageFile(path.c_str())); }), "");
                CPixelImage back;
                ASSERT_TRUE(back.ReadImageFile(path.c_str()));
                // The pixel type decides the content, not the ending: grey written as .ppm comes
                // back grey, and colour written as .pgm comes back as colour. Planar images return
                // packed, because the files store the channels of a pixel together.
                EXPECT_EQ(back.type, type == GrayScale ? GrayScale : Rgb24);
                // These are ASSERTs because CountDifferences below relies on equal dimensions.
                ASSERT_EQ(back.width, width);
                ASSERT_EQ(back.height, 3);
                EXPECT_EQ(CountDifferences(image, back), 0);
            }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bmp", "b.BMP", "c.ppm", "d.pgm"}));
}

// Fixes the bytes themselves, which a round trip cannot do: a writer and reader sharing the same
// mistake would still agree with each other.
TEST(ImageWriters, LayoutOfTheWrittenFiles)
{
    TestDir dir;
    CPixelImage gray(2, 1, GrayScale);
    gray.pixels[0] = 7;
    gray.pixels[1] = 200;
    ASSERT_TRUE(gray.WritePnmFile((dir / "g.pgm").c_str()));
    // The length is given because it counts raw sample bytes too: 3 + 4 + 4 for the header lines
    // and 2 samples make 13.
    EXPECT_EQ(ReadString(dir / "g.pgm"), std::string("P5\n2 1\n255\n\x07\xC8", 13));

    ASSERT_TRUE(gray.WriteBmpFile((dir / "g.bmp").c_str()));
    const std::string bmp = ReadString(dir / "g.bmp");
    // 54 bytes of headers, 256 palette entries of 4 bytes, and one row of 2 samples padded to 4
    // bytes.
    ASSERT_EQ(bmp.size(), 54u + 1024u + 4u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // The offset of the pixel data is little-endian, and 54 + 1024 = 1078 is stored as 0x36 0x04.
    // The casts keep a signed char from turning into a negative number.
    EXPECT_EQ(static_cast<uint8_t>(bmp[10]) | static_cast<uint8_t>(bmp[11]) << 8, 1078);  // after the palette
    // Bits per pixel, which for 8 makes each sample an index into the palette.
    EXPECT_EQ(bmp[28], 8);
    // Entries are 4 bytes apart, and the three colour bytes are compared.
    for (int i : {0, 7, 200, 255})  // a grey palette: entry i is (i, i, i)
        EXPECT_EQ(bmp.substr(54 + 4 * i, 3), std::string(3, static_cast<char>(i)));
    // The explicit length keeps the two padding zeros, at which a plain C string would end.
    EXPECT_EQ(bmp.substr(1078), std::string("\x07\xC8\0\0", 4));
}

#ifndef _WIN32
// ImageMagick reads every file the writers produce and finds the same samples.
TEST(ImageWriters, ImageMagickReadsTheFiles)
{
    TestDir dir;
    // The planar layout is left out because the raw output below has the three channels of a pixel
    // side by side, which its buffer does not.
    for (ImageType type : {GrayScale, Rgb24})
        for (const char* ending : {".bmp", ".ppm"})
        {
            SCOPED_TRACE(testing::Message() << "type " << type << ending);
            CPixelImage image(5, 3, type);
            FillPattern(image);
            const std::string path = dir / ("image" + std::string(ending));
            ASSERT_TRUE(image.WriteImageFile(path.c_str()));
            const std::string raw = dir / "raw";
            // The gray: and rgb: prefixes make ImageMagick write bare samples without a header,
            // and -depth 8 gives one byte for each, so the result can be compared directly with
            // the pixel buffer.
            const std::string command = "convert '" + path + "' -depth 8 " +
                                        (type == GrayScale ? "gray:'" : "rgb:'") + raw + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            const std::string samples = ReadString(raw);
            EXPECT_EQ(samples, std::string(reinterpret_cast<char*>(image.pixels), 5 * 3 * image.bytesPerPixel));
        }
}
#endif

// Failure is reported by the return value alone: nothing is printed, and the folder stays empty.
TEST(ImageWriters, FailuresLeaveNothingBehind)
{
    TestDir dir;
    CPixelImage headerOnly(4, 4, Rgb24, true);
    CPixelImage image(4, 4, Rgb24);
    FillPattern(image);
    // The causes are an image without pixels, for both formats, then an unsupported ending and a
    // missing folder. The last two use a complete image, so the path is what fails.
    std::string printed = CapturedStdout([&] {
        EXPECT_FALSE(headerOnly.WriteBmpFile((dir / "a.bmp").c_str()));
        EXPECT_FALSE(headerOnly.WritePnmFile((dir / "a.ppm").c_str()));
        EXPECT_FALSE(image.WriteImageFile((dir / "a.jpg").c_str()));
        EXPECT_FALSE(image.WriteImageFile((dir / "no/such/folder/a.bmp").c_str()));
    });
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(dir.Names().empty());

    // An existing file is replaced whole; no temporary file stays.
    std::ofstream(dir / "a.ppm") << "old contents";
    ASSERT_TRUE(image.WritePnmFile((dir / "a.ppm").c_str()));
    CPixelImage back;
    ASSERT_TRUE(back.ReadPnmFile((dir / "a.ppm").c_str()));
    EXPECT_EQ(CountDifferences(image, back), 0);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.ppm"});
}

TEST(OutputFile, OnlyACommittedFileAppears)
{
    TestDir dir;
    {
        // The inner scope ends without a Commit, so the destructor has to remove the temporary
        // file.
        COutputFile file(dir / "never.txt");
        ASSERT_TRUE(file.Write("abc", 3));
        EXPECT_EQ(dir.Names().size(), 1u);  // the temporary file, hidden
        EXPECT_EQ(dir.Names()[0][0], '.');
    }
    EXPECT_TRUE(dir.Names().empty());

    COutputFile file(dir / "kept.txt");
    ASSERT_TRUE(file.Write("abc", 3));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadString(dir / "kept.txt"), "abc");
    // Checked while `file` still exists: Commit itself has put the file in place and left no
    // temporary one.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"kept.txt"});
}

#ifndef _WIN32
// What the target already is decides how it is written: a link is written
// through and stays a link (a dangling one gets its file), a FIFO is written
// in place, a folder is refused. A name may take the system's whole limit
// of 255 bytes: the temporary name is short whatever the target's.
TEST(OutputFile, TargetsOfEachKind)
{
    TestDir dir;
    std::ofstream(dir / "real.txt") << "old";
    // Link targets are relative to the folder of the link, so both point into the test folder. No
    // new.txt exists yet, which makes the second link dangle.
    fs::create_symlink("real.txt", dir / "link.txt");
    fs::create_symlink("new.txt", dir / "dangling.txt");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // A reader in place before the writer comes, so that nothing waits.
    const int fifo = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    // 251 letters and the 4 of the ending make exactly 255 bytes. A temporary name built by adding
    // to this one would be too long.
    const std::string longest = std::string(251, 'n') + ".txt";
    const struct
    {
        std::string target;
        // Empty means that the write must succeed and Error() must stay empty.
        std::string error;
        std::string holder;  // the file that then holds the bytes
    } cases[] = {
        {"link.txt", "", "real.txt"},
        {"dangling.txt", "", "new.txt"},
        {longest, "", longest},
        {"fifo", "", ""},
        {"folder", "Is a directory", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target.substr(0, 20));
        COutputFile file(dir / c.target);
        // Commit runs only if Write succeeded, so the folder may be refused at either step.
        const bool written = file.Write("new", 3) && file.Commit();
        EXPECT_EQ(written, c.error.empty());
        EXPECT_EQ(file.Error(), c.error);
        // The FIFO has no file to read back; its bytes are taken from the open reader after the
        // loop.
        if (!c.holder.empty())
        {
            EXPECT_EQ(ReadString(dir / c.holder), "new");
        }
    }
    // Zeroed and larger than the 3 bytes expected, so the text is terminated for the comparison.
    char bytes[8] = {};
    EXPECT_EQ(read(fifo, bytes, sizeof bytes), 3);
    EXPECT_STREQ(bytes, "new");
    close(fifo);
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.txt"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    // Names are sorted by byte, which puts new.txt before the long run of n. The list is complete,
    // so a leftover temporary file would show here.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"dangling.txt", "fifo", "folder", "link.txt", "new.txt", longest,
                                                      "real.txt"}));
}

// A character device (a copy of /dev/null) is written in place and stays a
// device; a block device is refused before it is opened.
TEST(OutputFile, DeviceNodesAreNeverReplaced)
{
    TestDir dir;
    // Creating device nodes usually takes privileges, so a refusal skips the test and does not
    // fail it.
    if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod is not allowed here (" << std::strerror(errno) << ")";
    ASSERT_EQ(mknod((dir / "block").c_str(), S_IFBLK | 0600, makedev(7, 250)), 0) << std::strerror(errno);
    COutputFile null(dir / "null");
    EXPECT_TRUE(null.Write("abc", 3) && null.Commit());
    EXPECT_EQ(null.Error(), "");
    COutputFile block(dir / "block");
    EXPECT_FALSE(block.IsGood());
    // The || goes on to Commit once Write has returned false, so both calls are made and both must
    // fail.
    EXPECT_FALSE(block.Write("abc", 3) || block.Commit());
    EXPECT_EQ(block.Error(), "a block device, not a regular file");
    EXPECT_TRUE(fs::is_character_file(dir / "null"));
    EXPECT_TRUE(fs::is_block_file(dir / "block"));
    // Nothing besides the two nodes: no temporary file was made beside them or left there.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"block", "null"}));
}

// Under a file-size limit a write stops part-way: nothing is committed, the
// reason is the system's, and no file is left.
TEST(OutputFile, FailedWritesAreNeverCommitted)
{
    TestDir dir;
    // The limit is set in a child process so that it does not restrict the test program, and the
    // child sends its results back as text through this pipe.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0)
    {
        // By default this signal ends the process. When it is ignored, the write fails with an
        // error code that can be reported.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // 120000 bytes against a limit of 100000, so the limit is hit inside the data. The image
        // below needs 200 * 200 * 3 = 120000 bytes as well, plus its header.
        const std::vector<char> bytes(120000, 'x');
        COutputFile file(dir / "a.bin");
        const bool wrote = file.Write(bytes.data(), bytes.size());
        // Called in spite of the failed Write: it must refuse to publish a partial file.
        const bool committed = file.Commit();
        CPixelImage image(200, 200, Rgb24);
        FillPattern(image);
        const bool ppm = image.WritePnmFile((dir / "b.ppm").c_str());
        const std::string text = std::to_string(wrote) + " " + std::to_string(committed) + " " + file.Error() + " " +
                                 std::to_string(ppm);
        (void)!write(report[1], text.data(), text.size());
        // Ends the child without running destructors, so TestDir does not delete the folder that
        // the parent still examines. The destructor of `file` does not run either, so its
        // temporary file must already be gone by now.
        _exit(0);
    }
    // With the parent's copy of the write end closed, the read below ends even if the child dies
    // without writing.
    close(report[1]);
    char text[128] = {};
    (void)!read(report[0], text, sizeof text - 1);
    close(report[0]);
    int status = 0;
    // The folder is examined only after the child has finished.
    waitpid(child, &status, 0);
    // In order: Write failed, Commit failed, the system's reason, and WritePnmFile failed.
    EXPECT_STREQ(text, "0 0 File too large 0");
    EXPECT_TRUE(dir.Names().empty());
}
#endif
