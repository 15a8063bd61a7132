#include "platform/Random.h"

#include <atomic>
#include <mutex>

#include "platform/win32/WindowsHeaders.h"

#include <wincrypt.h>

namespace BrisvelBoard {
namespace Platform {

namespace {

std::atomic<bool> g_forcedFailure{false};
std::mutex g_providerMutex;
std::atomic<HCRYPTPROV> g_provider{0};

}  // namespace

void CryptoRandom::SetForcedFailure(bool fail) {
    g_forcedFailure = fail;
}

CryptoRandom::AcquireResult CryptoRandom::Acquire(const wchar_t* container) {
    if (g_forcedFailure) {
        return AcquireResult::Failed;
    }
    std::lock_guard<std::mutex> lock(g_providerMutex);
    if (g_provider.load() != 0) {
        return AcquireResult::Acquired;
    }
    HCRYPTPROV provider = 0;
    if (CryptAcquireContextW(&provider, container, nullptr, PROV_RSA_FULL, 0)) {
        g_provider = provider;
        return AcquireResult::Acquired;
    }
    if (static_cast<DWORD>(GetLastError()) != static_cast<DWORD>(NTE_BAD_KEYSET)) {
        return AcquireResult::Failed;
    }
    // The key container does not exist yet (first run for this user): create it.
    if (CryptAcquireContextW(&provider, container, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
        g_provider = provider;
        return AcquireResult::CreatedKeySet;
    }
    // Another process of the user created it in between (two starting at once on a first run): open
    // the one it made.
    if (static_cast<DWORD>(GetLastError()) == static_cast<DWORD>(NTE_EXISTS) &&
        CryptAcquireContextW(&provider, container, nullptr, PROV_RSA_FULL, 0)) {
        g_provider = provider;
        return AcquireResult::Acquired;
    }
    return AcquireResult::CreateKeySetFailed;
}

bool CryptoRandom::Generate(uint32_t& value, int& error) {
    value = 0;
    // Tested before the handle, so a forced failure also takes effect when a provider is already
    // held.
    if (g_forcedFailure) {
        error = static_cast<int>(NTE_FAIL);
        return false;
    }
    HCRYPTPROV provider = g_provider.load();
    if (provider == 0) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    if (!CryptGenRandom(provider, sizeof(value), reinterpret_cast<BYTE*>(&value))) {
        error = static_cast<int>(GetLastError());
        // Clears whatever the failed call may have left, so that failure always comes with 0.
        value = 0;
        return false;
    }
    error = 0;
    return true;
}

void CryptoRandom::Release() {
    std::lock_guard<std::mutex> lock(g_providerMutex);
    // Swapping in 0 makes a repeated Release harmless: the second call finds nothing to free.
    HCRYPTPROV provider = g_provider.exchange(0);
    if (provider != 0) {
        CryptReleaseContext(provider, 0);
    }
}

}  // namespace Platform
}  // namespace BrisvelBoard
