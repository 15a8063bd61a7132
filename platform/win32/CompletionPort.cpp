#include "platform/CompletionPort.h"

#include "platform/ErrorCodes.h"
#include "platform/Event.h"
#include "platform/win32/SocketState.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

// The completion key of the packet that tells waiters the port is closed. Operations are told apart
// by their OVERLAPPED, which this packet does not have.
constexpr ULONG_PTR CLOSE_KEY = ~static_cast<ULONG_PTR>(0);
// The key of the packet that wakes a waiter for completions queued in the port's own list.
constexpr ULONG_PTR WAKE_KEY = ~static_cast<ULONG_PTR>(1);
// How long a port that goes away waits for the cancelled operations of closed sockets to come back.
constexpr DWORD DRAIN_LIMIT_MS = 2000;

}  // namespace

CompletionPort::State::~State() {
    if (!port.IsValid()) {
        return;
    }
    // Every socket that used this port is closed by now; their cancelled operations arrive shortly.
    // Their records are freed only once the system is done with them. Records that do not come back
    // in time stay allocated: the system may still write into them.
    ULONGLONG deadline = ::GetTickCount64() + DRAIN_LIMIT_MS;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (operations.empty()) {
                break;
            }
        }
        ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& entry : operations) {
                (void)entry.second.release();
            }
            operations.clear();
            break;
        }
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        GetQueuedCompletionStatus(port.Get(), &bytes, &key, &overlapped, static_cast<DWORD>(deadline - now));
        if (overlapped != nullptr) {
            Take(overlapped);
        }
    }
}

OVERLAPPED* CompletionPort::State::Register(std::unique_ptr<Win32::Operation> operation) {
    OVERLAPPED* overlapped = &operation->overlapped;
    std::lock_guard<std::mutex> lock(mutex);
    operations.emplace(overlapped, std::move(operation));
    return overlapped;
}

std::unique_ptr<Win32::Operation> CompletionPort::State::Take(OVERLAPPED* overlapped) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = operations.find(overlapped);
    if (it == operations.end()) {
        return nullptr;
    }
    std::unique_ptr<Win32::Operation> operation = std::move(it->second);
    operations.erase(it);
    return operation;
}

bool CompletionPort::State::IsClosed() {
    std::lock_guard<std::mutex> lock(mutex);
    return bClosed;
}

std::unique_ptr<CompletionPort> CompletionPort::Create(int& error) {
    auto state = std::make_shared<State>();
    state->port.Reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0));
    if (!state->port.IsValid()) {
        error = MapNativeError(static_cast<int>(GetLastError()));
        return nullptr;
    }
    error = ERR_SUCCESS;
    return std::unique_ptr<CompletionPort>(new CompletionPort(std::move(state)));
}

CompletionPort::CompletionPort(std::shared_ptr<State> state) : m_state(std::move(state)) {}

CompletionPort::~CompletionPort() {
    Close();
}

bool CompletionPort::Associate(SocketHandle socket, uintptr_t key, int& error) {
    std::shared_ptr<Win32::SocketState> s = Win32::FindSocket(socket);
    if (!s) {
        error = ERR_WSA_ENOTSOCK;
        return false;
    }
    if (m_state->IsClosed()) {
        error = ERR_INVALID_HANDLE;
        return false;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->port || s->bClosed) {
        error = ERR_WSA_EINVAL;
        return false;
    }
    if (CreateIoCompletionPort(reinterpret_cast<HANDLE>(s->socket), m_state->port.Get(),
                               static_cast<ULONG_PTR>(static_cast<uint32_t>(socket)), 0) == nullptr) {
        error = MapNativeError(static_cast<int>(GetLastError()));
        return false;
    }
    s->port = m_state;
    s->nKey = key;
    error = ERR_SUCCESS;
    return true;
}

void CompletionPort::State::PushExtra(const std::vector<Completion>& completions) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (bClosed) {
            return;
        }
        extra.insert(extra.end(), completions.begin(), completions.end());
    }
    PostQueuedCompletionStatus(port.Get(), 0, WAKE_KEY, nullptr);
}

bool CompletionPort::Post(uint32_t bytes, uintptr_t key, Overlapped* overlapped) {
    if (m_state->IsClosed()) {
        return false;
    }
    auto operation = std::make_unique<Win32::Operation>();
    operation->kind = Win32::OperationKind::Post;
    operation->pUser = overlapped;
    operation->nKey = key;
    OVERLAPPED* registered = m_state->Register(std::move(operation));
    if (!PostQueuedCompletionStatus(m_state->port.Get(), bytes, 0, registered)) {
        m_state->Take(registered);
        return false;
    }
    return true;
}

int CompletionPort::Waiters() const {
    return m_state->nWaiting.load();
}

bool CompletionPort::Wait(Completion& completion, uint32_t milliseconds) {
    const bool bInfinite = milliseconds == WAIT_INFINITE;
    const ULONGLONG deadline = ::GetTickCount64() + (bInfinite ? 0 : milliseconds);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (m_state->bClosed) {
                completion = Completion{false, 0, 0, nullptr, ERR_INVALID_HANDLE};
                return false;
            }
            if (!m_state->extra.empty()) {
                completion = m_state->extra.front();
                m_state->extra.pop_front();
                return true;
            }
        }
        DWORD timeout = INFINITE;
        if (!bInfinite) {
            ULONGLONG now = ::GetTickCount64();
            timeout = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        ++m_state->nWaiting;
        BOOL ok = GetQueuedCompletionStatus(m_state->port.Get(), &bytes, &key, &overlapped, timeout);
        --m_state->nWaiting;
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (overlapped == nullptr) {
            if (ok && key == CLOSE_KEY) {
                // Pass the word on, so that every waiter wakes.
                PostQueuedCompletionStatus(m_state->port.Get(), 0, CLOSE_KEY, nullptr);
                completion = Completion{false, 0, 0, nullptr, ERR_INVALID_HANDLE};
                return false;
            }
            if (ok && key == WAKE_KEY) {
                continue;  // the list above has something
            }
            if (!ok && error == WAIT_TIMEOUT) {
                completion = Completion{false, 0, 0, nullptr, ERR_TIMEOUT};
                return false;
            }
            if (!ok) {
                completion = Completion{false, 0, 0, nullptr, MapNativeError(static_cast<int>(error))};
                return false;
            }
            continue;
        }
        std::unique_ptr<Win32::Operation> operation = m_state->Take(overlapped);
        if (!operation) {
            continue;
        }
        std::vector<Completion> more;
        Completion result = operation->kind == Win32::OperationKind::Post
                                ? Completion{true, bytes, operation->nKey, operation->pUser, ERR_SUCCESS}
                                : Win32::FinishOperation(*operation, ok != FALSE, bytes, error, more);
        if (!more.empty()) {
            m_state->PushExtra(more);  // another waiter may take them while this one works on `result`
        }
        if (m_state->IsClosed()) {
            completion = Completion{false, 0, 0, nullptr, ERR_INVALID_HANDLE};
            return false;
        }
        completion = result;
        return true;
    }
}

void CompletionPort::Close() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->bClosed) {
            return;
        }
        m_state->bClosed = true;
        m_state->extra.clear();
    }
    // The handle itself stays open until the last socket that uses it is gone: the system still
    // completes their operations into it.
    PostQueuedCompletionStatus(m_state->port.Get(), 0, CLOSE_KEY, nullptr);
}

}  // namespace Platform
}  // namespace BrisvelBoard
