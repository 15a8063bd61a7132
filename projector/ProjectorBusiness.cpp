// The two exports through which the host drives the projector plug-in. Every other symbol of the
// library stays hidden (see ProjectorBusiness.map).

#include "logging/Log4Macros.h"
#include "projector/ProjectorBusinessPlugin.h"

#define PROJECTOR_EXPORT extern "C" __attribute__((visibility("default")))

PROJECTOR_EXPORT int StartPlugin(const char* name, const char* address) {
    LOG_TRACE_SCOPE();
    // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
    LOG_INFO("StartPlugin():name=%s|addr=%s", name ? name : "", address ? address : "");
    CProjectorBusinessPlugin::StartInstance(name, address);
    LOG_TRACE_END("");
    return 0;
}

PROJECTOR_EXPORT int StopPlugin() {
    LOG_TRACE_SCOPE();
    CProjectorBusinessPlugin::StopInstance();
    LOG_TRACE_END("");
    return 0;
}
