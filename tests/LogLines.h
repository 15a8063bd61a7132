#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logging/Log4.h"

// The log lines written while it lives (level and message text), at the level it sets; the level
// before and no observer come back when it goes. The log calls the observer under a lock of its own,
// so no line arrives after the destructor. Declare it before the objects whose threads log, so that
// it outlives them.
class LogLines {
public:
    explicit LogLines(Log4::Level level = Log4::LEVEL_INFO) : m_previous(Log4::Instance()->GetLevel()) {
        Log4::Instance()->SetLevel(level);
        Log4::Instance()->SetObserver([this](Log4::Level lineLevel, const std::string& text) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.emplace_back(lineLevel, text);
            }
            m_cond.notify_all();
        });
    }
    ~LogLines() {
        Log4::Instance()->SetObserver(nullptr);
        Log4::Instance()->SetLevel(m_previous);
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Lines whose text equals `text` exactly.
    size_t Count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(),
                                                 [&](const Line& line) { return line.second == text; }));
    }
    bool Has(const std::string& text) const { return Count(text) > 0; }
    bool Has(Log4::Level level, const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const Line& line) { return line.first == level && line.second == text; });
    }
    size_t CountAtLevel(Log4::Level level) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(),
                                                 [&](const Line& line) { return line.first == level; }));
    }

    // Lines that contain `part`.
    size_t CountContaining(const std::string& part) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountContainingLocked(part);
    }
    bool Contains(const std::string& part) const { return CountContaining(part) > 0; }
    // Until `count` lines contain `part` (bounded in real time).
    bool AwaitContaining(const std::string& part, size_t count, int timeoutMs) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return CountContainingLocked(part) >= count; });
    }

    // The texts in the order they were written.
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> texts;
        for (const Line& line : m_lines) {
            texts.push_back(line.second);
        }
        return texts;
    }

private:
    using Line = std::pair<Log4::Level, std::string>;

    size_t CountContainingLocked(const std::string& part) const {
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const Line& line) {
            return line.second.find(part) != std::string::npos;
        }));
    }

    Log4::Level m_previous;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::vector<Line> m_lines;
};
