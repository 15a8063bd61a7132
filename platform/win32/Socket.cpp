#include "platform/Socket.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/ErrorCodes.h"
#include "platform/SocketTable.h"
#include "platform/win32/SocketState.h"

namespace BrisvelBoard {
namespace Platform {
namespace Win32 {

namespace {

using Table = SocketTable<SocketState>;

SocketHandle AddSocket(std::shared_ptr<SocketState> state) {
    return Table::Instance().Add(std::move(state));
}

std::shared_ptr<SocketState> RemoveSocket(SocketHandle handle) {
    return Table::Instance().Remove(handle);
}

// Queued sends handed to the system in one WSASend.
constexpr size_t MAX_SEND_BUFFERS = 64;

int LastSocketError() {
    return MapNativeError(WSAGetLastError());
}

sockaddr_in ToSockaddr(const SocketAddressV4& address) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = address.nAddress;
    addr.sin_port = address.nPort;
    return addr;
}

// The extension functions, asked for once through WSAIoctl on the first socket that needs them.
struct Extensions {
    std::mutex mutex;
    LPFN_CONNECTEX pConnectEx = nullptr;
    LPFN_ACCEPTEX pAcceptEx = nullptr;
    LPFN_GETACCEPTEXSOCKADDRS pGetAcceptExSockAddrs = nullptr;
};

Extensions& Loaded() {
    static Extensions* s_extensions = new Extensions();
    return *s_extensions;
}

template <typename Function>
int LoadExtension(SOCKET socket, GUID guid, Function& slot) {
    Extensions& extensions = Loaded();
    std::lock_guard<std::mutex> lock(extensions.mutex);
    if (slot != nullptr) {
        return ERR_SUCCESS;
    }
    Function function = nullptr;
    DWORD bytes = 0;
    if (WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof(guid), &function, sizeof(function),
                 &bytes, nullptr, nullptr) != 0) {
        return LastSocketError();
    }
    slot = function;
    return ERR_SUCCESS;
}

// The watch for a connection's end is the system's own poll of a socket (what select and WSAPoll are
// made of), started on the socket's base handle with the port's OVERLAPPED so that it completes
// through the port like every other operation. Its events tell an orderly close from a reset, and it
// takes no byte.
constexpr ULONG IOCTL_AFD_POLL = 0x00012024;
constexpr ULONG AFD_POLL_DISCONNECT = 0x0008;
constexpr ULONG AFD_POLL_ABORT = 0x0010;
constexpr ULONG AFD_POLL_CONNECT_FAIL = 0x0100;
constexpr LONG STATUS_PENDING_VALUE = 0x00000103;
constexpr DWORD IOCTL_BASE_HANDLE = 0x48000022;  // SIO_BASE_HANDLE

struct AfdPollHandleInfo {
    HANDLE handle;
    ULONG events;
    LONG status;
};

struct AfdPollInfo {
    LARGE_INTEGER timeout;
    ULONG nHandles;
    ULONG exclusive;
    AfdPollHandleInfo handles[1];
};

using NtDeviceIoControlFileFunc = LONG(NTAPI*)(HANDLE file, HANDLE event, void* apcRoutine, void* apcContext,
                                               void* ioStatusBlock, ULONG code, void* input,
                                               ULONG inputLength, void* output, ULONG outputLength);
using RtlNtStatusToDosErrorFunc = ULONG(NTAPI*)(LONG status);

struct NtFunctions {
    NtDeviceIoControlFileFunc pDeviceIoControlFile = nullptr;
    RtlNtStatusToDosErrorFunc pStatusToDosError = nullptr;
};

const NtFunctions& Nt() {
    static const NtFunctions s_functions = [] {
        NtFunctions functions;
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll != nullptr) {
            functions.pDeviceIoControlFile = reinterpret_cast<NtDeviceIoControlFileFunc>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDeviceIoControlFile")));
            functions.pStatusToDosError = reinterpret_cast<RtlNtStatusToDosErrorFunc>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        }
        return functions;
    }();
    return s_functions;
}

// What a finished watch saw: success for the peer's orderly close, the error of a reset.
Completion WatchOutcome(const Operation& operation) {
    ULONG events = 0;
    if (operation.pollInfo.size() >= sizeof(AfdPollInfo)) {
        AfdPollInfo info;
        std::memcpy(&info, operation.pollInfo.data(), sizeof(info));
        events = info.nHandles > 0 ? info.handles[0].events : 0;
    }
    if ((events & (AFD_POLL_ABORT | AFD_POLL_CONNECT_FAIL)) != 0) {
        return Completion{false, 0, operation.nKey, operation.pUser, ERR_WSA_ECONNRESET};
    }
    if ((events & AFD_POLL_DISCONNECT) != 0) {
        return Completion{true, 0, operation.nKey, operation.pUser, ERR_SUCCESS};
    }
    return Completion{false, 0, operation.nKey, operation.pUser, ERR_OPERATION_ABORTED};  // a local close
}

// Common checks before an operation starts; ERR_SUCCESS when it may.
int CheckUsable(const SocketState& s) {
    if (s.bClosed || s.socket == INVALID_SOCKET) {
        return ERR_WSA_ENOTSOCK;
    }
    if (!s.port) {
        return ERR_WSA_EINVAL;
    }
    if (s.port->IsClosed()) {
        return ERR_INVALID_HANDLE;
    }
    return ERR_SUCCESS;
}

// Before a receive, or a wait for one: a usable, connected socket without an own operation.
int CheckReceivable(const SocketState& s) {
    int usable = CheckUsable(s);
    if (usable != ERR_SUCCESS) {
        return usable;
    }
    if (s.bOwnPending) {
        return ERR_WSA_EINVAL;
    }
    return s.bConnected ? ERR_SUCCESS : ERR_WSA_ENOTCONN;
}

std::unique_ptr<Operation> NewOperation(const SocketState& s, OperationKind kind, Overlapped* user) {
    auto operation = std::make_unique<Operation>();
    operation->kind = kind;
    operation->pUser = user;
    operation->socket = s.handle;
    operation->nKey = s.nKey;
    return operation;
}

// After a started call: ERR_SUCCESS or ERR_IO_PENDING when the completion will come; otherwise the
// record is taken back, as nothing will complete it.
int Started(SocketState& s, OVERLAPPED* overlapped, bool done, bool own) {
    if (done && s.bSkipOnSuccess) {
        // The system queues nothing for it: the record is done with here.
        s.port->Take(overlapped);
        if (own) {
            s.bOwnPending = false;
        }
        return DONE_WITHOUT_COMPLETION;
    }
    if (done) {
        return ERR_SUCCESS;
    }
    int error = WSAGetLastError();
    if (error == WSA_IO_PENDING) {
        return ERR_IO_PENDING;
    }
    s.port->Take(overlapped);
    if (own) {
        s.bOwnPending = false;
    }
    return MapNativeError(error);
}

// Gives the socket a fresh SOCKET bound to the same local address and associated with the same port
// under the same key. A SOCKET whose connect failed cannot always connect again (Wine refuses it with
// WSAECONNABORTED); the handle, the local port and the association stay what they were.
int RenewAfterFailedConnect(SocketState& s) {
    sockaddr_in local{};
    int localLength = sizeof(local);
    bool bound = getsockname(s.socket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0;
    SOCKET fresh = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (fresh == INVALID_SOCKET) {
        return LastSocketError();
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(fresh), HANDLE_FLAG_INHERIT, 0);
    closesocket(s.socket);
    s.socket = fresh;
    s.bConnectFailed = false;
    if (CreateIoCompletionPort(reinterpret_cast<HANDLE>(fresh), s.port->port.Get(),
                               static_cast<ULONG_PTR>(static_cast<uint32_t>(s.handle)), 0) == nullptr) {
        return MapNativeError(static_cast<int>(GetLastError()));
    }
    if (bound && bind(fresh, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        return LastSocketError();
    }
    return ERR_SUCCESS;
}

// Completes a send that never reached the system through the port, as a failure with `error`.
void FailQueuedSend(SocketState& s, const QueuedSend& send, int error) {
    std::unique_ptr<Operation> operation = NewOperation(s, OperationKind::Send, send.pUser);
    operation->nFailure = error;
    OVERLAPPED* registered = s.port->Register(std::move(operation));
    if (!PostQueuedCompletionStatus(s.port->port.Get(), 0, 0, registered)) {
        s.port->Take(registered);
    }
}

void FailQueuedSends(SocketState& s, int error) {
    std::deque<QueuedSend> failed;
    failed.swap(s.sends);
    for (const QueuedSend& send : failed) {
        FailQueuedSend(s, send, error);
    }
}

// Hands sends to the system in one WSASend, a buffer each (the socket's lock is held).
int StartSend(SocketState& s, const std::vector<QueuedSend>& sends) {
    std::unique_ptr<Operation> operation = NewOperation(s, OperationKind::Send, sends.front().pUser);
    operation->nFirstLength = sends.front().buffer.len;
    std::vector<WSABUF> buffers;
    buffers.reserve(sends.size());
    for (size_t i = 0; i < sends.size(); ++i) {
        buffers.push_back(sends[i].buffer);
        if (i > 0) {
            operation->moreSends.emplace_back(sends[i].pUser, sends[i].buffer.len);
        }
    }
    OVERLAPPED* registered = s.port->Register(std::move(operation));
    s.bSending = true;
    int rc = WSASend(s.socket, buffers.data(), static_cast<DWORD>(buffers.size()), nullptr, 0, registered,
                     nullptr);
    int result = Started(s, registered, rc == 0, false);
    if (result != ERR_SUCCESS && result != ERR_IO_PENDING) {
        s.bSending = false;  // failed, or finished at once on a socket that skips the port
    }
    return result;
}

// After a send completed: the sends queued meanwhile go to the system together.
void StartNextSend(SocketState& s) {
    while (!s.bSending && !s.sends.empty()) {
        std::vector<QueuedSend> next;
        while (!s.sends.empty() && next.size() < MAX_SEND_BUFFERS) {
            next.push_back(s.sends.front());
            s.sends.pop_front();
        }
        int result = StartSend(s, next);
        if (result == DONE_WITHOUT_COMPLETION) {
            // Their callers were told a completion comes: it comes from here.
            std::vector<Completion> done;
            for (const QueuedSend& send : next) {
                done.push_back(Completion{true, send.buffer.len, s.nKey, send.pUser, ERR_SUCCESS});
            }
            s.port->PushExtra(done);
        } else if (result != ERR_SUCCESS && result != ERR_IO_PENDING) {
            for (const QueuedSend& send : next) {
                FailQueuedSend(s, send, result);
            }
            FailQueuedSends(s, result);
        }
    }
}

int ConnectExImpl(SocketHandle socket, const SocketAddressV4& address, const char* data, uint32_t length,
                  Overlapped* overlapped) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    int usable = CheckUsable(*s);
    if (usable != ERR_SUCCESS) {
        return usable;
    }
    if (s->bOwnPending || s->bConnected) {
        return ERR_WSA_EINVAL;
    }
    LPFN_CONNECTEX connectEx = Loaded().pConnectEx;
    if (connectEx == nullptr) {
        return ERR_WSA_EINVAL;
    }
    if (s->bConnectFailed) {
        int renewed = RenewAfterFailedConnect(*s);
        if (renewed != ERR_SUCCESS) {
            return renewed;
        }
    }
    // ConnectEx needs a bound socket.
    sockaddr_in local{};
    int localLength = sizeof(local);
    if (getsockname(s->socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        if (bind(s->socket, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
            return LastSocketError();
        }
    }
    sockaddr_in remote = ToSockaddr(address);
    s->bOwnPending = true;
    OVERLAPPED* registered = s->port->Register(NewOperation(*s, OperationKind::Connect, overlapped));
    BOOL done = connectEx(s->socket, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote),
                          const_cast<char*>(data), length, nullptr, registered);
    return Started(*s, registered, done != FALSE, true);
}

int AcceptExImpl(SocketHandle listen, SocketHandle accept, char* /*buffer*/, uint32_t /*dataLength*/,
                 uint32_t /*localAddressLength*/, uint32_t /*remoteAddressLength*/, Overlapped* overlapped) {
    std::shared_ptr<SocketState> s = FindSocket(listen);
    std::shared_ptr<SocketState> target = FindSocket(accept);
    if (!s || !target) {
        return ERR_WSA_ENOTSOCK;
    }
    SOCKET acceptSocket = INVALID_SOCKET;
    {
        std::lock_guard<std::mutex> lock(target->mutex);
        acceptSocket = target->bClosed ? INVALID_SOCKET : target->socket;
    }
    if (acceptSocket == INVALID_SOCKET) {
        return ERR_WSA_ENOTSOCK;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    int usable = CheckUsable(*s);
    if (usable != ERR_SUCCESS) {
        return usable;
    }
    if (s->bOwnPending) {
        return ERR_WSA_EINVAL;
    }
    LPFN_ACCEPTEX acceptEx = Loaded().pAcceptEx;
    if (acceptEx == nullptr) {
        return ERR_WSA_EINVAL;
    }
    // No first data is waited for: the completion comes when the peer is accepted, with 0 bytes. A
    // peer that connects and stays silent must not hold the accept forever.
    std::unique_ptr<Operation> operation = NewOperation(*s, OperationKind::Accept, overlapped);
    operation->acceptTarget = accept;
    operation->listenSocket = s->socket;
    operation->addresses.assign(2 * ACCEPT_ADDRESS_ROOM, 0);
    char* addresses = operation->addresses.data();
    s->bOwnPending = true;
    OVERLAPPED* registered = s->port->Register(std::move(operation));
    DWORD received = 0;
    BOOL done = acceptEx(s->socket, acceptSocket, addresses, 0, ACCEPT_ADDRESS_ROOM, ACCEPT_ADDRESS_ROOM,
                         &received, registered);
    return Started(*s, registered, done != FALSE, true);
}

bool GetAcceptExSockAddrsImpl(SocketHandle accepted, SocketAddressV4& local, SocketAddressV4& remote) {
    std::shared_ptr<SocketState> s = FindSocket(accepted);
    if (!s) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    LPFN_GETACCEPTEXSOCKADDRS getAddresses = Loaded().pGetAcceptExSockAddrs;
    if (s->addresses.empty() || getAddresses == nullptr) {
        return false;
    }
    sockaddr* localAddr = nullptr;
    sockaddr* remoteAddr = nullptr;
    int localLength = 0;
    int remoteLength = 0;
    getAddresses(s->addresses.data(), 0, ACCEPT_ADDRESS_ROOM, ACCEPT_ADDRESS_ROOM, &localAddr, &localLength,
                 &remoteAddr, &remoteLength);
    if (localAddr == nullptr || remoteAddr == nullptr || localAddr->sa_family != AF_INET ||
        remoteAddr->sa_family != AF_INET) {
        return false;
    }
    const sockaddr_in* l = reinterpret_cast<const sockaddr_in*>(localAddr);
    const sockaddr_in* r = reinterpret_cast<const sockaddr_in*>(remoteAddr);
    local = SocketAddressV4{l->sin_addr.s_addr, l->sin_port};
    remote = SocketAddressV4{r->sin_addr.s_addr, r->sin_port};
    return true;
}

}  // namespace

std::shared_ptr<SocketState> FindSocket(SocketHandle handle) {
    return Table::Instance().Find(handle);
}

namespace {

Completion FinishOne(const Operation& operation, bool ok, uint32_t bytes, DWORD error) {
    Completion aborted{false, 0, operation.nKey, operation.pUser, ERR_OPERATION_ABORTED};
    std::shared_ptr<SocketState> s = FindSocket(operation.socket);
    if (!s) {
        return aborted;  // closed with the operation pending
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->bClosed) {
        return aborted;
    }
    if (operation.nFailure != 0) {
        return Completion{false, 0, operation.nKey, operation.pUser, operation.nFailure};
    }
    if (operation.kind == OperationKind::Watch) {
        s->bOwnPending = false;
        s->pWatch = nullptr;
        if (!ok) {
            return Completion{false, 0, operation.nKey, operation.pUser,
                              MapNativeError(static_cast<int>(error))};
        }
        return WatchOutcome(operation);
    }
    if (operation.kind != OperationKind::Send) {
        s->bOwnPending = false;
    } else {
        s->bSending = false;
        if (ok) {
            StartNextSend(*s);
        } else {
            FailQueuedSends(*s, MapNativeError(static_cast<int>(error)));
        }
    }
    if (!ok) {
        if (operation.kind == OperationKind::Connect) {
            s->bConnectFailed = true;
        }
        return Completion{false, 0, operation.nKey, operation.pUser, MapNativeError(static_cast<int>(error))};
    }
    if (operation.kind == OperationKind::Connect) {
        // Makes shutdown, getpeername and the zero-byte send work on the connected socket.
        setsockopt(s->socket, SOL_SOCKET, SO_UPDATE_CONNECT_CONTEXT, nullptr, 0);
        s->bConnected = true;
    } else if (operation.kind == OperationKind::Accept) {
        std::shared_ptr<SocketState> target = FindSocket(operation.acceptTarget);
        if (!target) {
            return Completion{false, 0, operation.nKey, operation.pUser, ERR_WSA_ENOTSOCK};
        }
        std::lock_guard<std::mutex> targetLock(target->mutex);
        if (target->bClosed) {
            return Completion{false, 0, operation.nKey, operation.pUser, ERR_WSA_ENOTSOCK};
        }
        SOCKET listenSocket = operation.listenSocket;
        setsockopt(target->socket, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                   reinterpret_cast<char*>(&listenSocket), sizeof(listenSocket));
        target->addresses = operation.addresses;
        target->bConnected = true;
    }
    return Completion{true, bytes, operation.nKey, operation.pUser, ERR_SUCCESS};
}

}  // namespace

Completion FinishOperation(const Operation& operation, bool ok, uint32_t bytes, DWORD error,
                           std::vector<Completion>& more) {
    Completion first = FinishOne(operation, ok, bytes, error);
    if (operation.moreSends.empty()) {
        return first;
    }
    // Several buffers went out in one WSASend: each caller's send completes on its own, all alike.
    if (first.bOk) {
        first.nBytes = operation.nFirstLength;
    }
    for (const auto& send : operation.moreSends) {
        more.push_back(
            Completion{first.bOk, first.bOk ? send.second : 0, operation.nKey, send.first, first.nError});
    }
    return first;
}

}  // namespace Win32

using Win32::FindSocket;
using Win32::SocketState;

bool SocketStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void SocketCleanup() {
    WSACleanup();
}

SocketHandle CreateSocket(int& error) {
    SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (socket == INVALID_SOCKET && WSAGetLastError() == WSANOTINITIALISED) {
        // Nobody started the socket library: start it for the rest of the process (POSIX needs no
        // start, and callers that forget it must not fail on Windows only).
        static const bool s_bStarted = SocketStartup();
        if (s_bStarted) {
            socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        }
    }
    if (socket == INVALID_SOCKET) {
        error = Win32::LastSocketError();
        return NO_SOCKET;
    }
    // A child process of the host must not keep the connection open.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    // Every frame is one whole message; waiting to coalesce small ones (Nagle) only adds latency.
    BOOL on = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
    auto state = std::make_shared<SocketState>();
    state->socket = socket;
    error = ERR_SUCCESS;
    return Win32::AddSocket(std::move(state));
}

bool CloseSocket(SocketHandle socket) {
    std::shared_ptr<SocketState> s = Win32::RemoveSocket(socket);
    if (!s) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    s->bClosed = true;
    // Pending operations come back through the port, aborted. They are cancelled before the close:
    // Wine drops the completions of operations that a close ends.
    if (s->port) {
        Win32::FailQueuedSends(*s, ERR_OPERATION_ABORTED);
        CancelIoEx(reinterpret_cast<HANDLE>(s->socket), nullptr);
    }
    closesocket(s->socket);
    s->socket = INVALID_SOCKET;
    return true;
}

bool ShutdownSocket(SocketHandle socket) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->socket != INVALID_SOCKET && shutdown(s->socket, SD_BOTH) == 0;
}

int BindSocket(SocketHandle socket, const SocketAddressV4& address) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    sockaddr_in addr = Win32::ToSockaddr(address);
    if (bind(s->socket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        return Win32::LastSocketError();
    }
    return ERR_SUCCESS;
}

int ListenSocket(SocketHandle socket, int backlog) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    if (listen(s->socket, backlog) != 0) {
        return Win32::LastSocketError();
    }
    return ERR_SUCCESS;
}

