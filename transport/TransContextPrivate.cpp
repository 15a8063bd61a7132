#include "transport/TransContextPrivate.h"

#include <system_error>

#include "logging/Log4Macros.h"
#include "platform/ErrorCodes.h"
#include "platform/Event.h"
#include "platform/SystemInfo.h"
#include "transport/TransChannelPrivate.h"

// The tests (tests/transport/) pin many of the log texts here word for word, and bus-log reads those marked
// so: a changed text is a changed interface.

namespace BrisvelBoard {

std::unique_ptr<TransContextImpl> TransContext::CreateSocketContext(std::atomic<bool>* stopFlag) {
    return std::make_unique<TransContextPrivate>(stopFlag);
}

// Half the processors by integer division, but at least two: 3 processors give 2 workers, 8 give 4
// and 9 also give 4.
int TransContextPrivate::WorkerCountFor(int processors) {
    return processors < 4 ? 2 : processors / 2;
}

TransContextPrivate::TransContextPrivate(std::atomic<bool>* stopFlag)
    : m_pStopFlag(stopFlag), m_nWorkThreads(WorkerCountFor(Platform::GetProcessorCount())) {
    // Paired with the SocketCleanup in the destructor, which comes only after the channels have
    // been detached.
    Platform::SocketStartup();
}

TransContextPrivate::~TransContextPrivate() {
    LOG_TRACE_SCOPE();
    // 1. One exit completion per worker, then wait for them: after this no worker is inside a
    //    handler of any channel.
    if (m_hCompletionPort) {
        for (int i = 0; i < m_nWorkThreads; ++i) {
            m_hCompletionPort->Post(0, EXIT_SIGN, nullptr);
        }
    }
    for (std::thread& worker : m_workers) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    m_workers.clear();
    // 2. Close the port (completions from now on are dropped) and the listening socket.
    if (m_hCompletionPort) {
        m_hCompletionPort->Close();
    }
    if (m_listenSocket != Platform::NO_SOCKET) {
        Platform::CloseSocket(m_listenSocket);
        m_listenSocket = Platform::NO_SOCKET;
    }
    // 3. Release the channels. Each one first ends its connect loops and closes its socket, so that a
    //    channel somebody else still holds never reaches back into this context.
    for (const std::shared_ptr<TransChannel>& channel : m_channels) {
        auto* impl = static_cast<TransChannelPrivate*>(channel->Impl());
        if (impl != nullptr) {
            impl->Detach();
        }
    }
    m_channels.clear();
    // 4. Stop the socket library; 5. release the default channel and the connect-data supplier.
    Platform::SocketCleanup();
    MutexLock lock(m_dataLock);
    m_defaultChannel.reset();
    m_connectData = nullptr;
    LOG_TRACE_END("");
}

bool TransContextPrivate::Initialize(const char* name, ConnectDataSupplier supplier) {
    LOG_TRACE_SCOPE();
    m_strName = name != nullptr ? name : "";
    {
        MutexLock lock(m_dataLock);
        m_connectData = std::move(supplier);
    }
    LOG_TRACE_END("Return: True");
    return true;
}

std::string TransContextPrivate::GetConnectData() {
    ConnectDataSupplier supplier;
    {
        MutexLock lock(m_dataLock);
        supplier = m_connectData;
    }
    return supplier ? supplier(nullptr) : std::string();
}

// Winsock looks up these extension functions through a socket, hence the parameter. Each pointer
// is loaded once and kept for later channels. After a failure those already found remain, and the
// next call tries only the missing ones.
bool TransContextPrivate::LoadSockFuncAddrs(Platform::SocketHandle socket) {
    if (m_lpfnConnectEx == nullptr) {
        int result = Platform::LoadConnectEx(socket, m_lpfnConnectEx);
        if (result != Platform::ERR_SUCCESS) {
            LOG_ERROR("Failed to get ConnectEx function pointer: %d", result);
            return false;
        }
    }
    if (m_lpfnAcceptEx == nullptr) {
        int result = Platform::LoadAcceptEx(socket, m_lpfnAcceptEx);
        if (result != Platform::ERR_SUCCESS) {
            LOG_ERROR("Failed to get AcceptEx function pointer: %d", result);
            return false;
        }
    }
    if (m_lpfnGetAcceptExSockAddrs == nullptr) {
        int result = Platform::LoadGetAcceptExSockAddrs(socket, m_lpfnGetAcceptExSockAddrs);
        if (result != Platform::ERR_SUCCESS) {
            LOG_ERROR("Failed to get GetAcceptExSockAddrs function pointer: %d", result);
            return false;
        }
    }
    return true;
}

void TransContextPrivate::SetDefaultChannel(std::shared_ptr<TransChannel> channel) {
    MutexLock lock(m_dataLock);
    m_defaultChannel = channel;
}

std::shared_ptr<TransChannel> TransContextPrivate::GetDefaultChannel() {
    MutexLock lock(m_dataLock);
    return m_defaultChannel.lock();
}

bool TransContextPrivate::DoCreateIoCompletionPort() {
    if (m_hCompletionPort) {
        return true;
    }
    int error = 0;
    std::unique_ptr<Platform::CompletionPort> port = Platform::CompletionPort::Create(error);
    if (!port) {
        LOG_ERROR("CreateIoCompletionPort() failed: %d", error);
        return false;
    }
    // The port must be in the member before the first thread starts, because WorkThread waits on
    // m_hCompletionPort straight away.
    m_hCompletionPort = std::move(port);
    for (int i = 0; i < m_nWorkThreads; ++i) {
        try {
            m_workers.emplace_back(&TransContextPrivate::WorkThread, this, i);
        } catch (const std::system_error& e) {
            // A thread that cannot be started is logged and skipped, and the loop goes on to the
            // next.
            LOG_ERROR("Create work thread %d failed: %s", i, e.what());
        }
    }
    return true;
}

std::shared_ptr<TransChannel> TransContextPrivate::ConnectChannel(const char* address, const char* label) {
    LOG_TRACE_SCOPE();
    if (!DoCreateIoCompletionPort()) {
        LOG_TRACE_END("failed");
        return nullptr;
    }
    auto impl = std::make_unique<TransChannelPrivate>(this, m_pStopFlag);
    // The raw pointer is taken before the move, as impl is empty once the TransChannel owns the
    // object.
    TransChannelPrivate* channelImpl = impl.get();
    auto channel = std::make_shared<TransChannel>(std::move(impl));
    channelImpl->AddChannelName(label);
    if (!LoadSockFuncAddrs(channelImpl->SocketHandle())) {
        LOG_TRACE_END("failed");
        return nullptr;
    }
    // The result is not checked: the caller gets the channel whether or not a connection is up
    // yet, since connecting goes on in the background. Only a missing port or extension function
    // returns null, and then the new channel is dropped without entering m_channels.
    channelImpl->Connect(address);
    m_channels.push_back(channel);
    LOG_TRACE_END("Return: %d", channelImpl->GetId());
    return channel;
}

void TransContextPrivate::WorkThread(int index) {
    LOG_TRACE_SCOPE();
    LOG_INFO("Work Thread %d start.", index);
    ++*m_pWorkersRunning;
    // The guard lowers the running count on every way out of the loop, so the count cannot stay
    // raised after a worker has ended.
    struct Running {
        std::atomic<int>& count;
        ~Running() { --count; }
    } running{*m_pWorkersRunning};
    while (m_pStopFlag == nullptr || !m_pStopFlag->load()) {
        Platform::Completion completion{};
        bool bGot = m_hCompletionPort->Wait(completion, Platform::WAIT_INFINITE);
        // The wait has no time limit, so the flag may have been set while the worker was blocked.
        // Testing it again keeps a completion that arrives after the stop from being handled.
        // Setting the flag does not itself wake a blocked worker; a completion has to arrive.
        if (m_pStopFlag != nullptr && m_pStopFlag->load()) {
            break;
        }
        if (!bGot) {
            if (completion.nError == Platform::ERR_INVALID_HANDLE) {
                break;  // the port is closed: nothing can come any more
            }
            continue;
        }
        if (completion.nKey == EXIT_SIGN) {
            LOG_INFO("EXIT_SIGN == pCustomKey");
            break;
        }
        // Without an overlapped address there is no IoContext to recover, so such a completion is
        // ignored.
        if (completion.pOverlapped != nullptr) {
            ProcessContextByType(IoContext::FromOverlapped(completion.pOverlapped), completion.bOk,
                                 completion.nBytes, completion.nError);
        }
    }
    LOG_TRACE_END("Work Thread %d end.", index);
}

void TransContextPrivate::ProcessContextByType(IoContext* context, bool bOk, uint32_t bytes, int lastError) {
    TransChannelPrivate* channel = context->channel;
    if (channel == nullptr) {
        return;
    }
    // A completion of the channel's own record leaves it in flight until its handling is over.
    struct OwnDone {
        TransChannelPrivate* channel;
        bool own;
        ~OwnDone() {
            if (own) {
                channel->OwnOperationDone();
            }
        }
    } ownDone{channel, context == &channel->OwnContext()};
    // The liveness test comes after the success flag, and only when that is true.
    auto alive = [channel] { return Platform::IsSocketAlive(channel->SocketHandle()); };
    switch (context->type) {
        case OT_ACCEPT:
            if (bOk && alive()) {
                channel->ChangeStatus(true);
                if (channel->SaveRecvData(bytes)) {
                    channel->DoRecv();  // otherwise the owner posts it once it has made room
                }
            } else {
                LOG_ERROR("Accept failed: %d", lastError);
            }
            break;
        case OT_CONNECT:
            if (bOk && alive()) {
                channel->ChangeStatus(true);
                channel->DoRecv();
            } else {
                LOG_ERROR("Connect error: return=%d|SockAlive=%d|BytesTransfered=%d|LastErr=%d", bOk ? 1 : 0,
                          alive() ? 1 : 0, static_cast<int>(bytes), lastError);
                channel->ReConnect(lastError != Platform::ERR_CONNECTION_REFUSED);
            }
            break;
        case OT_RECV:
            if (channel->RecvDone(bOk, bytes, lastError)) {
                channel->DoRecv();  // otherwise the owner posts it once it has made room
            }
            break;
        case OT_WATCH:
            channel->WatchDone(bOk, lastError);
            break;
        case OT_SEND:
            if (!(bOk && alive())) {
                LOG_ERROR("Send socket error: %d", lastError);
            }
            channel->ReleaseSendContext(context);  // the record and its data copy go together
            break;
        default:
            break;
    }
}

}  // namespace BrisvelBoard
