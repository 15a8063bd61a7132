#include "transport/TransContext.h"

namespace BrisvelBoard {

// The socket transport is not attached yet: the context stays neutral.
std::unique_ptr<TransContextImpl> TransContext::CreateSocketContext(std::atomic<bool>* /*stopFlag*/) {
    return nullptr;
}

}  // namespace BrisvelBoard
