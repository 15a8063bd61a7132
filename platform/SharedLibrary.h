#pragma once

#include <string>

namespace BrisvelBoard {
namespace Platform {

// A dynamic library loaded into the process (LoadLibrary / dlopen). The destructor unloads it unless
// Detach() was called; a host whose plug-in leaves threads that end by themselves keeps the library
// mapped until the process exits.
class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the library at `path` with all its symbols resolved now. On failure returns false and
    // `error` holds the system's explanation (one line).
    bool Load(const std::string& path, std::string& error);
    bool IsLoaded() const { return m_pHandle != nullptr; }

    // The address of the exported symbol `name`, or null when the library does not export it.
    void* Resolve(const char* name) const;
    template <typename Function>
    Function ResolveFunction(const char* name) const {
        return reinterpret_cast<Function>(Resolve(name));
    }

    // Unloads the library now (nothing happens when none is loaded).
    void Unload();
    // Forgets the handle: the library stays loaded for the rest of the process.
    void Detach() { m_pHandle = nullptr; }

    // The platform's file name of a library called `base` ("libX.so" here, "X.dll" on Windows).
    static std::string FileName(const std::string& base);

private:
    void* m_pHandle = nullptr;
};

}  // namespace Platform
}  // namespace BrisvelBoard
