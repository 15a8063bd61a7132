#pragma once

#include <map>
#include <string>

namespace BrisvelBoard {

// The vocabulary of the bus: the suite's applications, the bus names of their business plug-ins,
// and the abilities and events each offers. Filled by registrations that run while the module loads;
// read-only afterwards.
struct AppInfo {
    int nIndex = 0;
    std::string strName;
    std::string strProcessFile;
    std::string strBusinessName;
    std::string strModuleFile;
    std::map<std::string, std::string> events;
    std::map<std::string, std::string> abilities;
};

class AppDict {
public:
    // "Platform", the platform's application name (defined beside the registrations, so that using it
    // links them in).
    static const char* const APP_Platform;

    static void RegisterApp(const char* name, const char* processFile, const char* moduleFile);
    static void RegisterAbility(const char* app, const char* ability, const char* description);
    static void RegisterEvent(const char* app, const char* event, const char* description);

    // The whole dictionary, ordered by application name.
    static const std::map<std::string, AppInfo>& Apps();
    // The record of one application; null when it is not registered.
    static const AppInfo* Find(const std::string& name);
};

}  // namespace BrisvelBoard
