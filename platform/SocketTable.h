#pragma once

// The table behind the opaque socket handles, shared by the backends. Handles come from a counter:
// never NO_SOCKET, never handed out again while the process lives (a descriptor or SOCKET value may
// come back after a close, a handle does not), so that a completion for a closed socket can never be
// mistaken for one of its successor. Internal to platform/.

#include <climits>
#include <memory>
#include <unordered_map>

#include "platform/Mutex.h"
#include "platform/Socket.h"

namespace BrisvelBoard {
namespace Platform {

// `State` has a member `handle` that the table sets.
template <typename State>
class SocketTable {
public:
    // The one table of the process. Allocated once and never freed, so that threads still running at
    // process exit never find it destroyed.
    static SocketTable& Instance() {
        static SocketTable* s_table = new SocketTable();
        return *s_table;
    }

    SocketHandle Add(std::shared_ptr<State> state) {
        MutexLock lock(m_mutex);
        do {
            m_nLast = m_nLast >= INT32_MAX - 1 ? 1 : m_nLast + 1;
        } while (m_sockets.count(m_nLast) != 0);
        state->handle = m_nLast;
        m_sockets.emplace(m_nLast, std::move(state));
        return m_nLast;
    }

    std::shared_ptr<State> Remove(SocketHandle handle) {
        MutexLock lock(m_mutex);
        auto it = m_sockets.find(handle);
        if (it == m_sockets.end()) {
            return nullptr;
        }
        std::shared_ptr<State> state = std::move(it->second);
        m_sockets.erase(it);
        return state;
    }

    std::shared_ptr<State> Find(SocketHandle handle) {
        if (handle == NO_SOCKET) {
            return nullptr;
        }
        MutexLock lock(m_mutex);
        auto it = m_sockets.find(handle);
        return it == m_sockets.end() ? nullptr : it->second;
    }

private:
    SocketTable() = default;
    Mutex m_mutex;
    std::unordered_map<SocketHandle, std::shared_ptr<State>> m_sockets GUARDED_BY(m_mutex);
    SocketHandle m_nLast GUARDED_BY(m_mutex) = NO_SOCKET;
};

}  // namespace Platform
}  // namespace BrisvelBoard
