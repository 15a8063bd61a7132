#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <shared_mutex>
#include <unordered_map>

#include "platform/ErrorCodes.h"
#include "platform/SocketTable.h"
#include "platform/posix/SocketState.h"

namespace BrisvelBoard {
namespace Platform {
namespace Posix {

namespace {

using Table = SocketTable<SocketState>;

SocketHandle AddSocket(std::shared_ptr<SocketState> state) {
    return Table::Instance().Add(std::move(state));
}

std::shared_ptr<SocketState> RemoveSocket(SocketHandle handle) {
    return Table::Instance().Remove(handle);
}

// Queued sends written by one sendmsg.
constexpr size_t MAX_SEND_BUFFERS = 64;

Completion Done(const SocketState& s, Overlapped* overlapped, uint32_t bytes) {
    return Completion{true, bytes, s.key, overlapped, ERR_SUCCESS};
}

Completion Failed(const SocketState& s, Overlapped* overlapped, int error) {
    return Completion{false, 0, s.key, overlapped, error};
}

sockaddr_in ToSockaddr(const SocketAddressV4& address) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = address.nAddress;
    addr.sin_port = address.nPort;
    return addr;
}

int PendingSocketError(int fd) {
    int error = 0;
    socklen_t len = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
        return errno;
    }
    return error;
}

// Registers or re-arms the descriptor for the interests its pending operations still have. Without
// interests the descriptor stays disarmed: an unconnected TCP socket reports a hang-up all the time.
void Arm(SocketState& s) {
    if (s.fd < 0 || s.bClosed || !s.port) {
        return;
    }
    uint32_t interests = 0;
    if ((s.own == OwnOp::Recv && !s.bRecvBusy) || s.own == OwnOp::Accept) {
        interests |= EPOLLIN;
    }
    if ((s.own == OwnOp::Connect && !s.bConnected) || (!s.sends.empty() && !s.bSending)) {
        interests |= EPOLLOUT;
    }
    if (s.own == OwnOp::Watch) {
        interests |= EPOLLRDHUP;  // the peer's close; a hang-up and an error are always reported
    }
    if (interests == 0) {
        return;
    }
    epoll_event ev{};
    ev.events = interests | EPOLLONESHOT;
    ev.data.u64 = static_cast<uint64_t>(static_cast<uint32_t>(s.handle));
    if (!s.bRegistered) {
        if (epoll_ctl(s.port->nEpoll, EPOLL_CTL_ADD, s.fd, &ev) == 0) {
            s.bRegistered = true;
        }
    } else {
        epoll_ctl(s.port->nEpoll, EPOLL_CTL_MOD, s.fd, &ev);
    }
}

void CompleteOwn(SocketState& s, std::vector<Completion>& out, bool ok, uint32_t bytes, int error) {
    Overlapped* overlapped = s.pOwnOverlapped;
    s.own = OwnOp::None;
    s.pOwnOverlapped = nullptr;
    s.pRecvBuf = nullptr;
    s.nRecvLen = 0;
    s.pFirstData = nullptr;
    s.nFirstDataLen = 0;
    s.acceptTarget = NO_SOCKET;
    out.push_back(ok ? Done(s, overlapped, bytes) : Failed(s, overlapped, error));
}

void CompleteSend(SocketState& s, const PendingSend& send, std::vector<Completion>& out, bool ok, int error) {
    if (send.pOverlapped == nullptr) {
        // The first data of a connect: its end is the end of the connect.
        CompleteOwn(s, out, ok, ok ? send.nLength : 0, error);
    } else {
        out.push_back(ok ? Done(s, send.pOverlapped, send.nLength) : Failed(s, send.pOverlapped, error));
    }
}

// Fails every queued send with `error`, in order: a send that fails fails those behind it.
void FailQueuedSends(SocketState& s, std::vector<Completion>& out, int error) {
    std::deque<PendingSend> failed;
    failed.swap(s.sends);
    for (const PendingSend& f : failed) {
        CompleteSend(s, f, out, false, error);
    }
}

// Completes, in order, the sends at the front of the queue that are written whole.
void CompleteWritten(SocketState& s, std::vector<Completion>& out) {
    while (!s.sends.empty() && s.sends.front().nWritten == s.sends.front().nLength) {
        PendingSend done = s.sends.front();
        s.sends.pop_front();
        CompleteSend(s, done, out, true, ERR_SUCCESS);
    }
}

// Writes queued sends in order, as far as the socket takes them: up to MAX_SEND_BUFFERS of them in
// one sendmsg, each completed once its last byte is written.
void FlushSends(SocketState& s, std::vector<Completion>& out) {
    iovec buffers[MAX_SEND_BUFFERS];
    for (;;) {
        CompleteWritten(s, out);
        if (s.sends.empty()) {
            return;
        }
        size_t count = 0;
        size_t offered = 0;  // more than 0: the front send has bytes left
        for (auto it = s.sends.begin(); it != s.sends.end() && count < MAX_SEND_BUFFERS; ++it, ++count) {
            buffers[count].iov_base = const_cast<char*>(it->pData + it->nWritten);
            buffers[count].iov_len = it->nLength - it->nWritten;
            offered += buffers[count].iov_len;
        }
        msghdr message{};
        message.msg_iov = buffers;
        message.msg_iovlen = count;
        ssize_t n = sendmsg(s.fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n <= 0) {
            FailQueuedSends(s, out, n < 0 ? MapNativeError(errno) : ERR_WSA_ECONNRESET);
            return;
        }
        size_t left = static_cast<size_t>(n);
        for (auto it = s.sends.begin(); left > 0 && it != s.sends.end(); ++it) {
            size_t take = std::min<size_t>(left, it->nLength - it->nWritten);
            it->nWritten += static_cast<uint32_t>(take);
            left -= take;
        }
        if (static_cast<size_t>(n) < offered) {
            CompleteWritten(s, out);
            return;  // the socket took less than offered: the rest waits for writability
        }
    }
}

void HandleConnect(SocketState& s, uint32_t events, std::vector<Completion>& out) {
    if (s.bConnected) {
        return;  // connected; the first data is on the send queue
    }
    int error = PendingSocketError(s.fd);
    if (error != 0) {
        CompleteOwn(s, out, false, 0, MapNativeError(error));
        return;
    }
    if ((events & EPOLLOUT) == 0) {
        return;  // still in progress
    }
    s.bConnected = true;
    if (s.nFirstDataLen == 0) {
        CompleteOwn(s, out, true, 0, ERR_SUCCESS);
        return;
    }
    s.sends.push_front(PendingSend{nullptr, s.pFirstData, s.nFirstDataLen, 0});
}

// Performs the pending receive with the socket's lock released (a caller's send meanwhile neither
// waits for the system call nor makes this one wait), the descriptor held open by its shared lock. A
// close meanwhile has completed the receive already (its completions go out after the descriptor is
// free, so nothing else touches the buffer before this call ends); what was read is then dropped.
void ReceiveOutsideLock(SocketState& s, std::unique_lock<std::mutex>& lock, std::vector<Completion>& out) {
    Overlapped* overlapped = s.pOwnOverlapped;
    char* buffer = s.pRecvBuf;
    const uint32_t length = s.nRecvLen;
    s.bRecvBusy = true;
    lock.unlock();
    ssize_t n = -1;
    int error = 0;
    {
        std::shared_lock<std::shared_mutex> fdLock(s.fdMutex);
        do {
            n = s.fd >= 0 ? recv(s.fd, buffer, length, 0) : -1;
            error = s.fd >= 0 ? errno : EBADF;
        } while (n < 0 && error == EINTR);
    }
    lock.lock();
    s.bRecvBusy = false;
    if (s.bClosed || s.own != OwnOp::Recv || s.pOwnOverlapped != overlapped) {
        return;
    }
    if (n >= 0) {
        CompleteOwn(s, out, true, static_cast<uint32_t>(n), ERR_SUCCESS);
    } else if (error != EAGAIN && error != EWOULDBLOCK) {
        CompleteOwn(s, out, false, 0, MapNativeError(error));
    }
}

void HandleAccept(SocketState& s, std::vector<Completion>& out) {
    int fd = accept4(s.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            CompleteOwn(s, out, false, 0, MapNativeError(errno));
        }
        return;
    }
    std::shared_ptr<SocketState> target = FindSocket(s.acceptTarget);
    if (!target) {
        close(fd);
        CompleteOwn(s, out, false, 0, ERR_WSA_ENOTSOCK);
        return;
    }
    uint32_t bytes = 0;
    {
        std::lock_guard<std::mutex> lock(target->mutex);
        if (target->bClosed) {
            close(fd);
            CompleteOwn(s, out, false, 0, ERR_WSA_ENOTSOCK);
            return;
        }
        if (target->bRegistered) {
            epoll_ctl(target->port->nEpoll, EPOLL_CTL_DEL, target->fd, nullptr);
            target->bRegistered = false;
        }
        {
            std::unique_lock<std::shared_mutex> fdLock(target->fdMutex);
            close(target->fd);
            target->fd = fd;
        }
        target->bConnected = true;
        if (s.nRecvLen > 0) {
            ssize_t n = recv(fd, s.pRecvBuf, s.nRecvLen, 0);
            bytes = n > 0 ? static_cast<uint32_t>(n) : 0;
        }
    }
    CompleteOwn(s, out, true, bytes, ERR_SUCCESS);
}

// The end of the connection, seen without taking a byte: a reset or a failure fails the watch with
// its error, the peer's orderly close completes it (what the peer sent before stays to be received).
void HandleWatch(SocketState& s, uint32_t events, std::vector<Completion>& out) {
    int error = PendingSocketError(s.fd);
    if (error != 0) {
        CompleteOwn(s, out, false, 0, MapNativeError(error));
    } else if ((events & EPOLLERR) != 0) {
        CompleteOwn(s, out, false, 0, ERR_WSA_ECONNRESET);
    } else if ((events & (EPOLLRDHUP | EPOLLHUP)) != 0) {
        CompleteOwn(s, out, true, 0, ERR_SUCCESS);
    }
}

// Common checks before an operation starts; ERR_SUCCESS when it may.
int CheckUsable(const SocketState& s) {
    if (s.bClosed || s.fd < 0) {
        return ERR_WSA_ENOTSOCK;
    }
    if (!s.port) {
        return ERR_WSA_EINVAL;
    }
    return ERR_SUCCESS;
}

// Before a receive, or a wait for one: a usable, connected socket without an own operation.
int CheckReceivable(const SocketState& s) {
    int usable = CheckUsable(s);
    if (usable != ERR_SUCCESS) {
        return usable;
    }
    if (s.own != OwnOp::None) {
        return ERR_WSA_EINVAL;
    }
    return s.bConnected ? ERR_SUCCESS : ERR_WSA_ENOTCONN;
}

int ConnectExImpl(SocketHandle socket, const SocketAddressV4& address, const char* data, uint32_t length,
                  Overlapped* overlapped) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    std::vector<Completion> out;
    int result = ERR_IO_PENDING;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        int usable = CheckUsable(*s);
        if (usable != ERR_SUCCESS) {
            return usable;
        }
        if (s->own != OwnOp::None || s->bConnected) {
            return ERR_WSA_EINVAL;
        }
        sockaddr_in addr = ToSockaddr(address);
        int rc = connect(s->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        int error = rc == 0 ? 0 : errno;
        if (rc != 0 && error == ECONNABORTED) {
            // After a failed connect Linux answers the next connect() once with ECONNABORTED while it
            // resets the socket; the one after that starts the new attempt.
            rc = connect(s->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
            error = rc == 0 ? 0 : errno;
        }
        if (rc != 0 && error != EINPROGRESS && error != EINTR && error != ECONNREFUSED) {
            return MapNativeError(error);
        }
        s->own = OwnOp::Connect;
        s->pOwnOverlapped = overlapped;
        s->pFirstData = data;
        s->nFirstDataLen = length;
        if (rc == 0) {
            s->bConnected = true;
            if (length == 0) {
                CompleteOwn(*s, out, true, 0, ERR_SUCCESS);
            } else {
                s->sends.push_front(PendingSend{nullptr, data, length, 0});
                FlushSends(*s, out);
            }
        } else if (error == ECONNREFUSED) {
            // Refused at once: like Windows, this still comes as a failed completion.
            CompleteOwn(*s, out, false, 0, ERR_CONNECTION_REFUSED);
        }
        Arm(*s);
        if (s->port) {
            s->port->PushAll(out);
        }
    }
    return result;
}

int AcceptExImpl(SocketHandle listen, SocketHandle accept, char* buffer, uint32_t dataLength,
                 uint32_t /*localAddressLength*/, uint32_t /*remoteAddressLength*/, Overlapped* overlapped) {
    std::shared_ptr<SocketState> s = FindSocket(listen);
    if (!s || !FindSocket(accept)) {
        return ERR_WSA_ENOTSOCK;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    int usable = CheckUsable(*s);
    if (usable != ERR_SUCCESS) {
        return usable;
    }
    if (s->own != OwnOp::None) {
        return ERR_WSA_EINVAL;
    }
    s->own = OwnOp::Accept;
    s->pOwnOverlapped = overlapped;
    s->pRecvBuf = buffer;
    s->nRecvLen = dataLength;
    s->acceptTarget = accept;
    Arm(*s);
    return ERR_IO_PENDING;
}

bool GetAcceptExSockAddrsImpl(SocketHandle accepted, SocketAddressV4& local, SocketAddressV4& remote) {
    std::shared_ptr<SocketState> s = FindSocket(accepted);
    if (!s) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return false;
    }
    local = SocketAddressV4{addr.sin_addr.s_addr, addr.sin_port};
    len = sizeof(addr);
    if (getpeername(s->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return false;
    }
    remote = SocketAddressV4{addr.sin_addr.s_addr, addr.sin_port};
    return true;
}

}  // namespace

std::shared_ptr<SocketState> FindSocket(SocketHandle handle) {
    return Table::Instance().Find(handle);
}

void HandleSocketEvent(SocketHandle handle, uint32_t events, std::vector<Completion>& out) {
    std::shared_ptr<SocketState> s = FindSocket(handle);
    if (!s) {
        return;  // closed meanwhile: its operations were completed by the close
    }
    std::unique_lock<std::mutex> lock(s->mutex);
    if (s->bClosed || s->fd < 0) {
        return;
    }
    switch (s->own) {
        case OwnOp::Connect:
            HandleConnect(*s, events, out);
            break;
        case OwnOp::Recv:
            if (!s->bRecvBusy) {
                ReceiveOutsideLock(*s, lock, out);
            }
            break;
        case OwnOp::Accept:
            HandleAccept(*s, out);
            break;
        case OwnOp::Watch:
            HandleWatch(*s, events, out);
            break;
        case OwnOp::None:
            break;
    }
    if (s->bConnected && !s->bSending) {
        FlushSends(*s, out);  // a caller writing outside the lock flushes the queue itself
    }
    Arm(*s);
}

}  // namespace Posix

