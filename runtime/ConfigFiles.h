#pragma once

#include <string>

namespace BrisvelBoard {

// The suite's four INI files in the "conf" directory beside the executable (or beside its parent
// directory). Only paths are computed at construction; each Get reads its file anew.
class ConfigFiles {
public:
    // Locates "conf" from the path of the running executable.
    ConfigFiles();
    // Locates "conf" from `executablePath` (a tree of a test or a tool).
    explicit ConfigFiles(const std::string& executablePath);

    // The interface language: key "language" of section "SysConfig" in UserConfig.ini; "zh_CN" when the
    // file or key is missing, "" when the key has no value, at most 126 characters.
    std::string GetLanguage();

    const std::wstring& GetBaseConfig() const { return m_strBaseConfig; }
    const std::wstring& GetUserConfig() const { return m_strUserConfig; }
    const std::wstring& GetSysConfig() const { return m_strSysConfig; }
    const std::wstring& GetMeetingConfig() const { return m_strMeetingConfig; }

private:
    std::wstring m_strBaseConfig;
    std::wstring m_strUserConfig;
    std::wstring m_strSysConfig;
    std::wstring m_strMeetingConfig;
};

}  // namespace BrisvelBoard
