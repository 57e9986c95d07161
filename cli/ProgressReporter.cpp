/*
 * Counts a batch run's pairs and writes its progress and error lines to one stream. Start stores
 * the start time and, for the bar, launches a painter thread that runs Run; workers report through
 * the Pair methods and Error; Finish stops the painter and closes the output. One mutex guards the
 * counters, the finished flag and the bar's drawing. Start comes first, since Redraw and Finish
 * measure from its time.
 */
#include "cli/ProgressReporter.h"

#include <algorithm>

CProgressReporter::CProgressReporter(Style style_, int total_, FILE* stream_)
    : style(style_), total(total_), stream(stream_), done(0), skipped(0), kept(0), finished(false)
{
}

CProgressReporter::~CProgressReporter()
{
    // Destroying a std::thread that is still joinable ends the program, so a run left early, by an
    // exception for instance, stops its painter here.
    if (painter.joinable()) Finish(true);
}

void CProgressReporter::Start()
{
    start = std::chrono::steady_clock::now();
    if (style != Style::Bar) return;
    std::lock_guard<std::mutex> lock(mutex);
    Redraw();
    // The new thread blocks on the mutex until Start returns, so the first bar is already drawn
    // when Run begins.
    painter = std::thread(&CProgressReporter::Run, this);
}

void CProgressReporter::PairDone()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++done;
}

// Skipped pairs show in the summary but are not passed to BarText, so a bar run with skips ends
// short of its total.
void CProgressReporter::PairSkipped()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++skipped;
}

void CProgressReporter::PairKept()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++kept;
}

void CProgressReporter::Error(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (style == Style::Bar && !finished)
    {
        // Clears the bar's line, prints the error over it, then draws the bar anew on the line
        // below.
        std::fprintf(stream, "\r\033[K%s\n", line.c_str());
        Redraw();
    }
    else
        std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

void CProgressReporter::Finish(bool interrupted)
{
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A second call, such as the destructor's, prints nothing more.
        if (finished) return;
        finished = true;
        if (style == Style::Bar)
        {
            std::fprintf(stream, "\r\033[K%s\n", BarText(done, kept, total, seconds).c_str());
            std::fflush(stream);
        }
    }
    // The mutex is released by now: Run must take it again to see finished, so joining with it
    // held would deadlock.
    wake.notify_all();
    if (painter.joinable()) painter.join();
    if (style != Style::Summary || interrupted) return;
    char line[160];
    std::snprintf(line, sizeof line, "%d pairs in %.2f s, %.1f pairs/s", done, seconds,
                  seconds > 0 ? done / seconds : 0.0);
    std::string text = line;
    if (kept > 0) text += ", " + std::to_string(kept) + " kept";
    if (skipped > 0) text += ", " + std::to_string(skipped) + " skipped";
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

int CProgressReporter::Done() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return done;
}

int CProgressReporter::Skipped() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return skipped;
}

int CProgressReporter::Kept() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return kept;
}

// For 80 done and 20 kept of 200 in 50 s, present is 100 and 15 of the 30 cells are filled. The
// rate is 80 / 50 = 1.6, and the 100 pairs left take 62.5 s, shown as 1:03. A total of 0 gives a
// full bar; a rate of 0 leaves the time as "--:--".
std::string CProgressReporter::BarText(int done, int kept, int total, double seconds)
{
    const int width = 30;
    const int present = done + kept;
    const int filled = total > 0 ? std::min(present, total) * width / total : width;
    std::string bar(static_cast<size_t>(filled), '=');
    if (filled < width) bar += '>' + std::string(static_cast<size_t>(width - filled - 1), ' ');
    const double rate = seconds > 0 ? done / seconds : 0;
    char left[32] = "--:--";
    if (rate > 0)
    {
        const long remaining = static_cast<long>(std::max(0, total - present) / rate + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", remaining / 60, remaining % 60);
    }
    char text[200];
    std::snprintf(text, sizeof text, "[%s] %d/%d pairs  %.1f pairs/s  %s left", bar.c_str(), present,
                  total, rate, left);
    return text;
}

// The caller holds the mutex. Erasing after the text removes what a longer earlier bar left
// behind.
void CProgressReporter::Redraw()
{
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stream, "\r%s\033[K", BarText(done, kept, total, seconds).c_str());
    std::fflush(stream);
}

void CProgressReporter::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished)
    {
        // The wait releases the mutex, so workers can count meanwhile. Finished is tested again
        // afterwards, or a bar could be drawn after Finish's last line.
        wake.wait_for(lock, std::chrono::milliseconds(200));
        if (!finished) Redraw();
    }
}
