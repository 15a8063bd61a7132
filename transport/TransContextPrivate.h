#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/Mutex.h"
#include "platform/Socket.h"
#include "transport/TransContext.h"

namespace BrisvelBoard {

struct IoContext;

// The completion key that tells one worker to end.
constexpr uintptr_t EXIT_SIGN = 0xF000000F;

// The socket transport's completion context: the completion port and its workers, the socket
// extension functions, the connect data, and the channels it created.
//
// The port and the workers come with the first ConnectChannel. Destruction posts one EXIT_SIGN per
// worker and joins them before it closes the port and releases the channels, so that no worker is
// ever inside a handler of a released channel; the owner sets its stop flag first.
class TransContextPrivate : public TransContextImpl {
public:
    explicit TransContextPrivate(std::atomic<bool>* stopFlag);
    ~TransContextPrivate() override;
    TransContextPrivate(const TransContextPrivate&) = delete;
    TransContextPrivate& operator=(const TransContextPrivate&) = delete;

    // TransContextImpl
    bool Initialize(const char* name, ConnectDataSupplier supplier) override;
    std::shared_ptr<TransChannel> ConnectChannel(const char* address, const char* label) override;
    void SetDefaultChannel(std::shared_ptr<TransChannel> channel) override;
    std::shared_ptr<TransChannel> GetDefaultChannel() override;

    // Services for the channels.
    std::string GetConnectData();
    bool LoadSockFuncAddrs(Platform::SocketHandle socket);
    Platform::CompletionPort* CompletionPort() const { return m_hCompletionPort.get(); }
    Platform::SocketHandle ListenSocket() const { return m_listenSocket; }
    Platform::ConnectExFunc ConnectEx() const { return m_lpfnConnectEx; }
    Platform::AcceptExFunc AcceptEx() const { return m_lpfnAcceptEx; }

    bool DoCreateIoCompletionPort();
    void WorkThread(int index);
    void ProcessContextByType(IoContext* context, bool bOk, uint32_t bytes, int lastError);

    // 2 workers below 4 processors, else half the processors.
    static int WorkerCountFor(int processors);
    int WorkThreadCount() const { return m_nWorkThreads; }
    // How many workers run now; a channel keeps it to see whether its completions can still come.
    std::shared_ptr<const std::atomic<int>> WorkersRunning() const { return m_pWorkersRunning; }
    size_t ChannelCount() const { return m_channels.size(); }

private:
    std::atomic<bool>* m_pStopFlag;
    std::unique_ptr<Platform::CompletionPort> m_hCompletionPort;
    Platform::SocketHandle m_listenSocket = Platform::NO_SOCKET;
    Mutex m_dataLock;  // what is read from other threads
    ConnectDataSupplier m_connectData GUARDED_BY(m_dataLock);
    Platform::ConnectExFunc m_lpfnConnectEx = nullptr;
    Platform::AcceptExFunc m_lpfnAcceptEx = nullptr;
    Platform::GetAcceptExSockAddrsFunc m_lpfnGetAcceptExSockAddrs = nullptr;
    int m_nWorkThreads;
    std::string m_strName;
    std::vector<std::shared_ptr<TransChannel>> m_channels;
    std::weak_ptr<TransChannel> m_defaultChannel GUARDED_BY(m_dataLock);

    std::vector<std::thread> m_workers;
    std::shared_ptr<std::atomic<int>> m_pWorkersRunning = std::make_shared<std::atomic<int>>(0);
};

}  // namespace BrisvelBoard
