#pragma once

// A folder for the files of a case whose work runs in a death-test process of its own: the test makes
// it and names it in the environment; the death-test process, which runs the case again from its start,
// finds it there and leaves it. The test's own object removes it, with everything in it, when it goes.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class DeathTestFolder {
public:
    DeathTestFolder() = default;
    ~DeathTestFolder() {
        if (m_bOwner) {
            unsetenv(m_strVariable.c_str());
            std::error_code ignored;
            std::filesystem::remove_all(m_strPath, ignored);
        }
    }
    DeathTestFolder(const DeathTestFolder&) = delete;
    DeathTestFolder& operator=(const DeathTestFolder&) = delete;

    // `variable` carries the folder to the death-test process; `prefix` starts its name. False when no
    // folder could be made.
    bool Open(const char* variable, const char* prefix) {
        m_strVariable = variable;
        const char* inherited = std::getenv(variable);
        if (inherited != nullptr && *inherited != '\0') {
            m_strPath = inherited;  // the death-test process: the test's folder
            return true;
        }
        std::string pattern = ::testing::TempDir() + prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            return false;
        }
        m_strPath = std::filesystem::path(pattern).generic_string();
        m_bOwner = true;
        setenv(variable, m_strPath.c_str(), 1);
        return true;
    }
    const std::string& Path() const { return m_strPath; }
    // True in the test's own process, false in its death-test process.
    bool IsOwner() const { return m_bOwner; }

private:
    std::string m_strVariable;
    std::string m_strPath;
    bool m_bOwner = false;
};
