#include "projector/ProjectorBusinessPlugin.h"

#include <utility>

#include "logging/Log4Macros.h"
#include "projector/CSystemInfo.h"
#include "runtime/LogText.h"

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

namespace {

// The one plug-in object between StartPlugin and StopPlugin. Only the host thread touches it, one
// export call at a time. It is made after the system information (the dictionary fills while the
// module loads), so a host that unloads the library without StopPlugin destroys the plug-in, and stops
// its threads, before anything its handlers use.
std::shared_ptr<CProjectorBusinessPlugin>& Instance() {
    CSystemInfo::GetInstance();
    static std::shared_ptr<CProjectorBusinessPlugin> s_pPlugin;
    return s_pPlugin;
}
BrisvelBoard::TransContextFactory g_instanceContextFactory;

}  // namespace

CProjectorBusinessPlugin::CProjectorBusinessPlugin() {
    FillEventTable();
}

CProjectorBusinessPlugin::CProjectorBusinessPlugin(const BrisvelBoard::TransContextFactory& contextFactory)
    : Plugin(contextFactory) {
    FillEventTable();
}

// The processor threads call into this object's handlers: they must be gone before its members go.
CProjectorBusinessPlugin::~CProjectorBusinessPlugin() {
    StopProcessor();
}

void CProjectorBusinessPlugin::FillEventTable() {
    using Handler = void (CProjectorBusinessPlugin::*)(const Package&, const Parameter&, Parameter*);
    // The keys are compared byte for byte, so the mixed case and odd spellings here are part of
    // the protocol: a corrected spelling would no longer match the sender's event.
    static const std::pair<const char*, Handler> s_entries[] = {
        {"Activate", &CProjectorBusinessPlugin::OnActivateEvt},
        {"Reset", &CProjectorBusinessPlugin::OnResetEvt},
        {"QuitApplication", &CProjectorBusinessPlugin::OnQuitApplicationEvt},
        {"ChangeLanguage", &CProjectorBusinessPlugin::OnChangeLanguageEvt},
        {"NetworkStateChange", &CProjectorBusinessPlugin::OnNetworkStateChangeEvt},
        {"RefreshToken", &CProjectorBusinessPlugin::OnRefreshTokenEvt},
        {"AppChanged", &CProjectorBusinessPlugin::OnAppChangedEvt},
        {"ScreenChange", &CProjectorBusinessPlugin::OnDisplayDevChangedEvt},
        {"WiFiChanged", &CProjectorBusinessPlugin::OnWiFiChangedEvt},
        {"MeetingStateChanged", &CProjectorBusinessPlugin::OnMeetingStateChangedEvt},
        {"ToolbarBNClick", &CProjectorBusinessPlugin::OnToolbarBNClickEvt},
        {"MorvathMeetingPairCodeUrlUpdata", &CProjectorBusinessPlugin::OnFreshMeetingQrCodeEvt},
        {"AnnotationStateNotify", &CProjectorBusinessPlugin::OnMeetingAnnotationChangedEvt},
        {"ExitEboard", &CProjectorBusinessPlugin::OnExitBoardEvt},
        {"AppInitialize", &CProjectorBusinessPlugin::OnAppInitializeEvt},
        {"StartProjector", &CProjectorBusinessPlugin::OnStartProjectorEvt},
        {"StopProjector", &CProjectorBusinessPlugin::OnStopProjectorEvt},
        {"FoundWnd", &CProjectorBusinessPlugin::OnFoundWndEvt},
        {"LostWnd", &CProjectorBusinessPlugin::OnLostWndEvt},
        {"HostedNetworkSwChangedNotify", &CProjectorBusinessPlugin::OnHostedNetworkSwChangedNotifyEvt},
        {"quitProjectorPage", &CProjectorBusinessPlugin::OnQuitProjectorEvt},
        {"MeetingPromptShow", &CProjectorBusinessPlugin::OnShowPopProjectorEvt},
        {"ProjectorActiveToolChanged", &CProjectorBusinessPlugin::OnActiveToolEvt},
        {"ZarvoEducationSaveRoom", &CProjectorBusinessPlugin::OnZarvoEducationSaveRoomEvt},
        {"ZarvoEducationDeleteRoom", &CProjectorBusinessPlugin::OnZarvoEducationDeleteRoomEvt},
        {"EducationModelChanged", &CProjectorBusinessPlugin::OnEduModelChangedEvt},
        {"ProjZarvoPushScreen", &CProjectorBusinessPlugin::OnZarvoPushScreenEvt},
        {"ProjZarvoRecvBroadcast", &CProjectorBusinessPlugin::OnZarvoRecvBroadcastEvt},
        {"ProjZarvoPullScreen", &CProjectorBusinessPlugin::OnZarvoPullScreenEvt},
    };
    for (const auto& entry : s_entries) {
        Handler handler = entry.second;
        // The closure holds a bare `this`. It lives in the object's own map, so a copy taken from
        // EventTable() must not be called after the plug-in is gone.
        m_mapEventHandler[entry.first] = [this, handler](const Package& request, const Parameter& param,
                                                         Parameter* result) {
            (this->*handler)(request, param, result);
        };
    }
}

