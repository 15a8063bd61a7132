#pragma once

#include <cstdint>

namespace BrisvelBoard {
namespace Platform {

// The operating system's cryptographic random source.
class CryptoRandom {
public:
    enum class AcquireResult { Acquired, CreatedKeySet, CreateKeySetFailed, Failed };
    // Acquires the provider handle for the named key container (CryptAcquireContextW, with the retry
    // for a missing key set on Windows; on POSIX a check that the source answers). Called once.
    static AcquireResult Acquire(const wchar_t* container);
    // Fills `value` with 4 random bytes. On failure returns false and sets `error` to the system code.
    static bool Generate(uint32_t& value, int& error);
    // Releases the handle, if one is held.
    static void Release();
    // Test seam: while set, Acquire and Generate fail as a broken provider would.
    static void SetForcedFailure(bool fail);
};

}  // namespace Platform
}  // namespace BrisvelBoard
