#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

// A fresh folder "<base>/<prefix>-XXXXXX", removed with everything in it when the object goes: the base
// is the folder for temporary files that TMPDIR names, /tmp when none is named (and always /tmp on
// Windows, where Wine maps it to the same folder as the Linux side). Path() is empty when no folder
// could be made.
class TempDir {
public:
    explicit TempDir(const char* prefix = "brisvel-test") {
        std::string pattern = Base() + "/" + prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempDir() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // A file (or folder) of that name inside it.
    std::string File(const std::string& name) const { return (m_path / name).string(); }

    static std::string Base() {
#if !defined(_WIN32)
        const char* tmpdir = getenv("TMPDIR");
        if (tmpdir != nullptr && *tmpdir != '\0') {
            return tmpdir;
        }
#endif
        return "/tmp";
    }

private:
    std::filesystem::path m_path;
};