using Posix::FindSocket;
using Posix::OwnOp;
using Posix::SocketState;

bool SocketStartup() {
    return true;
}
void SocketCleanup() {}

SocketHandle CreateSocket(int& error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        error = MapNativeError(errno);
        return NO_SOCKET;
    }
    // Every frame is one whole message; waiting to coalesce small ones (Nagle) only adds latency.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    auto state = std::make_shared<SocketState>();
    state->fd = fd;
    error = ERR_SUCCESS;
    return Posix::AddSocket(std::move(state));
}

bool CloseSocket(SocketHandle socket) {
    std::shared_ptr<SocketState> s = Posix::RemoveSocket(socket);
    if (!s) {
        return false;
    }
    std::vector<Completion> out;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->bClosed = true;
    if (s->nRecvWaiters > 0 && s->fd >= 0) {
        shutdown(s->fd, SHUT_RD);  // wakes the waiters' poll, so that they let go of the descriptor
    }
    if (s->own != OwnOp::None) {
        Posix::CompleteOwn(*s, out, false, 0, ERR_OPERATION_ABORTED);
    }
    for (const Posix::PendingSend& send : s->sends) {
        if (send.pOverlapped != nullptr) {
            out.push_back(Posix::Failed(*s, send.pOverlapped, ERR_OPERATION_ABORTED));
        }
    }
    s->sends.clear();
    if (s->bRegistered) {
        epoll_ctl(s->port->nEpoll, EPOLL_CTL_DEL, s->fd, nullptr);
        s->bRegistered = false;
    }
    {
        std::unique_lock<std::shared_mutex> fdLock(s->fdMutex);
        close(s->fd);
        s->fd = -1;
    }
    if (s->port) {
        s->port->PushAll(out);
    }
    return true;
}

