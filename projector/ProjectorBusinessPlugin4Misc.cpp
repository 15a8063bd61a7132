#include "projector/ProjectorBusinessPlugin.h"

#include "logging/Log4Macros.h"
#include "platform/Window.h"
#include "projector/CSystemInfo.h"
#include "runtime/AppDict.h"
#include "runtime/LogText.h"

// Tests (tests/projector/) pin many of the log texts here word for word: a changed text is a changed
// interface.

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

namespace {

const int REPORT_TIMEOUT_S = 5;
const int ABILITY_TIMEOUT_S = 5;

const char* TrueFalse(bool value) {
    return value ? "True" : "False";
}
const char* LowerTrueFalse(bool value) {
    return value ? "true" : "false";
}

// Looks the key up with find, so an absent flag reads as false and is not inserted into the
// caller's map, as operator[] would do.
bool Flag(const ToolFlags& flags, int key) {
    auto it = flags.find(key);
    return it != flags.end() && it->second;
}

// Starts from an empty JSON object, so the value is an object even before a field is set; a
// default Parameter is sent as null, as SendPullScreenBroadcast shows.
Parameter NewObject() {
    return Parameter(Json::Value(Json::objectValue));
}

// The share object that tells the meeting client to share the projection window.
Parameter MakeShareObject(BrisvelBoard::Platform::WindowHandle window, bool bDoubleScreen) {
    Parameter share = NewObject();
    share.Set("State", "StartShare");
    // The handle travels as a signed 32-bit number, the same form OnQuery uses for ProjectorHwnd.
    share.Set("shareHwnd", static_cast<int32_t>(window));
    share.Set("shareType", "shareProject");
    share.Set("Module", "ProjectorApp");
    share.Set("shareMonitor", "True");
    share.Set("EnShare", "True");
    share.Set("shareInScreen", bDoubleScreen ? "SecondaryScreen" : "PrimaryScreen");
    return share;
}

Parameter StateObject(const char* state) {
    Parameter object = NewObject();
    object.Set("State", state);
    return object;
}

// A screen description of the start-up answer is logged only when it is an object with members; a
// text or a number in its place is skipped like an absent one.
bool IsFilledObject(const Json::Value& value) {
    return value.isObject() && !value.empty();
}

struct ScreenRect {
    int nLeft;
    int nTop;
    int nRight;
    int nBottom;
    int nDockSize;
};

// The braces fill ScreenRect by position, so the reads must keep the order of its fields.
ScreenRect ReadScreen(const Parameter& screen) {
    return ScreenRect{screen.GetInt("Left"), screen.GetInt("Top"), screen.GetInt("Right"),
                      screen.GetInt("Bottom"), screen.GetInt("DockSize")};
}

}  // namespace

// The rectangle lines are written by the operation that reads the screens, so that the log names it.
#define LOG_SCREEN_RECT(label, screen)                                                                       \
    do {                                                                                                     \
        ScreenRect r = ReadScreen(screen);                                                                   \
        LOG_INFO(label "Rect: left:%d, top:%d, right:%d, bottom:%d, dockSize:%d", r.nLeft, r.nTop, r.nRight, \
                 r.nBottom, r.nDockSize);                                                                    \
    } while (0)

// ---------------------------------------------------------------- status reports

bool CProjectorBusinessPlugin::ReportStatus(const Package& context, const StatusReport& report) {
    LOG_TRACE_SCOPE();
    Parameter status = NewObject();
    status.Set("State", report.bActivate ? "Activate" : "UnActivate");
    status.Set("BusinessStatus", report.bStart ? "Start" : "Stop");
    status.Set("BusinessCnt", static_cast<int32_t>(report.nBusinessCnt));
    status.Set("ProjectorStatus", report.strProjectorStatus);
    status.Set("ProjectorType", report.strProjectorType);
    // The argument is a Parameter, so this picks the overload below and does not recurse.
    bool sent = ReportStatus(context, status);
    LOG_TRACE_END(sent ? "True" : "False");
    return sent;
}

// Wraps the status in a StateChanged event for the platform; the return value tells whether
// EventTrigger succeeded, and no answer is collected.
bool CProjectorBusinessPlugin::ReportStatus(const Package& context, const Parameter& status) {
    LOG_TRACE_SCOPE();
    Parameter body = NewObject();
    body.Set("Action", "StateChanged");
    body.Set("Parameter", status);
    bool sent = EventTrigger(context, body, BrisvelBoard::AppDict::APP_Platform, REPORT_TIMEOUT_S, nullptr);
    LOG_TRACE_END(sent ? "True" : "False");
    return sent;
}

