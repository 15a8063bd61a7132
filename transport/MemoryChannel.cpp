/*
 * Joins a plug-in's channel to an in-process peer through two queues under one mutex, each with
 * its own condition. Deliver fills the queue that PopRecvData empties; DoSend passes frames to
 * OnSent, which strips the header and either queues the payload for TakeSent and DrainSent or
 * gives it to the observer. MemoryContext builds the peer and channel pair and sends the connect
 * data through the same OnSent path.
 */
#include "transport/MemoryChannel.h"

#include <chrono>

namespace BrisvelBoard {

namespace {

constexpr uint32_t kRecvWaitMs = 500;

// The payload of one complete frame as ToPacket() writes it; anything else is handed on unchanged.
std::string Unframe(const std::string& frame) {
    if (frame.size() < 3 || frame[0] != '\n') {
        return frame;
    }
    // "\n5\nhello" has its second line feed at 2, and 8 - 2 - 1 = 5 bytes follow, so "hello" is
    // returned. An end of at most 8 allows seven digits, which keeps length from overflowing.
    size_t end = frame.find('\n', 1);
    if (end == std::string::npos || end == 1 || end > 8) {
        return frame;
    }
    size_t length = 0;
    for (size_t i = 1; i < end; ++i) {
        if (frame[i] < '0' || frame[i] > '9') {
            return frame;
        }
        length = length * 10 + static_cast<size_t>(frame[i] - '0');
    }
    if (frame.size() - end - 1 != length) {
        return frame;
    }
    return frame.substr(end + 1);
}

}  // namespace

void MemoryPeer::Deliver(const std::string& payload) {
    {
        MutexLock lock(m_mutex);
        m_toPlugin.push_back(payload);
    }
    m_toPluginCond.NotifyOne();
}

bool MemoryPeer::TakeSent(std::string& payload, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    MutexLock lock(m_mutex);
    // The deadline is fixed before the loop, so a wakeup that finds the queue already emptied by
    // another taker doesn't extend the wait.
    while (m_fromPlugin.empty() && m_fromPluginCond.WaitUntil(m_mutex, deadline)) {
    }
    if (m_fromPlugin.empty()) {
        return false;
    }
    payload = std::move(m_fromPlugin.front());
    m_fromPlugin.pop_front();
    return true;
}

bool MemoryPeer::TakeSent(Package& package, uint32_t timeoutMs) {
    std::string payload;
    if (!TakeSent(payload, timeoutMs)) {
        return false;
    }
    package = Package();
    package.Parse(payload);
    return true;
}

std::vector<std::string> MemoryPeer::DrainSent() {
    MutexLock lock(m_mutex);
    std::vector<std::string> out(m_fromPlugin.begin(), m_fromPlugin.end());
    m_fromPlugin.clear();
    return out;
}

size_t MemoryPeer::PendingSent() {
    MutexLock lock(m_mutex);
    return m_fromPlugin.size();
}

void MemoryPeer::SetSendObserver(SendObserver observer) {
    MutexLock lock(m_mutex);
    m_observer = std::move(observer);
}

void MemoryPeer::Close() {
    {
        MutexLock lock(m_mutex);
        m_bClosed = true;
    }
    // Wakes every waiting receive, so that it sees m_bClosed now and not at its timeout.
    m_toPluginCond.NotifyAll();
}

bool MemoryPeer::IsClosed() {
    MutexLock lock(m_mutex);
    return m_bClosed;
}

void MemoryPeer::OnSent(const std::string& frame) {
    std::string payload = Unframe(frame);
    SendObserver observer;
    {
        MutexLock lock(m_mutex);
        // The observer is copied under the lock but called after it is released, so it can call
        // Deliver or other methods of this peer without deadlock.
        observer = m_observer;
        if (!observer) {
            m_fromPlugin.push_back(std::move(payload));
        }
    }
    if (observer) {
        observer(payload);
    } else {
        m_fromPluginCond.NotifyAll();
    }
}

bool MemoryPeer::PopForPlugin(std::string& payload, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    MutexLock lock(m_mutex);
    // Closing ends only the waiting: payloads still queued are handed out first, and false comes
    // once the queue is empty.
    while (!m_bClosed && m_toPlugin.empty() && m_toPluginCond.WaitUntil(m_mutex, deadline)) {
    }
    if (m_toPlugin.empty()) {
        return false;
    }
    payload = std::move(m_toPlugin.front());
    m_toPlugin.pop_front();
    return true;
}

MemoryChannel::MemoryChannel(std::shared_ptr<MemoryPeer> peer)
    : m_peer(std::move(peer)), m_nId(TransChannelImpl::NextChannelId()) {}

bool MemoryChannel::DoSend(const char* data, size_t length) {
    if (m_peer->IsClosed()) {
        return false;
    }
    m_peer->OnSent(std::string(data, length));
    return true;
}

bool MemoryChannel::PopRecvData(std::string& payload) {
    // False means either a closed peer or 500 ms without a payload; the result alone doesn't tell
    // which.
    return m_peer->PopForPlugin(payload, kRecvWaitMs);
}

MemoryContext::MemoryContext(ConnectObserver onConnect) : m_onConnect(std::move(onConnect)) {}

bool MemoryContext::Initialize(const char* /*name*/, ConnectDataSupplier supplier) {
    MutexLock lock(m_mutex);
    m_connectData = std::move(supplier);
    return true;
}

std::shared_ptr<TransChannel> MemoryContext::ConnectChannel(const char* address, const char* label) {
    auto peer = std::make_shared<MemoryPeer>();
    peer->SetNames(label ? label : "", address ? address : "");
    auto channel = std::make_shared<TransChannel>(std::make_unique<MemoryChannel>(peer));
    ConnectDataSupplier supplier;
    {
        MutexLock lock(m_mutex);
        // This strong reference keeps the channel alive as long as the context, while the default
        // channel is held only weakly.
        m_channels.push_back(channel);
        supplier = m_connectData;
    }
    // Runs before the connect data is sent, so a send observer installed here receives that data
    // as its first payload. Both callbacks run outside the lock and may call back into the
    // context.
    if (m_onConnect) {
        m_onConnect(peer);
    }
    if (supplier) {
        std::string data = supplier(nullptr);
        peer->OnSent(data);
    }
    return channel;
}

void MemoryContext::SetDefaultChannel(std::shared_ptr<TransChannel> channel) {
    MutexLock lock(m_mutex);
    m_defaultChannel = channel;
}

std::shared_ptr<TransChannel> MemoryContext::GetDefaultChannel() {
    MutexLock lock(m_mutex);
    return m_defaultChannel.lock();
}

}  // namespace BrisvelBoard