bool ShutdownSocket(SocketHandle socket) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->fd >= 0 && shutdown(s->fd, SHUT_RDWR) == 0;
}

int BindSocket(SocketHandle socket, const SocketAddressV4& address) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    sockaddr_in addr = Posix::ToSockaddr(address);
    if (bind(s->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        return MapNativeError(errno);
    }
    return ERR_SUCCESS;
}

int ListenSocket(SocketHandle socket, int backlog) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    if (listen(s->fd, backlog) != 0) {
        return MapNativeError(errno);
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
    socklen_t len = sizeof(addr);
    if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_port == 0) {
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
    // Only the descriptor is looked at, under its own shared lock: the test never waits for the
    // socket's lock.
    std::shared_lock<std::shared_mutex> fdLock(s->fdMutex);
    if (s->fd < 0 || Posix::PendingSocketError(s->fd) != 0) {
        return false;
    }
    pollfd p{};
    p.fd = s->fd;
    p.events = 0;
    if (poll(&p, 1, 0) < 0) {
        return false;
    }
    return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

bool SkipCompletionOnSuccess(SocketHandle socket) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->bClosed || s->fd < 0 || !s->bConnected) {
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
    int receivable = Posix::CheckReceivable(*s);
    if (receivable != ERR_SUCCESS) {
        return receivable;
    }
    if (s->bSkipOnSuccess) {
        // What is waiting already is taken now, without a round through readiness and a worker
        // (under load the next frames are there by the time a receive is posted again).
        for (;;) {
            ssize_t n = recv(s->fd, buffer.buf, buffer.len, 0);
            if (n >= 0) {
                if (received != nullptr) {
                    *received = static_cast<uint32_t>(n);
                }
                return DONE_WITHOUT_COMPLETION;
            }
            if (errno != EINTR) {
                break;  // nothing waiting (or an error the pending receive reports through the port)
            }
        }
    }
    s->own = OwnOp::Recv;
    s->pOwnOverlapped = overlapped;
    s->pRecvBuf = buffer.buf;
    s->nRecvLen = buffer.len;
    Posix::Arm(*s);
    return ERR_IO_PENDING;
}

