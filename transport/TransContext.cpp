/*
 * Each call is handed to the implementation in m_pImpl, which is either the socket transport built
 * around a stop flag or one passed in ready-made. Every forwarding method tests the pointer first,
 * so a context built from a null implementation can still be called.
 */
#include "transport/TransContext.h"

namespace BrisvelBoard {

TransContext::TransContext(std::atomic<bool>* stopFlag) : m_pImpl(CreateSocketContext(stopFlag)) {}
TransContext::TransContext(std::unique_ptr<TransContextImpl> impl) : m_pImpl(std::move(impl)) {}
TransContext::~TransContext() = default;

bool TransContext::Initialize(const char* name, ConnectDataSupplier supplier) {
    return m_pImpl ? m_pImpl->Initialize(name, std::move(supplier)) : false;
}

std::shared_ptr<TransChannel> TransContext::ConnectChannel(const char* address, const char* label) {
    return m_pImpl ? m_pImpl->ConnectChannel(address, label) : nullptr;
}

void TransContext::SetDefaultChannel(std::shared_ptr<TransChannel> channel) {
    if (m_pImpl) {
        m_pImpl->SetDefaultChannel(std::move(channel));
    }
}

std::shared_ptr<TransChannel> TransContext::GetDefaultChannel() {
    return m_pImpl ? m_pImpl->GetDefaultChannel() : nullptr;
}

}  // namespace BrisvelBoard