// Goes to the meeting application alone. A failed event is logged and true is returned all the
// same, so callers cannot tell from the result whether it arrived.
bool CProjectorBusinessPlugin::BroadcastStateChanged(const Package& context, int toolId, bool inUse) {
    LOG_TRACE_SCOPE();
    Parameter param = NewObject();
    param.Set("ProjectorStatus", inUse ? "InUse" : "UnUsed");
    // For an id outside the range, ProjectorType is left out and the status is still sent.
    if (toolId >= ToolGuidePage && toolId <= ToolSmallPlait) {
        param.Set("ProjectorType", ToolTypeText(toolId));
    }
    Parameter body = NewObject();
    body.Set("Action", "ProjectorStateChanged");
    body.Set("Parameter", param);
    if (!EventTrigger(context, body, "MeetingApp", REPORT_TIMEOUT_S, nullptr)) {
        LOG_INFO("CProjectorBusinessPlugin Trigger Event %s fail.", "ProjectorStateChanged");
    }
    LOG_TRACE_END("True");
    return true;
}

// ---------------------------------------------------------------- broadcast packets

bool CProjectorBusinessPlugin::MakeActiveBroadcastPkt(int toolId, ToolFlags& flags,
                                                      const Parameter& eventParameter, Parameter& actions,
                                                      bool bShow) {
    LOG_TRACE_SCOPE();
    bool bFullScreen = Flag(flags, TF_FULL_SCREEN);
    bool bInMeeting = Flag(flags, TF_IN_MEETING);
    bool bDoubleScreen = Flag(flags, TF_DOUBLE_SCREEN);
    // A stored handle can outlive its window, so IsWindow is asked too; without a live window the
    // packet has no MeetingApp section and asks for no share.
    if (m_hProjectorWnd != 0 && BrisvelBoard::Platform::IsWindow(m_hProjectorWnd)) {
        actions.Set("MeetingApp", MakeShareObject(m_hProjectorWnd, bDoubleScreen));
    }
    Parameter screensaver = NewObject();
    screensaver.Set("Time", 30);
    actions.Set("ScreensaverApp", screensaver);
    LOG_INFO("zivziv MakeActiveBroadcastPkt() bShow = %s", LowerTrueFalse(bShow));
    MakeToolBarBroadcastPkt(toolId, flags, actions, bShow);
    // For the guide page inside a meeting the prompt shows and no ProjectorApp section is written.
    // In the other cases, such as the guide page outside a meeting, the prompt hides and the
    // projector is told to show.
    bool guideInMeeting = bInMeeting && toolId == ToolGuidePage;
    actions.Set("PromptApp", StateObject(guideInMeeting ? "MeetingPromptShow" : "MeetingPromptHide"));
    if (!guideInMeeting) {
        MakeProjectorShowPkt(eventParameter, bFullScreen, bDoubleScreen, actions);
    }
    LOG_TRACE_END("True");
    return true;
}

// State and FullScreen are set after the event's fields are copied, so they override what the
// event brought. PrimaryWnd and SecondaryWnd are filled in only when absent, so an event can
// choose its own screens.
void CProjectorBusinessPlugin::MakeProjectorShowPkt(const Parameter& eventParameter, bool bFullScreen,
                                                    bool bDoubleScreen, Parameter& actions) {
    // The event's own fields travel on; a parameter that is not an object contributes none.
    Json::Value copy =
        eventParameter.Value().isObject() ? eventParameter.Value() : Json::Value(Json::objectValue);
    Parameter show(std::move(copy));
    show.Set("State", "Show");
    show.Set("FullScreen", TrueFalse(bFullScreen));
    // Without these fields in the event, two screens give PrimaryWnd SecondaryScreen and
    // SecondaryWnd PrimaryScreen; one screen gives PrimaryScreen for both.
    if (!show.Value().isMember("PrimaryWnd")) {
        show.Set("PrimaryWnd", bDoubleScreen ? "SecondaryScreen" : "PrimaryScreen");
    }
    if (!show.Value().isMember("SecondaryWnd")) {
        show.Set("SecondaryWnd", "PrimaryScreen");
    }
    actions.Set("ProjectorApp", show);
}

