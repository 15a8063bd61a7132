// The projector plug-in with one handler broken, for the tests of replayed logs: everything is the real
// plug-in but what the AnnotationStateNotify handler tells the toolbar, which goes out with the
// annotation switched off whatever the event said (as a wrong field in the handler would make it).

#include <memory>
#include <string>

#include "logging/Log4Macros.h"
#include "projector/ProjectorBusinessPlugin.h"
#include "transport/TransContext.h"

namespace {

using BrisvelBoard::TransChannel;
using BrisvelBoard::TransChannelImpl;
using BrisvelBoard::TransContextImpl;

// A channel that spoils the one message on its way out and passes everything else as it is.
class BreakingChannel : public TransChannelImpl {
public:
    explicit BreakingChannel(std::shared_ptr<TransChannel> real) : m_real(std::move(real)) {}

    bool DoSend(const char* data, size_t length) override {
        std::string bytes(data, length);
        const std::string good = "\"IsEnable\":1";
        size_t at = bytes.find(good);
        if (bytes.find("\"State\":\"AnnotationStateNotify\"") != std::string::npos &&
            at != std::string::npos) {
            bytes[at + good.size() - 1] = '0';  // same length: the frame header stays right
        }
        return m_real->Impl() != nullptr && m_real->Impl()->DoSend(bytes.data(), bytes.size());
    }
    bool PopRecvData(std::string& payload) override {
        return m_real->Impl() != nullptr && m_real->Impl()->PopRecvData(payload);
    }
    int32_t GetId() const override { return m_real->Impl() != nullptr ? m_real->Impl()->GetId() : 0; }

private:
    std::shared_ptr<TransChannel> m_real;
};

class BreakingContext : public TransContextImpl {
public:
    explicit BreakingContext(std::unique_ptr<TransContextImpl> real) : m_real(std::move(real)) {}

    bool Initialize(const char* name, BrisvelBoard::ConnectDataSupplier supplier) override {
        return m_real->Initialize(name, std::move(supplier));
    }
    std::shared_ptr<TransChannel> ConnectChannel(const char* address, const char* label) override {
        std::shared_ptr<TransChannel> real = m_real->ConnectChannel(address, label);
        if (!real) {
            return nullptr;
        }
        return std::make_shared<TransChannel>(std::make_unique<BreakingChannel>(real));
    }
    void SetDefaultChannel(std::shared_ptr<TransChannel> channel) override { m_default = std::move(channel); }
    std::shared_ptr<TransChannel> GetDefaultChannel() override { return m_default; }

private:
    std::unique_ptr<TransContextImpl> m_real;
    std::shared_ptr<TransChannel> m_default;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int StartPlugin(const char* name, const char* address) {
    LOG_INFO("StartPlugin():name=%s|addr=%s", name ? name : "", address ? address : "");
    CProjectorBusinessPlugin::SetInstanceContextFactory([](std::atomic<bool>* stopFlag) {
        return std::unique_ptr<TransContextImpl>(
            new BreakingContext(BrisvelBoard::TransContext::CreateSocketContext(stopFlag)));
    });
    CProjectorBusinessPlugin::StartInstance(name, address);
    return 0;
}

extern "C" __attribute__((visibility("default"))) int StopPlugin() {
    CProjectorBusinessPlugin::StopInstance();
    return 0;
}