int WatchSocketClose(SocketHandle socket, Overlapped* overlapped) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    int receivable = Posix::CheckReceivable(*s);
    if (receivable != ERR_SUCCESS) {
        return receivable;
    }
    // Even when the peer is gone already, the end comes through the port, as on Windows.
    s->own = OwnOp::Watch;
    s->pOwnOverlapped = overlapped;
    Posix::Arm(*s);
    return ERR_IO_PENDING;
}

bool CancelSocketWatch(SocketHandle socket) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return false;
    }
    std::vector<Completion> out;
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->bClosed || s->own != OwnOp::Watch) {
        return false;
    }
    Posix::CompleteOwn(*s, out, false, 0, ERR_OPERATION_ABORTED);
    if (s->port) {
        s->port->PushAll(out);
    }
    return true;
}

int WaitSocketReadable(SocketHandle socket, uint32_t milliseconds) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        int receivable = Posix::CheckReceivable(*s);
        if (receivable != ERR_SUCCESS) {
            return receivable;
        }
        ++s->nRecvWaiters;
    }
    int ready = 0;
    {
        std::shared_lock<std::shared_mutex> fdLock(s->fdMutex);
        if (s->fd >= 0) {
            pollfd p{};
            p.fd = s->fd;
            p.events = POLLIN;
            const int timeout = milliseconds > INT32_MAX ? -1 : static_cast<int>(milliseconds);
            do {
                ready = poll(&p, 1, timeout);
            } while (ready < 0 && errno == EINTR);
        }
    }
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        --s->nRecvWaiters;
        if (s->bClosed) {
            return ERR_OPERATION_ABORTED;
        }
    }
    return ready == 0 ? ERR_TIMEOUT : ERR_SUCCESS;  // readable, failed or hung up: a receive finds it
}