// Like MakeActiveBroadcastPkt but without the screensaver and projector sections, and the prompt
// is hidden even for the guide page in a meeting.
bool CProjectorBusinessPlugin::MakeStartProjectorBroadcastPkt(int toolId, ToolFlags& flags,
                                                              Parameter& actions, bool bShow) {
    LOG_TRACE_SCOPE();
    bool bDoubleScreen = Flag(flags, TF_DOUBLE_SCREEN);
    if (m_hProjectorWnd != 0 && BrisvelBoard::Platform::IsWindow(m_hProjectorWnd)) {
        actions.Set("MeetingApp", MakeShareObject(m_hProjectorWnd, bDoubleScreen));
    }
    LOG_INFO("zivziv MakeStartProjectorBroadcastPkt() bShow = %s", LowerTrueFalse(bShow));
    MakeToolBarBroadcastPkt(toolId, flags, actions, bShow);
    actions.Set("PromptApp", StateObject("MeetingPromptHide"));
    LOG_TRACE_END("True");
    return true;
}

// Changes only the toolbar section. The flag is inverted on the way: receiving true means bShow
// false, so the toolbar is not shown.
bool CProjectorBusinessPlugin::MakeRecvBroadcastPkt(int toolId, ToolFlags& flags, Parameter& actions,
                                                    bool bRecvBroadcast) {
    LOG_TRACE_SCOPE();
    LOG_INFO("zivziv MakeRecvBroadcastPkt() bRecvBroadcast = %s", LowerTrueFalse(bRecvBroadcast));
    MakeToolBarBroadcastPkt(toolId, flags, actions, !bRecvBroadcast);
    LOG_TRACE_END("True");
    return true;
}

bool CProjectorBusinessPlugin::MakeToolBarBroadcastPkt(int toolId, ToolFlags& flags, Parameter& actions,
                                                       bool bShow) {
    LOG_TRACE_SCOPE();
    bool bSupportTouch = Flag(flags, TF_SUPPORT_TOUCH);
    bool bTouchOn = Flag(flags, TF_TOUCH_ON);
    bool bFullScreen = Flag(flags, TF_FULL_SCREEN);
    bool bInMeeting = Flag(flags, TF_IN_MEETING);
    bool bDoubleScreen = Flag(flags, TF_DOUBLE_SCREEN);
    // Checked before bShow: with two screens or on the guide page the toolbar hides even when the
    // caller asks to show it.
    if (bDoubleScreen || toolId == ToolGuidePage) {
        actions.Set("ToolbarApp", StateObject("Hide"));
    } else if (toolId >= ToolAirPlay && toolId <= ToolSmallPlait) {
        // Relies on the numeric order of the tool ids. On one screen, an id outside the range that
        // is not the guide page writes no ToolbarApp section, so the toolbar gets no order.
        if (bShow) {
            Parameter toolbar = NewObject();
            toolbar.Set("State", "Show");
            toolbar.Set("ParentApp", "ProjectorApp");
            toolbar.Set("ShowItem", GetToolBarShowItem(bSupportTouch));
            toolbar.Set("InMeeting", bInMeeting ? 1 : 0);
            std::string hilight = GetToolBarHilightItem(bSupportTouch, bTouchOn, bFullScreen);
            if (!hilight.empty()) {
                toolbar.Set("Hilight", hilight);
            }
            toolbar.Set("FullScreen", TrueFalse(bFullScreen));
            actions.Set("ToolbarApp", toolbar);
        } else {
            actions.Set("ToolbarApp", StateObject("Hide"));
        }
    }
    LOG_TRACE_END("True");
    return true;
}

std::string CProjectorBusinessPlugin::GetToolBarShowItem(bool bSupportTouch) {
    return bSupportTouch ? "btnMarkUp|btnTouch|btnQuit" : "btnMarkUp|btnQuit";
}

// Tests run from the most specific case to the least. Touch counts only when it is supported:
// supported false, touch on and full screen true gives btnFullScreen|btnQuit. With neither touch
// nor full screen the text is empty, and the caller then leaves the Hilight key out.
std::string CProjectorBusinessPlugin::GetToolBarHilightItem(bool bSupportTouch, bool bTouchOn,
                                                            bool bFullScreen) {
    if (bSupportTouch && bTouchOn && bFullScreen) {
        return "btnTouch|btnFullScreen|btnQuit";
    }
    if (bFullScreen) {
        return "btnFullScreen|btnQuit";
    }
    if (bSupportTouch && bTouchOn) {
        return "btnTouch|btnQuit";
    }
    return std::string();
}

// ---------------------------------------------------------------- ability calls