bool GetLocalAddress(SocketHandle socket, SocketAddressV4& address) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    sockaddr_in addr{};
    int len = sizeof(addr);
    if (getsockname(s->socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_port == 0) {
        return false;
    }
    address = SocketAddressV4{addr.sin_addr.s_addr, addr.sin_port};
    return true;
}

bool IsSocketAlive(SocketHandle socket) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->bClosed || s->socket == INVALID_SOCKET || !s->bConnected) {
        return false;
    }
    int pending = 0;
    int len = sizeof(pending);
    if (getsockopt(s->socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &len) != 0 ||
        pending != 0) {
        return false;
    }
    // The zero-byte send: fails on a connection that was reset or never made.
    char nothing = 0;
    return send(s->socket, &nothing, 0, 0) == 0;
}

namespace {

// Whether every TCP provider hands out real handles (XP1_IFS_HANDLES): a layered provider that does
// not may lose completions once the port is skipped, so the mode is then never set.
bool ProvidersGiveHandles() {
    INT protocols[] = {IPPROTO_TCP, 0};
    DWORD size = 0;
    if (WSAEnumProtocolsW(protocols, nullptr, &size) != SOCKET_ERROR || WSAGetLastError() != WSAENOBUFS) {
        return false;
    }
    std::vector<char> room(size);
    auto* info = reinterpret_cast<WSAPROTOCOL_INFOW*>(room.data());
    int count = WSAEnumProtocolsW(protocols, info, &size);
    if (count == SOCKET_ERROR || count == 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if ((info[i].dwServiceFlags1 & XP1_IFS_HANDLES) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool SkipCompletionOnSuccess(SocketHandle socket) {
    static const bool s_bSafe = ProvidersGiveHandles();
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s || !s_bSafe) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->bClosed || s->socket == INVALID_SOCKET || !s->bConnected) {
        return false;
    }
    if (!s->bSkipOnSuccess && !SetFileCompletionNotificationModes(reinterpret_cast<HANDLE>(s->socket),
                                                                  FILE_SKIP_COMPLETION_PORT_ON_SUCCESS)) {
        return false;
    }
    s->bSkipOnSuccess = true;
    return true;
}

int RecvSocket(SocketHandle socket, SocketBuffer buffer, Overlapped* overlapped, uint32_t* received) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    int receivable = Win32::CheckReceivable(*s);
    if (receivable != ERR_SUCCESS) {
        return receivable;
    }
    WSABUF wsaBuffer;
    wsaBuffer.len = buffer.len;
    wsaBuffer.buf = buffer.buf;
    DWORD flags = 0;
    s->bOwnPending = true;
    OVERLAPPED* registered =
        s->port->Register(Win32::NewOperation(*s, Win32::OperationKind::Recv, overlapped));
    DWORD bytes = 0;
    int rc = WSARecv(s->socket, &wsaBuffer, 1, &bytes, &flags, registered, nullptr);
    int result = Win32::Started(*s, registered, rc == 0, true);
    if (result == DONE_WITHOUT_COMPLETION && received != nullptr) {
        *received = static_cast<uint32_t>(bytes);
    }
    return result;
}

int WatchSocketClose(SocketHandle socket, Overlapped* overlapped) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    int receivable = Win32::CheckReceivable(*s);
    if (receivable != ERR_SUCCESS) {
        return receivable;
    }
    const Win32::NtFunctions& nt = Win32::Nt();
    SOCKET base = INVALID_SOCKET;
    DWORD bytes = 0;
    if (nt.pDeviceIoControlFile == nullptr ||
        WSAIoctl(s->socket, Win32::IOCTL_BASE_HANDLE, nullptr, 0, &base, sizeof(base), &bytes, nullptr,
                 nullptr) != 0 ||
        base != s->socket) {
        // A layered provider stands between: its base handle is not the one associated with the port.
        return ERR_NOT_SUPPORTED;
    }
    auto operation = Win32::NewOperation(*s, Win32::OperationKind::Watch, overlapped);
    operation->pollInfo.assign(sizeof(Win32::AfdPollInfo), 0);
    Win32::AfdPollInfo info{};
    info.timeout.QuadPart = INT64_MAX;
    info.nHandles = 1;
    info.exclusive = FALSE;
    info.handles[0].handle = reinterpret_cast<HANDLE>(base);
    info.handles[0].events =
        Win32::AFD_POLL_DISCONNECT | Win32::AFD_POLL_ABORT | Win32::AFD_POLL_CONNECT_FAIL;
    std::memcpy(operation->pollInfo.data(), &info, sizeof(info));
    char* output = operation->pollInfo.data();
    s->bOwnPending = true;
    OVERLAPPED* registered = s->port->Register(std::move(operation));
    registered->Internal = static_cast<ULONG_PTR>(Win32::STATUS_PENDING_VALUE);
    LONG status = nt.pDeviceIoControlFile(reinterpret_cast<HANDLE>(base), nullptr, nullptr, registered,
                                          &registered->Internal, Win32::IOCTL_AFD_POLL, output,
                                          sizeof(Win32::AfdPollInfo), output, sizeof(Win32::AfdPollInfo));
    if (status == Win32::STATUS_PENDING_VALUE) {
        s->pWatch = registered;
        return ERR_IO_PENDING;
    }
    if (status >= 0 && !s->bSkipOnSuccess) {
        s->pWatch = registered;
        return ERR_SUCCESS;  // done already; the completion comes through the port
    }
    std::unique_ptr<Win32::Operation> done = s->port->Take(registered);
    s->bOwnPending = false;
    if (status < 0) {
        ULONG error = nt.pStatusToDosError != nullptr ? nt.pStatusToDosError(status) : ERROR_INVALID_FUNCTION;
        return MapNativeError(static_cast<int>(error));
    }
    // Done at once on a socket that skips the port: the system queues nothing, so its end is handed
    // out as the port's own, as the contract wants every watch to end.
    s->port->PushExtra({Win32::WatchOutcome(*done)});
    return ERR_IO_PENDING;
}

