/*
 * Routes each reported line either to a stream or to the innermost sink of the calling thread.
 * Sinks form a stack through their previous pointers, so they must be destroyed in the reverse
 * order of their construction.
 */
#include "image/ErrorSink.h"

#include <cstdarg>

namespace {

// The sink of each thread, innermost first.
thread_local CErrorSink* current = nullptr;

}  // namespace

void CErrorSink::Report(FILE* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (current == nullptr)
    {
        std::vfprintf(stream, format, args);
        va_end(args);
        return;
    }
    va_list again;
    // Measuring the length uses up args, so formatting needs a copy of its own.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The size includes the terminating zero, which lands on the string's own terminator.
    if (length > 0) std::vsnprintf(&line[0], line.size() + 1, format, again);
    va_end(again);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    current->lines.push_back(line);
}

CErrorSink::CErrorSink() : previous(current)
{
    current = this;
}

CErrorSink::~CErrorSink()
{
    current = previous;
}

const std::vector<std::string>& CErrorSink::Lines() const
{
    return lines;
}

std::string CErrorSink::Message() const
{
    static const char kPrefix[] = "error: ";
    std::string message;
    for (const std::string& line : lines)
    {
        if (!message.empty()) message += "; ";
        const bool prefixed = line.compare(0, sizeof kPrefix - 1, kPrefix) == 0;
        message += prefixed ? line.substr(sizeof kPrefix - 1) : line;
    }
    return message;
}

void CErrorSink::Clear()
{
    lines.clear();
}