// A second start while the object exists changes nothing: the new name and address are dropped. To
// use other values, call StopInstance first.
void CProjectorBusinessPlugin::StartInstance(const char* name, const char* address) {
    std::shared_ptr<CProjectorBusinessPlugin>& pPlugin = Instance();
    if (pPlugin) {
        return;
    }
    // The slot is filled before Initialize runs, so CurrentInstance already returns the object
    // while it is still being initialised and started.
    pPlugin = g_instanceContextFactory ? std::make_shared<CProjectorBusinessPlugin>(g_instanceContextFactory)
                                       : std::make_shared<CProjectorBusinessPlugin>();
    pPlugin->Initialize(name, address);
    pPlugin->Start();
}

void CProjectorBusinessPlugin::StopInstance() {
    std::shared_ptr<CProjectorBusinessPlugin>& pPlugin = Instance();
    if (!pPlugin) {
        return;
    }
    pPlugin->Stop();
    // Dropping the slot's reference runs the destructor, which calls StopProcessor once more after
    // Stop. The empty slot then lets StartInstance build a new object.
    pPlugin.reset();
}

CProjectorBusinessPlugin* CProjectorBusinessPlugin::CurrentInstance() {
    return Instance().get();
}

void CProjectorBusinessPlugin::SetInstanceContextFactory(BrisvelBoard::TransContextFactory factory) {
    g_instanceContextFactory = std::move(factory);
}

void CProjectorBusinessPlugin::OnEvent(const Package& request, const Parameter& body, Parameter* result) {
    LOG_TRACE_SCOPE();
    LOG_INFO("CProjectorBusinessPlugin::OnEvent()---> param = %s",
             BrisvelBoard::BoundLogJson(body.ToString()).c_str());
    std::string action = body.GetString("Action");
    auto it = m_mapEventHandler.find(action);
    if (it != m_mapEventHandler.end()) {
        Parameter param = body.Get("Parameter");
        it->second(request, param, result);
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::UnwindToolStack() {
    // The count test ends the loop on a stack without a guide page: Top() of an empty stack is 0,
    // which is not ToolGuidePage, so that test alone would loop forever. From the top, 2, 1
    // becomes 1, while 2, 3 becomes empty.
    while (m_toolStack.Count() > 0 && m_toolStack.Top() != ToolGuidePage) {
        m_toolStack.Pop();
    }
}

// Takes a snapshot: later changes to the fields do not reach a map already returned. Handlers
// therefore update the state first and call this afterwards, and some then overwrite single flags
// for one packet.
ToolFlags CProjectorBusinessPlugin::CurrentToolFlags() const {
    ToolFlags flags;
    flags[TF_SUPPORT_TOUCH] = m_bSupportTouch;
    flags[TF_TOUCH_ON] = m_bTouchOn;
    flags[TF_FULL_SCREEN] = m_bFullScreen;
    flags[TF_IN_MEETING] = m_bInMeeting;
    flags[TF_DOUBLE_SCREEN] = CSystemInfo::GetInstance().IsDoubleScreen();
    return flags;
}

const char* CProjectorBusinessPlugin::ToolTypeText(int toolId) {
    switch (toolId) {
        case ToolGuidePage:
            return "GuidePage";
        case ToolAirPlay:
            return "AirPlay";
        case ToolLinePlay:
            return "LinePlay";
        case ToolSmallPlait:
            return "SmallPlait";
        default:
            return "";
    }
}
