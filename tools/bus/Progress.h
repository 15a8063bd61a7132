#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace BrisvelBoard {
namespace Tools {

// Durations as a progress line shows them: "0:07", "12:34", "1:02:03".
std::string FormatDuration(double seconds);
// A count or rate in three figures or so: "0.5", "12.3", "456", "12.3k", "4.56M".
std::string FormatAmount(double value);

// What one progress line says.
struct ProgressState {
    std::string strLabel;  // what runs ("router kills and restarts")
    std::string strUnit;   // what is counted ("restarts")
    bool bRate = true;     // whether units per second mean something here
    uint64_t nDone = 0;
    uint64_t nTotal = 0;  // 0: not known
    double dElapsed = 0;  // seconds since the start
    std::string strStep;  // the step under way, if any
    bool bEnded = false;  // the last line: no time left and no step, whatever is not done
};

// "router restarts: 312/1000 restarts (31%), 2.1/s, 2:28 elapsed, 5:26 left".
// The rate comes once something is done and a second has passed, the time left once something is done
// and until all is (or the work ended short of it); the time left is the mean time per unit so far times
// the units still to go.
std::string ProgressText(const ProgressState& state);

// The progress of long work, shown on standard error: on a terminal one line, redrawn in place a few
// times a second and erased at the end; otherwise (a log) a whole line at the start, every ten seconds
// and at the end. A thread of its own draws, so that the time runs on while a step takes long. One
// progress is shown at a time in a process; output of the process's own goes through Suspend, which
// takes the line out of its way.
class Progress {
public:
    struct Output {
        std::function<void(const std::string&)> write;  // writes text as it is
        std::function<double()> seconds;                // a monotonic clock
        bool bTerminal = false;                         // in place, or whole lines now and then
        size_t nColumns = 0;   // a terminal's width: the line is cut to fit (0: no limit)
        bool bTicking = true;  // a thread draws when due; otherwise Poll() does
    };
    // Standard error (standard output flushed before every write, so that the two keep their order).
    static Output StandardError();

    static constexpr double TERMINAL_INTERVAL_S = 0.2;
    static constexpr double LOG_INTERVAL_S = 10.0;

    Progress(const std::string& label, uint64_t total, const std::string& unit, bool bRate = true,
             Output output = StandardError());
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Safe from any thread.
    void Add(uint64_t count = 1) { m_nDone.fetch_add(count); }
    void Set(uint64_t done) { m_nDone.store(done); }
    uint64_t Done() const { return m_nDone.load(); }
    void SetStep(const std::string& step);

    // Draws when it is due (the drawing thread calls it).
    void Poll();
    // The last line: erased on a terminal, written once more in a log. Nothing is drawn after it.
    void Finish();
    // Runs `print` with the line out of its way (erased on a terminal, drawn again after).
    void Suspend(const std::function<void()>& print);

    // Suspend on the progress shown now in this process; `print` alone when none is.
    static void SuspendShown(const std::function<void()>& print);
    // Erases the progress shown now and draws it no more (a failure's report takes the terminal).
    static void HideShown();

private:
    void Draw(double now);  // under the drawing lock
    void Erase();

    ProgressState m_state;
    std::atomic<uint64_t> m_nDone{0};
    Output m_output;
    double m_dStart = 0;
    double m_dLastDraw = 0;
    bool m_bDrawn = false;  // a terminal line stands now
    bool m_bFinished = false;
    bool m_bHidden = false;
    bool m_bStopping = false;
    std::condition_variable_any m_wake;
    std::thread m_ticker;
};

}  // namespace Tools
}  // namespace BrisvelBoard
