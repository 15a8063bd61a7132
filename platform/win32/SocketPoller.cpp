/*
 * Polls a set of sockets with WSAPoll and turns the results into key and flag pairs for the
 * caller. Create builds the wake socket and puts it in slot 0; Add, Modify and Remove then edit
 * parallel arrays, with a map from socket to slot to find entries without a scan. Wait polls the
 * whole array, empties the wake socket and translates the other results. The arrays and the map
 * must change together, since Wait pairs a result with its key by slot alone.
 */
#include "platform/SocketPoller.h"

#include <unordered_map>
#include <vector>

#include "platform/Event.h"
#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

// WSAPoll over an array of the watched sockets, the first of them a UDP socket bound to the loopback
// and connected to itself: Wake sends it a datagram, which makes it readable (WSAPoll waits on sockets
// only). Removing a socket moves the last one into its slot.
struct SocketPoller::State {
    ReadySocket wake;
    std::vector<WSAPOLLFD> fds;
    std::vector<uint64_t> keys;                // by slot, beside `fds`
    // Leaves out the wake socket, so Remove cannot find it and slot 0 stays in place.
    std::unordered_map<SOCKET, size_t> slots;  // socket -> slot
    size_t nNext = 1;  // the slot the next hand-out starts at, so that a full batch favours nobody

    // Hangups and errors need no request bit: WSAPoll reports them even for a socket added with no
    // events.
    static SHORT ToPoll(uint32_t events) {
        return static_cast<SHORT>(((events & POLL_READABLE) ? POLLRDNORM : 0) |
                                  ((events & POLL_WRITABLE) ? POLLWRNORM : 0));
    }
};

SocketPoller::SocketPoller(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SocketPoller::~SocketPoller() = default;

std::unique_ptr<SocketPoller> SocketPoller::Create(int& error) {
    auto state = std::make_unique<State>();
    SOCKET raw = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (raw == INVALID_SOCKET && WSAGetLastError() == WSANOTINITIALISED) {
        // The static runs the startup once per process, and only after a first socket call has
        // shown that Winsock is not initialised.
        static const bool s_bStarted = SocketStartup();
        if (s_bStarted) {
            raw = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        }
    }
    if (raw == INVALID_SOCKET) {
        error = LastReadySocketError();
        return nullptr;
    }
    state->wake = ReadySocket(static_cast<NativeSocket>(raw));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(sa);
    // Port 0 in the bind lets the system pick a free port; getsockname writes that port back into
    // sa, so the connect then targets the socket's own address.
    if (::bind(raw, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
        getsockname(raw, reinterpret_cast<sockaddr*>(&sa), &length) != 0 ||
        ::connect(raw, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
        !state->wake.SetNonBlocking(true)) {
        error = LastReadySocketError();
        return nullptr;
    }
    state->fds.push_back(WSAPOLLFD{raw, POLLRDNORM, 0});
    // A filler that keeps keys aligned with fds; Wait hands out keys from slot 1 on.
    state->keys.push_back(0);
    return std::unique_ptr<SocketPoller>(new SocketPoller(std::move(state)));
}

bool SocketPoller::Add(NativeSocket socket, uint64_t key, uint32_t events) {
    State& s = *m_state;
    SOCKET raw = static_cast<SOCKET>(socket);
    if (s.slots.count(raw) != 0) {
        return false;
    }
    s.slots[raw] = s.fds.size();
    s.fds.push_back(WSAPOLLFD{raw, State::ToPoll(events), 0});
    s.keys.push_back(key);
    return true;
}

bool SocketPoller::Modify(NativeSocket socket, uint64_t key, uint32_t events) {
    State& s = *m_state;
    auto it = s.slots.find(static_cast<SOCKET>(socket));
    if (it == s.slots.end()) {
        return false;
    }
    s.fds[it->second].events = State::ToPoll(events);
    s.keys[it->second] = key;
    return true;
}

bool SocketPoller::Remove(NativeSocket socket) {
    State& s = *m_state;
    auto it = s.slots.find(static_cast<SOCKET>(socket));
    if (it == s.slots.end()) {
        return false;
    }
    // Copied out first, because erase invalidates the iterator.
    const size_t slot = it->second;
    s.slots.erase(it);
    const size_t last = s.fds.size() - 1;
    // With slots 0 to 3, removing slot 1 copies slot 3 into it and points the moved socket's map
    // entry at 1. Removing slot 3 needs no move.
    if (slot != last) {
        s.fds[slot] = s.fds[last];
        s.keys[slot] = s.keys[last];
        s.slots[s.fds[slot].fd] = slot;
    }
    s.fds.pop_back();
    s.keys.pop_back();
    return true;
}

int SocketPoller::Wait(PollEvent* events, int capacity, uint32_t milliseconds) {
    State& s = *m_state;
    const INT timeout = milliseconds == WAIT_INFINITE ? -1 : static_cast<INT>(milliseconds);
    int count = WSAPoll(s.fds.data(), static_cast<ULONG>(s.fds.size()), timeout);
    if (count == SOCKET_ERROR) {
        return -1;
    }
    if (s.fds[0].revents != 0) {
        char buffer[64];
        // Reads until the non-blocking socket has nothing left; a leftover datagram would make the
        // next WSAPoll return at once. A wake with no other socket ready gives 0, the same as a
        // timeout.
        while (::recv(s.fds[0].fd, buffer, sizeof(buffer), 0) > 0) {
        }
    }
    const size_t sockets = s.fds.size() - 1;
    // Removals can leave nNext past the last slot. With no sockets watched the loop below does not
    // run, so the modulo never sees zero.
    if (s.nNext > sockets) {
        s.nNext = 1;
    }
    int out = 0;
    for (size_t n = 0; n < sockets && out < capacity; ++n) {
        const size_t i = 1 + (s.nNext - 1 + n) % sockets;
        const SHORT revents = s.fds[i].revents;
        if (revents == 0) {
            continue;
        }
        s.nNext = i + 1;
        uint32_t ready = 0;
        if (revents & POLLRDNORM) {
            ready |= POLL_READABLE;
        }
        if (revents & POLLWRNORM) {
            ready |= POLL_WRITABLE;
        }
        // POLLNVAL marks an invalid handle, such as a socket closed before it was removed here.
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
            ready |= POLL_HANGUP;
        }
        events[out++] = PollEvent{s.keys[i], ready};
    }
    return out;
}

void SocketPoller::Wake() {
    // The datagram stays queued if no Wait is running, so the next one returns immediately.
    char one = 1;
    ::send(static_cast<SOCKET>(m_state->wake.Get()), &one, 1, 0);
}

}  // namespace Platform
}  // namespace BrisvelBoard
