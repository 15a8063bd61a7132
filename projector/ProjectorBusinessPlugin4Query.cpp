#include "projector/ProjectorBusinessPlugin.h"

#include "logging/Log4Macros.h"
#include "platform/CodePage.h"
#include "platform/KnownFolders.h"
#include "platform/ProfileFile.h"
#include "platform/SystemInfo.h"

// Tests (tests/projector/) pin many of the log texts here word for word: a changed text is a changed
// interface.

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

namespace {

const char* const ZARVO_SETTINGS_FILE = "Brisvel zarvo\\settings.ini";
const size_t VERSION_BUFFER_CHARS = 260;

}  // namespace

std::string CProjectorBusinessPlugin::ZarvoSettingsPath() {
    std::string folder = BrisvelBoard::Platform::GetLocalAppDataFolder();
    // Without a data folder the file name stands alone behind a separator, as the shell's empty folder
    // would have left it.
    if (folder.empty()) {
        return BrisvelBoard::Platform::JoinPath(std::string(1, BrisvelBoard::Platform::PathSeparator()),
                                                ZARVO_SETTINGS_FILE);
    }
    return BrisvelBoard::Platform::JoinPath(folder, ZARVO_SETTINGS_FILE);
}

void CProjectorBusinessPlugin::OnQuery(const Package& /*request*/, const Parameter& body, Parameter* result) {
    LOG_TRACE_SCOPE();
    const Json::Value& query = body.Value();
    bool isObject = query.isObject();
    if (isObject && query.isMember("ZarvoVersion")) {
        std::string path = ZarvoSettingsPath();
        std::wstring version;
        if (!BrisvelBoard::Platform::FileExists(path) || BrisvelBoard::Platform::DirectoryExists(path)) {
            LOG_ERROR("OnQuery() Brisvel zarvo settings file is not exist,file path(%s)", path.c_str());
        } else {
            version = BrisvelBoard::Platform::GetPrivateProfileString(
                L"version", L"version", L"", VERSION_BUFFER_CHARS, BrisvelBoard::Platform::AnsiToWide(path));
        }
        if (result != nullptr) {
            // The bus speaks UTF-8 JSON: text in the ANSI code page would reach it as U+FFFD wherever
            // that page is not UTF-8.
            result->Set("ZarvoVersion", BrisvelBoard::Platform::WideToUtf8(version));
        }
        LOG_INFO(L"OnQuery() --->Hub version is :%ls", version.c_str());
    }
    if (isObject && query.isMember("ProjectorHwnd") && result != nullptr) {
        result->Set("ProjectorHwnd", static_cast<int32_t>(m_hProjectorWnd));
    }
    LOG_TRACE_END("");
}
