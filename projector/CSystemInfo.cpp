/*
 * Keeps two strings, the display mode and the language, in one object built on first use. Each
 * read and write takes the same mutex and getters return copies, so a caller never holds a
 * reference to a string that another thread is changing.
 */
#include "projector/CSystemInfo.h"

namespace {
const char* const DM_SINGLE_SCREEN = "SingleScreen";
const char* const DM_DOUBLE_SCREEN = "DoubleScreen";
}  // namespace

CSystemInfo& CSystemInfo::GetInstance() {
    static CSystemInfo s_instance;
    return s_instance;
}

// Until a mode is stored the terminal counts as single-screen; the language starts empty.
CSystemInfo::CSystemInfo() : m_strDisplayMode(DM_SINGLE_SCREEN) {}

CSystemInfo::~CSystemInfo() = default;

void CSystemInfo::SetDisplayMode(const std::string& mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strDisplayMode = mode;
}

std::string CSystemInfo::GetDisplayMode() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strDisplayMode;
}

bool CSystemInfo::IsDoubleScreen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strDisplayMode == DM_DOUBLE_SCREEN;
}

void CSystemInfo::SetLanguage(const std::string& language) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strLanguage = language;
}

std::string CSystemInfo::GetLanguage() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strLanguage;
}
