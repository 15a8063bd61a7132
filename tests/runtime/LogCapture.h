/*
 * Lets a test see what the shared logger writes: the constructor changes the level and installs an
 * observer that appends each text to a mutex-guarded list, which Contains and Count search by
 * substring.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "logging/Log4.h"

// Collects the log lines written while it lives (message texts only), at the level it sets.
class LogCapture {
public:
    explicit LogCapture(Log4::Level level = Log4::LEVEL_DEBUG) : m_previous(Log4::Instance()->GetLevel()) {
        Log4::Instance()->SetLevel(level);
        // The observer holds this, so the object must stay in place until the destructor takes the
        // observer away.
        Log4::Instance()->SetObserver([this](Log4::Level, const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(text);
        });
    }
    ~LogCapture() {
        // Sets a null observer instead of restoring an earlier one, so captures are not to be
        // nested.
        Log4::Instance()->SetObserver(nullptr);
        Log4::Instance()->SetLevel(m_previous);
    }
    bool Contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    size_t Count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(
            std::count_if(m_lines.begin(), m_lines.end(),
                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

private:
    Log4::Level m_previous;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
