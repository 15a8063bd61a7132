#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "transport/TransContext.h"

namespace BrisvelBoard {

// The far end of an in-memory channel: what a test or a tool sees in place of the bus router. It
// delivers payloads to the plug-in and collects, in order, every payload the plug-in sent (frame
// header removed), beginning with the connect data, as a socket channel would send it.
class MemoryPeer {
public:
    using SendObserver = std::function<void(const std::string& payload)>;

    // Queues a payload for the plug-in's next receive.
    void Deliver(const std::string& payload);
    void Deliver(const Package& package) { Deliver(package.ToString()); }

    // The oldest payload the plug-in sent that was not taken yet; waits up to `timeoutMs`.
    bool TakeSent(std::string& payload, uint32_t timeoutMs);
    bool TakeSent(Package& package, uint32_t timeoutMs);
    // Everything sent and not taken, without waiting.
    std::vector<std::string> DrainSent();
    size_t PendingSent();

    // Called on the sending thread for every payload, before it is queued (an automatic answerer).
    // While an observer is set, sent payloads are handed to it and not queued.
    void SetSendObserver(SendObserver observer);

    // Ends the channel: the plug-in's receive returns nothing at once, its sends fail.
    void Close();
    bool IsClosed();

    // Used by MemoryChannel.
    void OnSent(const std::string& frame);
    bool PopForPlugin(std::string& payload, uint32_t timeoutMs);

    std::string Label() const { return m_strLabel; }
    std::string Address() const { return m_strAddress; }
    void SetNames(const std::string& label, const std::string& address) {
        m_strLabel = label;
        m_strAddress = address;
    }

private:
    Mutex m_mutex;
    CondVar m_toPluginCond;
    CondVar m_fromPluginCond;
    std::deque<std::string> m_toPlugin GUARDED_BY(m_mutex);
    std::deque<std::string> m_fromPlugin GUARDED_BY(m_mutex);
    SendObserver m_observer GUARDED_BY(m_mutex);
    bool m_bClosed GUARDED_BY(m_mutex) = false;
    std::string m_strLabel;
    std::string m_strAddress;
};

class MemoryChannel : public TransChannelImpl {
public:
    explicit MemoryChannel(std::shared_ptr<MemoryPeer> peer);
    bool DoSend(const char* data, size_t length) override;
    bool PopRecvData(std::string& payload) override;
    int32_t GetId() const override { return m_nId; }
    const std::shared_ptr<MemoryPeer>& Peer() const { return m_peer; }

private:
    std::shared_ptr<MemoryPeer> m_peer;
    int32_t m_nId;
};

// A context whose channels are in-memory: each ConnectChannel makes a new peer, sends the connect data
// on it first and hands the peer to `onConnect`.
class MemoryContext : public TransContextImpl {
public:
    using ConnectObserver = std::function<void(const std::shared_ptr<MemoryPeer>& peer)>;
    explicit MemoryContext(ConnectObserver onConnect);

    bool Initialize(const char* name, ConnectDataSupplier supplier) override;
    std::shared_ptr<TransChannel> ConnectChannel(const char* address, const char* label) override;
    void SetDefaultChannel(std::shared_ptr<TransChannel> channel) override;
    std::shared_ptr<TransChannel> GetDefaultChannel() override;

private:
    ConnectObserver m_onConnect;
    Mutex m_mutex;
    ConnectDataSupplier m_connectData GUARDED_BY(m_mutex);
    std::vector<std::shared_ptr<TransChannel>> m_channels GUARDED_BY(m_mutex);
    std::weak_ptr<TransChannel> m_defaultChannel GUARDED_BY(m_mutex);
};

}  // namespace BrisvelBoard