bool CancelSocketWatch(SocketHandle socket) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->bClosed || s->pWatch == nullptr) {
        return false;
    }
    return CancelIoEx(reinterpret_cast<HANDLE>(s->socket), s->pWatch) != FALSE;
}

int WaitSocketReadable(SocketHandle socket, uint32_t milliseconds) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    SOCKET native = INVALID_SOCKET;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        int receivable = Win32::CheckReceivable(*s);
        if (receivable != ERR_SUCCESS) {
            return receivable;
        }
        native = s->socket;
    }
    // select, outside the lock (sends go on meanwhile). A close meanwhile is found below; the system
    // may also end the wait with an error for it.
    fd_set readable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&failed);
    FD_SET(native, &readable);
    FD_SET(native, &failed);
    timeval limit{};
    limit.tv_sec = static_cast<long>(milliseconds / 1000);
    limit.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
    int ready = select(0, &readable, nullptr, &failed, &limit);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->bClosed) {
            return ERR_OPERATION_ABORTED;
        }
    }
    return ready == 0 ? ERR_TIMEOUT : ERR_SUCCESS;  // readable or failed: a receive finds it at once
}

int SendSocket(SocketHandle socket, SocketBuffer buffer, Overlapped* overlapped) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    // One send is with the system at a time; the others wait in the socket's queue, in order.
    std::lock_guard<std::mutex> lock(s->mutex);
    int usable = Win32::CheckUsable(*s);
    if (usable != ERR_SUCCESS) {
        return usable;
    }
    if (!s->bConnected) {
        return ERR_WSA_ENOTCONN;
    }
    Win32::QueuedSend send{overlapped, WSABUF{buffer.len, buffer.buf}};
    if (s->bSending) {
        s->sends.push_back(send);
        return ERR_IO_PENDING;
    }
    return Win32::StartSend(*s, std::vector<Win32::QueuedSend>{send});
}