namespace {

// SendSocket's write on the caller's thread, outside the socket's lock: as much of `pending` as the
// socket takes now. The native error that stopped it, 0 when it was written or the socket is full.
int WriteOnCallerThread(SocketState& s, Posix::PendingSend& pending) {
    std::shared_lock<std::shared_mutex> fdLock(s.fdMutex);
    while (pending.nWritten < pending.nLength) {
        if (s.fd < 0) {
            return EBADF;
        }
        ssize_t n =
            send(s.fd, pending.pData + pending.nWritten, pending.nLength - pending.nWritten, MSG_NOSIGNAL);
        if (n > 0) {
            pending.nWritten += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        }
        return n < 0 ? errno : ECONNRESET;
    }
    return 0;
}

// What SendSocket answers once its write is done, under the socket's lock: the completions it makes go
// to `out`; a rest that was not written goes first into the queue.
int EndCallerWrite(SocketState& s, Overlapped* overlapped, const Posix::PendingSend& pending, int error,
                   std::vector<Completion>& out) {
    int result = ERR_IO_PENDING;
    if (s.bClosed) {
        // Closed while writing: the sends queued behind are failed by the close; this one ends here.
        if (pending.nWritten == pending.nLength) {
            out.push_back(Posix::Done(s, overlapped, pending.nLength));
        } else {
            out.push_back(Posix::Failed(s, overlapped, ERR_OPERATION_ABORTED));
        }
    } else if (error != 0) {
        // A send that fails fails the sends queued behind it; one that never started answers its error.
        const int code = MapNativeError(error);
        if (pending.nWritten == 0) {
            result = code;
        } else {
            out.push_back(Posix::Failed(s, overlapped, code));
        }
        Posix::FailQueuedSends(s, out, code);
    } else if (pending.nWritten == pending.nLength) {
        if (s.bSkipOnSuccess) {
            result = DONE_WITHOUT_COMPLETION;
        } else {
            out.push_back(Posix::Done(s, overlapped, pending.nLength));
            result = ERR_SUCCESS;
        }
        Posix::FlushSends(s, out);  // what was queued behind it meanwhile
    } else {
        s.sends.push_front(pending);  // the rest goes first, before what queued behind it
    }
    return result;
}

}  // namespace

