#include "transport/TransChannel.h"

#include "logging/Log4Macros.h"
#include "runtime/LogText.h"
#include "runtime/RouteScanner.h"

#include <atomic>

namespace BrisvelBoard {

// Counting up before returning makes the first id 1, and the atomic keeps ids distinct when
// channels are created on several threads.
int32_t TransChannelImpl::NextChannelId() {
    static std::atomic<int32_t> s_nCounter{0};
    return ++s_nCounter;
}

TransChannel::TransChannel() = default;
TransChannel::TransChannel(std::unique_ptr<TransChannelImpl> impl) : m_pImpl(std::move(impl)) {}
TransChannel::~TransChannel() = default;

bool TransChannel::Send(const Package& package) {
    return Send(package, nullptr);
}

bool TransChannel::Send(const Package& package, size_t* payloadBytes) {
    if (payloadBytes != nullptr) {
        *payloadBytes = 0;
    }
    if (!m_pImpl) {
        return false;
    }
    std::string text = package.ToString();
    if (payloadBytes != nullptr) {
        *payloadBytes = text.size();
    }
    if (text.size() > PACKET_MAX_PAYLOAD) {
        // Its header would have eight digits or more: no reader would take it.
        LOG_ERROR("Package of %u bytes is longer than the largest frame (%u bytes); it is not sent.",
                  static_cast<unsigned>(text.size()), static_cast<unsigned>(PACKET_MAX_PAYLOAD));
        return false;
    }
    std::string frame = Package::Frame(text);
    if (package.GetMsgType() == "Request") {
        return m_pImpl->DoSendNow(frame.data(), frame.size());  // its sender may wait for the answer
    }
    return m_pImpl->DoSend(frame.data(), frame.size());
}

void TransChannel::HoldSends(bool bHold) {
    if (m_pImpl) {
        m_pImpl->HoldSends(bHold);
    }
}

void TransChannel::ReceiveOnOwnerThread(std::function<void()> onReadable) {
    if (m_pImpl) {
        m_pImpl->ReceiveOnOwnerThread(std::move(onReadable));
    }
}

void TransChannel::OwnerAway() {
    if (m_pImpl) {
        m_pImpl->OwnerAway();
    }
}

Package TransChannel::Recv() {
    return Recv(nullptr);
}

Package TransChannel::Recv(size_t* payloadBytes) {
    return Receive(payloadBytes, false);
}

Package TransChannel::RecvRoutable(size_t* payloadBytes) {
    return Receive(payloadBytes, true);
}

Package TransChannel::Receive(size_t* payloadBytes, bool bRequestsUnparsed) {
    Package package;
    if (payloadBytes != nullptr) {
        *payloadBytes = 0;
    }
    if (!m_pImpl) {
        return package;
    }
    std::string payload;
    if (!m_pImpl->PopRecvData(payload)) {
        return package;
    }
    if (bRequestsUnparsed) {
        RouteFields fields = ScanRouteFields(payload.data(), payload.size());
        if (fields.bObject && fields.msgType == RouteFields::Kind::Text && fields.strMsgType == "Request" &&
            fields.receiver == RouteFields::Kind::Text) {
            const size_t bytes = payload.size();
            package = Package::Unparsed(std::move(payload), std::move(fields.strReceiver),
                                        std::move(fields.strMsgType));
            package.SetChannelId(m_pImpl->GetId());
            if (payloadBytes != nullptr) {
                *payloadBytes = bytes;
            }
            return package;
        }
    }
    auto parsed = package.Parse(payload);
    if (!parsed.first) {
        // A half-parsed document must never be acted upon: the payload is dropped as a whole.
        // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
        LOG_WARN("Drop a packet that is not valid JSON: %s", EscapeLogText(parsed.second).c_str());
        return Package();
    }
    package.SetChannelId(m_pImpl->GetId());
    if (payloadBytes != nullptr) {
        *payloadBytes = payload.size();
    }
    return package;
}

}  // namespace BrisvelBoard
