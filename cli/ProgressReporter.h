#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

// What a batch run tells its user on stderr. On a terminal a bar redrawn a
// few times a second (pairs done of total, rate, time left); elsewhere one
// summary line at the end; quiet, neither. Error lines go through here too,
// so that they never land in the middle of the bar. Pairs kept from an
// earlier run count towards the total but not towards the rate.
class CProgressReporter
{
public:
    enum class Style
    {
        Bar,
        Summary,
        Quiet
    };

    CProgressReporter(Style style, int total, FILE* stream = stderr);
    ~CProgressReporter();

    CProgressReporter(const CProgressReporter&) = delete;
    CProgressReporter& operator=(const CProgressReporter&) = delete;

    void Start();
    void PairDone();
    void PairSkipped();
    void PairKept();
    // One whole line (a line feed is added), printed in every style.
    void Error(const std::string& line);
    // Stops the bar; prints the summary unless quiet or interrupted.
    void Finish(bool interrupted);

    int Done() const;
    int Skipped() const;
    int Kept() const;

    // The bar's text for a state, without the leading carriage return.
    static std::string BarText(int done, int kept, int total, double seconds);

private:
    void Redraw();
    void Run();

    Style style;
    int total;
    FILE* stream;
    int done;
    int skipped;
    int kept;
    bool finished;
    std::chrono::steady_clock::time_point start;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::thread painter;
};
