#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "transport/TransChannel.h"

namespace BrisvelBoard {

// Makes the bytes sent first on every fresh connection; called with a null name, from any thread.
using ConnectDataSupplier = std::function<std::string(const char* name)>;

class TransContextImpl {
public:
    virtual ~TransContextImpl() = default;
    virtual bool Initialize(const char* name, ConnectDataSupplier supplier) = 0;
    virtual std::shared_ptr<TransChannel> ConnectChannel(const char* address, const char* label) = 0;
    virtual void SetDefaultChannel(std::shared_ptr<TransChannel> channel) = 0;
    virtual std::shared_ptr<TransChannel> GetDefaultChannel() = 0;
};

// Builds the implementation a context uses; the plug-in base takes one so that tests and tools can put
// an in-memory bus under a real plug-in.
using TransContextFactory = std::function<std::unique_ptr<TransContextImpl>(std::atomic<bool>* stopFlag)>;

// The completion context: creates and keeps the channels. Without an implementation every operation
// answers at once with a neutral result (false, an empty reference, nothing done).
class TransContext {
public:
    // The socket transport, bound to the owner's stop flag.
    explicit TransContext(std::atomic<bool>* stopFlag);
    explicit TransContext(std::unique_ptr<TransContextImpl> impl);
    ~TransContext();
    TransContext(const TransContext&) = delete;
    TransContext& operator=(const TransContext&) = delete;

    bool Initialize(const char* name, ConnectDataSupplier supplier);
    std::shared_ptr<TransChannel> ConnectChannel(const char* address, const char* label);
    void SetDefaultChannel(std::shared_ptr<TransChannel> channel);
    std::shared_ptr<TransChannel> GetDefaultChannel();

    TransContextImpl* Impl() const { return m_pImpl.get(); }

    // The socket transport's implementation (TransContextPrivate).
    static std::unique_ptr<TransContextImpl> CreateSocketContext(std::atomic<bool>* stopFlag);

private:
    std::unique_ptr<TransContextImpl> m_pImpl;
};

}  // namespace BrisvelBoard
