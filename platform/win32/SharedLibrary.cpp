/*
 * Loads a DLL, looks up its exports and frees it again. The handle is the only state, and null
 * means nothing is loaded. Load drops the previous library first, so pointers obtained from
 * Resolve must not be used after another Load, an Unload or destruction.
 */
#include "platform/SharedLibrary.h"

#include "platform/CodePage.h"
#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

// The system's text for an error code, on one line.
std::string ErrorText(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast of &text and the LocalFree below. IGNORE_INSERTS leaves
    // placeholders such as %1 alone, as no arguments are passed for them.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string line;
    if (n != 0 && text != nullptr) {
        line = WideToAnsi(std::wstring(text, n));
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    // System messages usually end in a line break, which the loop above has just turned into
    // spaces.
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return "error " + std::to_string(code) + (line.empty() ? std::string() : ": " + line);
}

}  // namespace

SharedLibrary::~SharedLibrary() {
    Unload();
}

bool SharedLibrary::Load(const std::string& path, std::string& error) {
    // Runs before the attempt, so a failed Load leaves the object empty, not holding the old
    // library.
    Unload();
    std::wstring wide = AnsiToWide(path);
    // With a full path, the library's own folder is searched first for the libraries it imports
    // (LogLibrary.dll beside the plug-in).
    bool full = path.find_first_of("\\/") != std::string::npos;
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, full ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (module == nullptr) {
        error = ErrorText(GetLastError());
        return false;
    }
    m_pHandle = reinterpret_cast<void*>(module);
    return true;
}

void* SharedLibrary::Resolve(const char* name) const {
    if (m_pHandle == nullptr || name == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_pHandle), name));
}

void SharedLibrary::Unload() {
    if (m_pHandle != nullptr) {
        FreeLibrary(static_cast<HMODULE>(m_pHandle));
        m_pHandle = nullptr;
    }
}

std::string SharedLibrary::FileName(const std::string& base) {
    return base + ".dll";
}

}  // namespace Platform
}  // namespace BrisvelBoard
