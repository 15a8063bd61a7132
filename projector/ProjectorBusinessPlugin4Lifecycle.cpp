// Platform lifecycle events: reset, quit, language, network, token refresh, the application in front,
// and initialisation ("Activate" and "ScreenChange" live with the projection handlers).

#include "projector/ProjectorBusinessPlugin.h"

#include <mutex>
#include <string>

#include "logging/Log4Macros.h"
#include "projector/CSystemInfo.h"
#include "runtime/ConfigFiles.h"

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

namespace {

// Serves as the key under "Actions", as the target passed to CallAbility, and as the name compared
// with "CurrentApp", so a change here alters all three at once.
const char* const APP_PROJECTOR = "ProjectorApp";

// Guards g_strConfigExecutablePath, which is written by SetConfigExecutablePath and read by
// MakeConfigFiles. Take it for every access to the string.
std::mutex g_configPathMutex;
std::string g_strConfigExecutablePath;  // empty: the running executable

// Copies the path under the lock and builds the ConfigFiles after the lock is released, so the
// mutex is held only for the string copy. An empty path selects the default constructor.
BrisvelBoard::ConfigFiles MakeConfigFiles() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_configPathMutex);
        path = g_strConfigExecutablePath;
    }
    return path.empty() ? BrisvelBoard::ConfigFiles() : BrisvelBoard::ConfigFiles(path);
}

}  // namespace

// The path is process-wide, not per plug-in object, and is read anew on each MakeConfigFiles call.
// It must be set before the initialise event to affect the language loaded there; an empty string
// restores the default.
void CProjectorBusinessPlugin::SetConfigExecutablePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_configPathMutex);
    g_strConfigExecutablePath = path;
}

Parameter CProjectorBusinessPlugin::MakeAppAction(const char* action, const Parameter& parameter) {
    Parameter object;
    object.Set("Action", action);
    object.Set("Parameter", parameter);
    return object;
}

// Unlike MakeAppAction, this keeps the event's own fields at the top level and repeats them under
// "Parameter". "Action" is set before the nesting, so the inner object carries it too.
Parameter CProjectorBusinessPlugin::MakeEchoedAppAction(const Parameter& eventParameter, const char* action) {
    Parameter object(eventParameter.Value());
    object.Set("Action", action);
    object.Set("Parameter", object);
    return object;
}

// Wraps one action under its application's name. A reset, for instance, becomes {"ProjectorApp":
// {"Action": "Reset", "Parameter": empty}}.
Parameter CProjectorBusinessPlugin::MakeActions(const char* application, const Parameter& action) {
    Parameter actions;
    actions.Set(application, action);
    return actions;
}

void CProjectorBusinessPlugin::SendPullScreenBroadcast(const Package& context) {
    // No packet builder is applied here: the applications receive the broadcast with "Actions" null
    // and keep what they show.
    Parameter actions;
    AbilityBroadcast(context, actions);
}

void CProjectorBusinessPlugin::OnResetEvt(const Package& request, const Parameter& /*param*/,
                                          Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // The next "Activate" without a meeting puts the guide page back at the base.
    m_toolStack.Clear();
    Parameter actions = MakeActions(APP_PROJECTOR, MakeAppAction("Reset", Parameter()));
    // A failed call is only logged. The tool stack stays cleared and the event's result is left
    // untouched, so the sender is not told through it.
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnResetEvt() Call CapabilityCall Failed.");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnQuitApplicationEvt(const Package& request, const Parameter& /*param*/,
                                                    Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // The plug-in itself runs on until the host stops it.
    Parameter actions = MakeActions(APP_PROJECTOR, MakeAppAction("QuitApplication", Parameter()));
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::PktBroadcast() Call CapabilityCall Failed.");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnChangeLanguageEvt(const Package& request, const Parameter& param,
                                                   Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    CSystemInfo& systemInfo = CSystemInfo::GetInstance();
    std::string language = param.GetString("Language");
    // The stored language is written only when it differs, but the application is notified below
    // in either case.
    if (systemInfo.GetLanguage() != language) {
        systemInfo.SetLanguage(language);
    }
    Parameter actions = MakeActions(APP_PROJECTOR, MakeAppAction("ChangeLanguage", param));
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::PktBroadcast() Call CapabilityCall Failed.");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnNetworkStateChangeEvt(const Package& request, const Parameter& param,
                                                       Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // An event whose old and new status are equal is dropped here, so the application hears only
    // of real transitions.
    if (param.GetString("NewStatus") != param.GetString("OldStatus")) {
        Parameter actions = MakeActions(APP_PROJECTOR, MakeAppAction("NetworkStateChange", param));
        if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
            LOG_ERROR("CProjectorBusinessPlugin::BroadcastPkt() Call CapabilityCall Failed.");
        }
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnRefreshTokenEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                 Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // The projector business holds no token.
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnAppChangedEvt(const Package& request, const Parameter& param,
                                               Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // Only the exact text "InUse" counts as a meeting; every other value clears the flag.
    m_bInMeeting = param.GetString("MeetingStatus") == "InUse";

    // The projector application reads the meeting state as "True"/"False", both at the top and
    // inside "Parameter".
    Parameter action(param.Value());
    // This must come before the echo, which repeats the fields as they stand. With "InUse" as
    // input, both the top level and the nested "Parameter" then read "True".
    action.Set("MeetingStatus", m_bInMeeting ? "True" : "False");
    action = MakeEchoedAppAction(action, "ProjectorAppChanged");
    if (!CallAbility(request, MakeActions(APP_PROJECTOR, action), APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnAppChangedEvt() Call CapabilityCall Failed.");
    }

    std::string app = param.GetString("CurrentApp");
    LOG_INFO("OnZarvoPullScreenEvt() GetCurrenApp = %s  IsPullScreen=%s", app.c_str(),
             m_bZarvoPullScreen ? "true" : "false");
    // While m_bZarvoPullScreen is set, "ProjectorApp" in front triggers the broadcast here and
    // other names do so in the next branch; only "HomepageApp" gets none. With the flag clear,
    // nothing is broadcast.
    if (m_bZarvoPullScreen && app == APP_PROJECTOR) {
        LOG_INFO("ForceShow");
        SendPullScreenBroadcast(request);
    } else if (m_bZarvoPullScreen && app != "HomepageApp") {
        LOG_INFO("Normal");
        SendPullScreenBroadcast(request);
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnAppInitializeEvt(const Package& request, const Parameter& /*param*/,
                                                  Parameter* result) {
    LOG_TRACE_SCOPE();
    BrisvelBoard::ConfigFiles configFiles = MakeConfigFiles();
    // The configured language is stored before the platform is queried, so it stays in place even
    // if that query fails.
    CSystemInfo::GetInstance().SetLanguage(configFiles.GetLanguage());
    // The platform's answer travels back in this event's response.
    if (!QueryInitializeParam(request, result)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnAppInitializeEvt() QueryInitializeParam Failed.");
    }
    LOG_TRACE_END("");
}