int SendSocket(SocketHandle socket, SocketBuffer buffer, Overlapped* overlapped) {
    std::shared_ptr<SocketState> s = FindSocket(socket);
    if (!s) {
        return ERR_WSA_ENOTSOCK;
    }
    std::unique_lock<std::mutex> lock(s->mutex);
    int usable = Posix::CheckUsable(*s);
    if (usable != ERR_SUCCESS) {
        return usable;
    }
    if (!s->bConnected) {
        return ERR_WSA_ENOTCONN;
    }
    Posix::PendingSend pending{overlapped, buffer.buf, buffer.len, 0};
    if (!s->sends.empty() || s->bSending) {
        s->sends.push_back(pending);  // behind the others: written in order by whoever flushes
        return ERR_IO_PENDING;
    }
    // Nothing queued: written at once on the caller's thread, outside the socket's lock (the workers'
    // receives go on meanwhile); what the socket does not take waits for writability.
    s->bSending = true;
    lock.unlock();
    const int error = WriteOnCallerThread(*s, pending);  // the native error that stopped the writing
    lock.lock();
    s->bSending = false;
    std::vector<Completion> out;
    int result = EndCallerWrite(*s, overlapped, pending, error, out);
    if (!s->sends.empty()) {
        Posix::Arm(*s);  // what is left waits for writability
    }
    if (s->port) {
        s->port->PushAll(out);
    }
    return result;
}

namespace {

// The extension functions are the backend's own: any known socket hands them out.
template <typename Function>
int LoadFor(SocketHandle socket, Function implementation, Function& function) {
    if (!FindSocket(socket)) {
        return ERR_WSA_ENOTSOCK;
    }
    function = implementation;
    return ERR_SUCCESS;
}

}  // namespace

int LoadConnectEx(SocketHandle socket, ConnectExFunc& function) {
    return LoadFor(socket, &Posix::ConnectExImpl, function);
}

int LoadAcceptEx(SocketHandle socket, AcceptExFunc& function) {
    return LoadFor(socket, &Posix::AcceptExImpl, function);
}

int LoadGetAcceptExSockAddrs(SocketHandle socket, GetAcceptExSockAddrsFunc& function) {
    return LoadFor(socket, &Posix::GetAcceptExSockAddrsImpl, function);
}

}  // namespace Platform
}  // namespace BrisvelBoard
