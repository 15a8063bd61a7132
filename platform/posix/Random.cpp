/*
 * Draws 32-bit values from getrandom, with one process-wide atomic switch that makes both the
 * probe and the generator fail on demand.
 */
#include "platform/Random.h"

#include <sys/random.h>
#include <atomic>
#include <cerrno>

namespace BrisvelBoard {
namespace Platform {

namespace {
std::atomic<bool> g_forcedFailure{false};
}

void CryptoRandom::SetForcedFailure(bool fail) {
    g_forcedFailure = fail;
}

// The kernel's random source needs no handle; acquiring it means checking once that it answers.
CryptoRandom::AcquireResult CryptoRandom::Acquire(const wchar_t* /*container*/) {
    if (g_forcedFailure) {
        return AcquireResult::Failed;
    }
    uint32_t probe = 0;
    // With GRND_NONBLOCK a kernel pool that is not yet seeded counts as Failed at once; Generate
    // passes 0 and waits instead.
    ssize_t n = getrandom(&probe, sizeof(probe), GRND_NONBLOCK);
    return n == static_cast<ssize_t>(sizeof(probe)) ? AcquireResult::Acquired : AcquireResult::Failed;
}

bool CryptoRandom::Generate(uint32_t& value, int& error) {
    if (g_forcedFailure) {
        error = EIO;
        value = 0;
        return false;
    }
    ssize_t n = getrandom(&value, sizeof(value), 0);
    if (n != static_cast<ssize_t>(sizeof(value))) {
        error = errno;
        // Failure overwrites value with 0, which is also a possible random result, so callers must
        // test the return value.
        value = 0;
        return false;
    }
    error = 0;
    return true;
}

void CryptoRandom::Release() {}

}  // namespace Platform
}  // namespace BrisvelBoard
