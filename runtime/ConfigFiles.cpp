#include "runtime/ConfigFiles.h"

#include "platform/CodePage.h"
#include "platform/ProfileFile.h"
#include "platform/SystemInfo.h"

namespace BrisvelBoard {

namespace {

// Room of the value buffer, terminating zero included.
constexpr size_t CF_VALUE_BUFFER = 127;

// The directory that holds "conf": the executable's directory, or its parent when the executable's
// directory has no "conf" (the parent is not tested). A path without any directory stands for the
// working directory, and then no parent is tried.
std::string BaseDirectory(const std::string& executablePath) {
    std::string directory = Platform::DirectoryOf(executablePath);
    if (directory.empty()) {
        return ".";
    }
    if (!Platform::DirectoryExists(Platform::JoinPath(directory, "conf"))) {
        directory = Platform::JoinPath(directory, "..");
    }
    return directory;
}

}  // namespace

ConfigFiles::ConfigFiles() : ConfigFiles(Platform::GetExecutablePath()) {}

ConfigFiles::ConfigFiles(const std::string& executablePath) {
    std::string conf = Platform::JoinPath(BaseDirectory(executablePath), "conf");
    m_strBaseConfig = Platform::AnsiToWide(Platform::JoinPath(conf, "BaseConfig.ini"));
    m_strUserConfig = Platform::AnsiToWide(Platform::JoinPath(conf, "UserConfig.ini"));
    m_strSysConfig = Platform::AnsiToWide(Platform::JoinPath(conf, "SysConfig.ini"));
    m_strMeetingConfig = Platform::AnsiToWide(Platform::JoinPath(conf, "MeetingConfig.ini"));
}

std::string ConfigFiles::GetLanguage() {
    std::wstring language = Platform::GetPrivateProfileString(
        L"SysConfig", L"language", Platform::AnsiToWide("zh_CN"), CF_VALUE_BUFFER, m_strUserConfig);
    return Platform::WideToAnsi(language);
}

}  // namespace BrisvelBoard
