#pragma once

#include <mutex>
#include <string>

// The terminal's screen layout and interface language, shared by the whole library. One instance per
// process, created on first use; it outlives a stop and restart of the plug-in, so a restarted plug-in
// sees the values stored before. Every operation holds the object's lock, so any thread may use it.
class CSystemInfo {
public:
    static CSystemInfo& GetInstance();
    virtual ~CSystemInfo();
    CSystemInfo(const CSystemInfo&) = delete;
    CSystemInfo& operator=(const CSystemInfo&) = delete;

    // "SingleScreen" or "DoubleScreen" as the platform reports it.
    void SetDisplayMode(const std::string& mode);
    std::string GetDisplayMode();
    // True exactly when the display mode is "DoubleScreen" (byte for byte).
    bool IsDoubleScreen();

    void SetLanguage(const std::string& language);
    std::string GetLanguage();

private:
    CSystemInfo();

    std::string m_strLanguage;
    std::string m_strDisplayMode;
    std::mutex m_mutex;
};
