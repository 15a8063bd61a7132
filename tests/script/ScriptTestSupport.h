#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "script/LuaScriptEngine.h"
#include "script/LuaScriptEnginePrivate.h"
#include "tests/LogLines.h"
#include "tests/TempDir.h"

namespace ScriptTest {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Records the names of the change records the engine's monitors handled, and lets a test wait until
// the monitor has seen a given one. Records come in order, so once a record of a file written last is
// seen, every record of the writes before it has been handled too.
class ChangeLog {
public:
    explicit ChangeLog(BrisvelBoard::LuaScriptEnginePrivate& engine) : m_state(std::make_shared<State>()) {
        std::shared_ptr<State> state = m_state;  // monitors may report after this object is gone
        engine.SetChangeObserver([state](const std::string&, const std::string& name, bool) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->seen.insert(name);
            state->cond.notify_all();
        });
    }
    bool WaitFor(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->cond.wait_for(lock, limit, [&] { return m_state->seen.count(name) > 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cond;
        std::set<std::string> seen;
    };
    std::shared_ptr<State> m_state;
};

}  // namespace ScriptTest