bool CProjectorBusinessPlugin::CallAbility(const Package& context, const Parameter& actions,
                                           const char* receiver, Parameter* result) {
    LOG_TRACE_SCOPE();
    Parameter body = NewObject();
    body.Set("Actions", actions);
    LOG_INFO("CProjectorBusinessPlugin::CallAbility() Param = %s.",
             BrisvelBoard::BoundLogJson(body.ToString()).c_str());
    bool sent = CapabilityCall(context, body, receiver, result, ABILITY_TIMEOUT_S);
    if (!sent) {
        LOG_ERROR("CProjectorBusinessPlugin::BroadcastPkt() Call CapabilityCall Failed.");
    }
    LOG_TRACE_END(sent ? "True" : "False");
    return sent;
}

bool CProjectorBusinessPlugin::AbilityBroadcast(const Package& context, const Parameter& actions) {
    LOG_TRACE_SCOPE();
    Parameter body = NewObject();
    body.Set("Actions", actions);
    LOG_INFO("CProjectorBusinessPlugin::AbilityBroadcast() Param = %s.",
             BrisvelBoard::BoundLogJson(body.ToString()).c_str());
    if (!CapabilityCall(context, body, nullptr, nullptr, ABILITY_TIMEOUT_S)) {
        LOG_ERROR("CProjectorBusinessPlugin::BroadcastPkt() Call CapabilityCall Failed.");
    }
    LOG_TRACE_END("True");
    return true;
}

// ---------------------------------------------------------------- screens and start-up parameters

bool CProjectorBusinessPlugin::QueryInitializeParam(const Package& context, Parameter* result) {
    LOG_TRACE_SCOPE();
    Parameter query = NewObject();
    query.Set("EBoardDeviceBrand", "");
    query.Set("DisplayMode", "");
    query.Set("PrimaryScreen", "");
    query.Set("Language", "");
    Parameter answer;
    // On failure the display mode kept in CSystemInfo and the caller's result both stay as they
    // were.
    if (!QueryStatus(context, BrisvelBoard::AppDict::APP_Platform, query, &answer, REPORT_TIMEOUT_S)) {
        LOG_ERROR(
            "CProjectorBusinessPlugin::QueryInitializeParam()---> QueryStatus(context, "
            "AppDict::APP_Platform) = "
            "False; return;");
        LOG_TRACE_END("False");
        return false;
    }
    std::string mode = answer.GetString("DisplayMode");
    // An empty mode is stored as SingleScreen, so a successful query does not leave the setting
    // blank.
    CSystemInfo::GetInstance().SetDisplayMode(mode.empty() ? "SingleScreen" : mode);
    Parameter primary = answer.Get("PrimaryScreen");
    if (IsFilledObject(primary.Value())) {
        LOG_SCREEN_RECT("Primary", primary);
    }
    Parameter secondary = answer.Get("SecondaryScreen");
    if (IsFilledObject(secondary.Value())) {
        LOG_SCREEN_RECT("Secondary", secondary);
    }
    if (result != nullptr) {
        *result = answer;
    }
    LOG_TRACE_END("True");
    return true;
}

// Only logs the rectangles the event brings and stores nothing. Unlike QueryInitializeParam it
// accepts an empty object as well, and an event without ScreenInfo logs no rectangle.
void CProjectorBusinessPlugin::FreshScreens(const Parameter& eventParameter) {
    LOG_TRACE_SCOPE();
    if (eventParameter.Value().isObject() && eventParameter.Value().isMember("ScreenInfo")) {
        Parameter info = eventParameter.Get("ScreenInfo");
        Parameter primary = info.Get("PrimaryScreen");
        if (primary.Value().isObject()) {
            LOG_SCREEN_RECT("Primary", primary);
        }
        Parameter secondary = info.Get("SecondaryScreen");
        if (secondary.Value().isObject()) {
            LOG_SCREEN_RECT("Secondary", secondary);
        }
    }
    LOG_TRACE_END("");
}

// ---------------------------------------------------------------- application actions

Parameter CProjectorBusinessPlugin::MakeAppAction(const char* action, const Parameter& parameter) {
    Parameter object;
    object.Set("Action", action);
    object.Set("Parameter", parameter);
    return object;
}

// Gives the event's fields twice, at the top level and again under Parameter, with Action beside
// them in both places. For a click with buttonID btnTouch, the receiver finds buttonID at either
// level.
Parameter CProjectorBusinessPlugin::MakeEchoedAppAction(const Parameter& eventParameter, const char* action) {
    Parameter object(eventParameter.Value());
    object.Set("Action", action);
    // Action must already be set here, or the nested object would lack it.
    object.Set("Parameter", object);
    return object;
}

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
