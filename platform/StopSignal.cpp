#include "platform/StopSignal.h"

namespace BrisvelBoard {
namespace Platform {

std::string StopSignalName(int signal) {
    switch (signal) {
        case STOP_INTERRUPT:
            return "SIGINT";
        case STOP_TERMINATE:
            return "SIGTERM";
        case STOP_HANGUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace Platform
}  // namespace BrisvelBoard