namespace {

// Asks the system for an extension function through the socket (once per process) and hands out the
// backend's wrapper of it.
template <typename System, typename Function>
int LoadThrough(SocketHandle socket, GUID guid, System& slot, Function wrapper, Function& function) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    int result = Win32::LoadExtension(s->socket, guid, slot);
    if (result == ERR_SUCCESS) {
        function = wrapper;
    }
    return result;
}

}  // namespace

int LoadConnectEx(SocketHandle socket, ConnectExFunc& function) {
    return LoadThrough(socket, WSAID_CONNECTEX, Win32::Loaded().pConnectEx, &Win32::ConnectExImpl, function);
}

int LoadAcceptEx(SocketHandle socket, AcceptExFunc& function) {
    return LoadThrough(socket, WSAID_ACCEPTEX, Win32::Loaded().pAcceptEx, &Win32::AcceptExImpl, function);
}

int LoadGetAcceptExSockAddrs(SocketHandle socket, GetAcceptExSockAddrsFunc& function) {
    return LoadThrough(socket, WSAID_GETACCEPTEXSOCKADDRS, Win32::Loaded().pGetAcceptExSockAddrs,
                       &Win32::GetAcceptExSockAddrsImpl, function);
}

}  // namespace Platform
}  // namespace BrisvelBoard
