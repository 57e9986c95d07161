#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Where the toolkit's failure lines go. Without a sink each line is printed
// as it always was, to the stream its caller names (stdout for the lines of
// the toolkit's operations, stderr for those of the video and camera
// sources). A sink takes the lines of its own thread instead, for as long as
// it lives, so that a tool or a binding can report the message of the call
// that failed, whichever threads run the toolkit at the same time.
class CErrorSink
{
public:
    // One whole line, printf-style, ending in a line feed.
    static void Report(FILE* stream, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // Installs itself for the calling thread; the sink installed before
    // comes back when this one is destroyed, on the same thread.
    CErrorSink();
    ~CErrorSink();

    CErrorSink(const CErrorSink&) = delete;
    CErrorSink& operator=(const CErrorSink&) = delete;

    // The lines reported so far, without their line feeds.
    const std::vector<std::string>& Lines() const;
    // The lines as one message: each without a leading "error: ", joined by "; ".
    std::string Message() const;
    void Clear();

private:
    std::vector<std::string> lines;
    CErrorSink* previous;
};
