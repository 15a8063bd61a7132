#include "platform/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/CodePage.h"

namespace BrisvelBoard {
namespace Platform {

void OutputDebugString(const std::wstring& text) {
    const char* target = std::getenv("BRISVEL_DEBUG_OUTPUT");
    if (target == nullptr || *target == '\0') {
        return;
    }
    static std::mutex s_mutex;
    std::lock_guard<std::mutex> lock(s_mutex);
    FILE* out = std::strcmp(target, "stderr") == 0 ? stderr : std::fopen(target, "a");
    if (out == nullptr) {
        return;
    }
    // In the narrow code page (UTF-8): "%ls" would go through the C library's locale, where a text
    // beyond ASCII fails whole.
    const std::string narrow = WideToAnsi(text);
    std::fwrite(narrow.data(), 1, narrow.size(), out);
    if (out != stderr) {
        std::fclose(out);
    }
}

}  // namespace Platform
}  // namespace BrisvelBoard
