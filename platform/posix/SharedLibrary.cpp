/*
 * Owns one dlopen handle, which Load replaces, Resolve reads and the destructor closes; null means
 * nothing is loaded.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace BrisvelBoard {
namespace Platform {

SharedLibrary::~SharedLibrary() {
    Unload();
}

bool SharedLibrary::Load(const std::string& path, std::string& error) {
    // The old library goes first, so a failed Load leaves none loaded.
    Unload();
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
    m_pHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_pHandle == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : "unknown error";
        for (char& c : error) {
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
        return false;
    }
    return true;
}

void* SharedLibrary::Resolve(const char* name) const {
    if (m_pHandle == nullptr || name == nullptr) {
        return nullptr;
    }
    dlerror();
    return dlsym(m_pHandle, name);
}

void SharedLibrary::Unload() {
    if (m_pHandle != nullptr) {
        dlclose(m_pHandle);
        // Nulling keeps a repeated Unload, or the destructor, from closing twice.
        m_pHandle = nullptr;
    }
}

std::string SharedLibrary::FileName(const std::string& base) {
    return "lib" + base + ".so";
}

}  // namespace Platform
}  // namespace BrisvelBoard
