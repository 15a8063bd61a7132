#pragma once

#include <cstdint>

namespace BrisvelBoard {
namespace Platform {

// Milliseconds since an arbitrary fixed point (system start on Windows), monotonic, 64 bits.
uint64_t GetTickCount64();
// Suspends the calling thread for at least `milliseconds`.
void Sleep(uint32_t milliseconds);

}  // namespace Platform
}  // namespace BrisvelBoard
