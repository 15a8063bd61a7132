#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Clock.h"

// Clocks that a test puts in place for its own lifetime: the clock before comes back when one is
// destroyed, whatever the test's outcome. Declare one before the objects whose threads read it, so
// that it outlives them.

// The system's time, with the timed waits and pauses made on it counted by length: a test sees a
// thread blocked in a wait of a known length (the proof that it got there) instead of sleeping.
class WatchedClock : public BrisvelBoard::Platform::Clock {
public:
    WatchedClock() { m_previous = BrisvelBoard::Platform::SetClock(this); }
    ~WatchedClock() override { BrisvelBoard::Platform::SetClock(m_previous); }
    WatchedClock(const WatchedClock&) = delete;
    WatchedClock& operator=(const WatchedClock&) = delete;

    uint64_t Now() override { return BrisvelBoard::Platform::GetTickCount64(); }
    BrisvelBoard::Platform::WaitResult WaitFor(BrisvelBoard::Platform::Event& event,
                                               uint32_t milliseconds) override {
        Count(milliseconds, +1);
        BrisvelBoard::Platform::WaitResult result = event.Wait(milliseconds);
        Count(milliseconds, -1);
        return result;
    }
    // A pause counts as a wait of its length.
    void Sleep(uint32_t milliseconds) override {
        Count(milliseconds, +1);
        BrisvelBoard::Platform::Sleep(milliseconds);
        Count(milliseconds, -1);
    }
    // Until `count` waits of `milliseconds` are in progress (bounded in real time).
    bool AwaitWaiters(uint32_t milliseconds, int count) {
        return AwaitWaiters(milliseconds, milliseconds, count);
    }
    // The same for waits between `shortest` and `longest` long (a wait up to a deadline asks for what
    // is left of it, a millisecond less when the tick moved on).
    bool AwaitWaiters(uint32_t shortest, uint32_t longest, int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [&] {
            int inProgress = 0;
            for (const Waits& entry : m_waits) {
                if (entry.milliseconds >= shortest && entry.milliseconds <= longest) {
                    inProgress += entry.inProgress;
                }
            }
            return inProgress >= count;
        });
    }
    // Until `count` waits of `milliseconds` have begun since the clock was put in place.
    bool AwaitStarted(uint32_t milliseconds, int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10),
                               [&] { return Entry(milliseconds).started >= count; });
    }

private:
    struct Waits {
        uint32_t milliseconds;
        int inProgress;
        int started;
    };
    // Under m_mutex.
    Waits& Entry(uint32_t milliseconds) {
        for (Waits& entry : m_waits) {
            if (entry.milliseconds == milliseconds) {
                return entry;
            }
        }
        m_waits.push_back(Waits{milliseconds, 0, 0});
        return m_waits.back();
    }
    void Count(uint32_t milliseconds, int step) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Waits& entry = Entry(milliseconds);
            entry.inProgress += step;
            entry.started += step > 0 ? 1 : 0;
        }
        m_cond.notify_all();
    }
    BrisvelBoard::Platform::Clock* m_previous = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Waits> m_waits;
};

// A clock that stands still until the test moves it.
//
// A timed wait on it ends when its event is signalled or when the clock has been moved past the
// wait's end. The event is looked at in short real slices, so a signal or a move is seen within a
// millisecond or two; the event is only ever consumed by a wait that reports Signalled.
class ManualClock : public BrisvelBoard::Platform::Clock {
public:
    // Starts at the system's tick, so that ticks taken before it came stay in the past.
    explicit ManualClock(uint64_t start = BrisvelBoard::Platform::GetTickCount64()) : m_now(start) {
        m_previous = BrisvelBoard::Platform::SetClock(this);
    }
    ~ManualClock() override { BrisvelBoard::Platform::SetClock(m_previous); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    uint64_t Now() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }

    void Advance(uint64_t milliseconds) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_now += milliseconds;
        }
        m_cond.notify_all();
    }

    BrisvelBoard::Platform::WaitResult WaitFor(BrisvelBoard::Platform::Event& event,
                                               uint32_t milliseconds) override {
        using BrisvelBoard::Platform::WaitResult;
        uint64_t end;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waits.push_back(milliseconds);
            ++m_nWaiting;
            end = milliseconds == BrisvelBoard::Platform::WAIT_INFINITE ? UINT64_MAX : m_now + milliseconds;
        }
        m_cond.notify_all();
        WaitResult result = WaitResult::TimedOut;
        for (;;) {
            if (event.Wait(0) == WaitResult::Signalled) {
                result = WaitResult::Signalled;
                break;
            }
            bool over;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_seen = m_now > m_seen ? m_now : m_seen;
                over = m_now >= end;
            }
            m_cond.notify_all();
            if (over) {
                break;
            }
            if (event.Wait(kSliceMs) == WaitResult::Signalled) {
                result = WaitResult::Signalled;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_nWaiting;
        }
        m_cond.notify_all();
        return result;
    }

    // A pause ends once the clock has been moved past its end.
    void Sleep(uint32_t milliseconds) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        const uint64_t end = m_now + milliseconds;
        m_cond.wait(lock, [&] { return m_now >= end; });
    }

    // The lengths of the timed waits asked for so far, in order.
    std::vector<uint32_t> Waits() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }
    // Until `count` timed waits are in progress (bounded in real time; false if that never happens).
    bool AwaitWaiters(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, kBound, [&] { return m_nWaiting >= count; });
    }
    // Until `count` timed waits have been asked for and none is in progress any more.
    bool AwaitWaitsEnded(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, kBound, [&] { return m_waits.size() >= count && m_nWaiting == 0; });
    }
    // Until a waiter has compared the time `tick` (or a later one) with the end of its wait: from then
    // on it has either ended or goes on waiting until the clock moves again.
    bool AwaitSeen(uint64_t tick) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, kBound, [&] { return m_seen >= tick; });
    }

private:
    static constexpr uint32_t kSliceMs = 1;
    static constexpr std::chrono::seconds kBound{10};
    BrisvelBoard::Platform::Clock* m_previous = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    uint64_t m_now;
    uint64_t m_seen = 0;
    size_t m_nWaiting = 0;
    std::vector<uint32_t> m_waits;
};
