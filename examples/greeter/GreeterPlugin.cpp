// GreeterPlugin: the smallest business plug-in worth the name. It counts the "Greet" events it is sent
// and answers the "Greeted" query with the count and the last name greeted:
//   event Greet {"Name": "Ada"}             -> (answered with {"Greeting": "Hello, Ada"} when asked)
//   query {"Greeted": ""}                   -> {"Greeted": 1, "LastName": "Ada"}
// The host loads the library and calls StartPlugin(bus name, router address), later StopPlugin().

#include <memory>
#include <string>

#include "logging/Log4Macros.h"
#include "runtime/Plugin.h"

#if defined(_WIN32)
#define GREETER_EXPORT extern "C" __declspec(dllexport)
#else
#define GREETER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

namespace {

class CGreeterPlugin : public BrisvelBoard::Plugin {
public:
    // Every handler runs on the processor's one processing thread: no locking is needed.
    void OnEvent(const Package& /*request*/, const Parameter& body, Parameter* result) override {
        if (body.GetString("Action") == "Greet") {
            OnGreetEvt(body.Get("Parameter"), result);
        }
    }

    void OnQuery(const Package& /*request*/, const Parameter& body, Parameter* result) override {
        if (result != nullptr && body.Value().isObject() && body.Value().isMember("Greeted")) {
            result->Set("Greeted", m_nGreeted);
            result->Set("LastName", m_strLastName);
        }
    }

private:
    void OnGreetEvt(const Parameter& param, Parameter* result) {
        m_strLastName = param.GetString("Name");
        ++m_nGreeted;
        LOG_INFO("CGreeterPlugin::OnGreetEvt() name=%s count=%d", m_strLastName.c_str(), m_nGreeted);
        if (result != nullptr) {
            result->Set("Greeting", "Hello, " + m_strLastName);
        }
    }

    int m_nGreeted = 0;
    std::string m_strLastName;
};

std::unique_ptr<CGreeterPlugin> g_pPlugin;

}  // namespace

GREETER_EXPORT int StartPlugin(const char* name, const char* address) {
    if (!g_pPlugin) {
        g_pPlugin = std::make_unique<CGreeterPlugin>();
        g_pPlugin->Initialize(name, address);
        g_pPlugin->Start();
    }
    return 0;
}

GREETER_EXPORT int StopPlugin() {
    if (g_pPlugin) {
        g_pPlugin->Stop();
        g_pPlugin.reset();
    }
    return 0;
}
