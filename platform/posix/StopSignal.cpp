#include "platform/StopSignal.h"

#include <pthread.h>
#include <csignal>

namespace BrisvelBoard {
namespace Platform {

namespace {
sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void PrepareStopSignal() {
    sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int WaitStopSignal() {
    sigset_t set = StopSet();
    int nSignal = 0;
    while (sigwait(&set, &nSignal) != 0) {
    }
    return nSignal;
}

}  // namespace Platform
}  // namespace BrisvelBoard
