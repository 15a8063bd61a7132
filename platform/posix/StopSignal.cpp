/*
 * Offers two ways to learn of a stop request. PrepareStopSignal blocks SIGINT and SIGTERM so that
 * WaitStopSignal can take them synchronously, while NoteStopSignals installs a handler whose
 * result NotedStopSignal polls. A signal blocked by the first way does not reach the handler.
 */
#include "platform/StopSignal.h"

#include <pthread.h>
#include <atomic>
#include <csignal>

namespace BrisvelBoard {
namespace Platform {

static_assert(STOP_HANGUP == SIGHUP && STOP_INTERRUPT == SIGINT && STOP_TERMINATE == SIGTERM,
              "the stop requests carry this system's signal numbers");

namespace {
std::atomic<int> g_nNotedSignal{0};

// Only the first signal is kept: after SIGINT (2), a SIGTERM (15) finds the value no longer 0 and
// leaves it at 2.
extern "C" void NoteStopSignal(int signal) {
    int none = 0;
    g_nNotedSignal.compare_exchange_strong(none, signal);
}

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
    // Threads inherit this mask, so call it before starting any; a thread with these signals
    // unblocked could be ended by them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    IgnoreBrokenPipe();
}

int WaitStopSignal() {
    sigset_t set = StopSet();
    int nSignal = 0;
    while (sigwait(&set, &nSignal) != 0) {
    }
    return nSignal;
}

void NoteStopSignals() {
    struct sigaction action {};
    action.sa_handler = NoteStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

void IgnoreBrokenPipe() {
    // Writing to a pipe or socket whose reader is gone then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

int NotedStopSignal() {
    return g_nNotedSignal.load();
}

}  // namespace Platform
}  // namespace BrisvelBoard
