#pragma once

// When the log reaches its file. Lines are buffered for speed; a buffered tail is what a crash loses,
// so the buffer is written out at least once a second, at once for every warn or error line, and at
// a normal end of the process. Shared by the library and its benchmark.

#include <chrono>
#include <memory>

#include <spdlog/details/periodic_worker.h>
#include <spdlog/spdlog.h>

namespace Log4Detail {

constexpr std::chrono::seconds LOG4_FLUSH_INTERVAL{1};

// Sets the flush level of `logger` and starts the thread that flushes it every second; the thread
// ends (and flushes a last time) at Stop(), or with the object.
class FlushPolicy {
public:
    explicit FlushPolicy(std::shared_ptr<spdlog::logger> logger) : m_logger(std::move(logger)) {
        m_logger->flush_on(spdlog::level::warn);
        std::weak_ptr<spdlog::logger> weak = m_logger;
        m_worker = std::make_unique<spdlog::details::periodic_worker>(
            [weak] {
                if (auto logger = weak.lock()) {
                    logger->flush();
                }
            },
            LOG4_FLUSH_INTERVAL);
    }
    ~FlushPolicy() { Stop(); }
    // Ends the thread (it is joined) and flushes what is buffered. Only one thread calls it, once or
    // more; lines written after it wait for Flush() or the next warn or error line.
    void Stop() {
        m_worker.reset();
        m_logger->flush();
    }
    FlushPolicy(const FlushPolicy&) = delete;
    FlushPolicy& operator=(const FlushPolicy&) = delete;

private:
    std::shared_ptr<spdlog::logger> m_logger;
    std::unique_ptr<spdlog::details::periodic_worker> m_worker;
};

}  // namespace Log4Detail
