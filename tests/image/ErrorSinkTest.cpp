#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "image/ErrorSink.h"
#include "image/ImageProcessor.h"
#include "image/PixelImage.h"

namespace {

std::string CapturedStdout(void (*f)())
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    std::string text = testing::internal::GetCapturedStdout();
    std::string plain;  // without the "\r" of text-mode stdout under Windows
    for (char c : text)
        if (c != '\r') plain += c;
    return plain;
}

void MismatchedConversion()
{
    CPixelImage input(4, 4, Rgb24), output(5, 4, GrayScale);
    ImageProcessor::ConvertImage(&input, &output);
}

const char kMismatch[] = "error: input and output image do not match for ImageProcessor::ConvertImage";

}  // namespace

// A sink takes the lines of its thread, printing nothing, while it lives;
// an inner one takes them from an outer one; without one they are printed.
TEST(ErrorSink, TakesTheLinesOfItsThreadWhileItLives)
{
    CErrorSink sink;
    EXPECT_EQ(CapturedStdout([] {
                  MismatchedConversion();
                  {
                      CErrorSink inner;
                      CErrorSink::Report(stderr, "warning: frame %d of %s\n", 3, "a.mkv");
                      EXPECT_EQ(inner.Lines(), std::vector<std::string>{"warning: frame 3 of a.mkv"});
                  }
                  CErrorSink::Report(stdout, "error: camera %d is odd\n", 1);
              }),
              "");
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{kMismatch, "error: camera 1 is odd"}));
    EXPECT_EQ(sink.Message(), "input and output image do not match for ImageProcessor::ConvertImage; camera 1 is odd");
    sink.Clear();
    EXPECT_TRUE(sink.Lines().empty());
    EXPECT_EQ(sink.Message(), "");
}

TEST(ErrorSink, WithoutOneTheLinesArePrintedAsBefore)
{
    { CErrorSink gone; }
    EXPECT_EQ(CapturedStdout(MismatchedConversion), std::string(kMismatch) + "\n");
}

// Threads reporting at once: each sink holds exactly its own thread's lines,
// and a thread without one prints its lines whole.
TEST(ErrorSink, EachThreadHasItsOwn)
{
    const int threads = 8, lines = 200;
    static std::vector<std::vector<std::string>> taken;
    taken.assign(threads, {});
    const std::string printed = CapturedStdout([] {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([t] {
                CErrorSink sink;
                for (int i = 0; i < lines; ++i) CErrorSink::Report(stdout, "error: thread %d line %d\n", t, i);
                taken[t] = sink.Lines();
            });
        for (int i = 0; i < lines; ++i) CErrorSink::Report(stdout, "error: main line %d\n", i);
        for (std::thread& worker : workers) worker.join();
    });
    std::string expected;
    for (int i = 0; i < lines; ++i) expected += "error: main line " + std::to_string(i) + "\n";
    EXPECT_EQ(printed, expected);
    for (int t = 0; t < threads; ++t)
    {
        ASSERT_EQ(taken[t].size(), static_cast<size_t>(lines));
        for (int i = 0; i < lines; ++i)
            EXPECT_EQ(taken[t][i], "error: thread " + std::to_string(t) + " line " + std::to_string(i));
    }
}
