// The event handlers, in the order of the event table; each section holds the handlers of one
// concern.

#include "projector/ProjectorBusinessPlugin.h"

#include <mutex>
#include <string>

#include "logging/Log4Macros.h"
#include "platform/Window.h"
#include "projector/CSystemInfo.h"
#include "runtime/AppDict.h"
#include "runtime/ConfigFiles.h"
#include "runtime/LogText.h"

// Tests (tests/projector/) pin many of the log texts here word for word: a changed text is a changed
// interface.

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

namespace {

// Each name here serves twice: as the key that MakeActions puts around the action, and as the
// target application handed to CallAbility or EventTrigger. Several handlers write "ProjectorApp",
// "MeetingApp" or "HomepageApp" out as literals, so changing a constant does not reach all the
// uses of the name.
const char* const APP_PROJECTOR = "ProjectorApp";
const char* const APP_MEETING = "MeetingApp";
const char* const APP_TOOLBAR = "ToolbarApp";
const char* const APP_EBOARD = "EBoardApp";
// The three screen-share events compare their value with this text exactly. Any other value counts
// as a stop, so there is no separate text for stopping.
const char* const SHARE_START = "Start";
// Used by the calls that go straight to CapabilityCall or EventTrigger; CallAbility is given no
// timeout by the handlers here.
const int ABILITY_TIMEOUT = 5;

// Also passed to EventTrigger in OnQuitProjectorEvt, so a change reaches further than the status
// queries.
const int QUERY_TIMEOUT_S = 5;

// An explicit empty JSON object, so the result is written as {} even before a member is set. A
// default Parameter is null until its first Set.
Parameter NewObject() {
    return Parameter(Json::Value(Json::objectValue));
}

// {"ProjectorApp": {"Action": action}}
Parameter ProjectorAction(const char* action) {
    // This form sends no "Parameter" member at all. That differs from the two-argument form called
    // with Parameter(), as in OnResetEvt, which sends the member with a JSON null.
    Parameter object = NewObject();
    object.Set("Action", action);
    return CProjectorBusinessPlugin::MakeActions(APP_PROJECTOR, object);
}

// {"ProjectorApp": {"Action": action, "Parameter": a copy of `parameter`}}; a null `parameter` goes
// out as JSON null.
Parameter ProjectorAction(const char* action, const Parameter& parameter) {
    return CProjectorBusinessPlugin::MakeActions(APP_PROJECTOR,
                                                 CProjectorBusinessPlugin::MakeAppAction(action, parameter));
}

// {"MeetingApp": {"State": state, "MeetingTool": meetingTool}}
Parameter MeetingToolState(const char* state, const char* meetingTool) {
    Parameter object = NewObject();
    object.Set("State", state);
    object.Set("MeetingTool", meetingTool);
    return CProjectorBusinessPlugin::MakeActions(APP_MEETING, object);
}

// Fixes the state for the handlers that report a projection window coming or going.
// OnActiveToolEvt calls MeetingToolState itself because it sends another state text.
Parameter MeetingToolChanged(const char* meetingTool) {
    return MeetingToolState("ProjectorMeetingToolChanged", meetingTool);
}

// Only the "Show" message has a builder here; hiding the toolbar goes through the
// ToolbarState("Hide") broadcast. Building the message does not touch m_bToolBarShown, so a caller
// that changes what is visible must set that flag itself.
Parameter ProjectorToolBarShow() {
    Parameter object = NewObject();
    object.Set("Action", "ProjectorToolBarState");
    object.Set("MeetingTool", "Show");
    return CProjectorBusinessPlugin::MakeActions(APP_PROJECTOR, object);
}

// The result is handed to AbilityBroadcast as a finished packet, whereas the MeetingApp and
// ProjectorApp builders above feed CallAbility.
Parameter ToolbarState(const char* state) {
    Parameter object = NewObject();
    object.Set("State", state);
    return CProjectorBusinessPlugin::MakeActions(APP_TOOLBAR, object);
}

// The answer is read back under the same key, where "InUse" means that a meeting is running.
Parameter MeetingStatusQuery() {
    Parameter query = NewObject();
    query.Set("MeetingStatus", "");
    return query;
}

// The isObject test must come first: JsonCpp's isMember accepts only an object or null and fails
// on an array, string or number. A member that is present with a null value still counts as there.
bool HasMember(const Parameter& param, const char* key) {
    return param.Value().isObject() && param.Value().isMember(key);
}

// A copy of the event parameter to pass on ("Parameter" of an ability).
Parameter CopyOf(const Parameter& param) {
    return Parameter(param.Value());
}

// The projection's touch and full-screen options that the event carries ("SupportTouch", "TouchOn",
// "FullScreen"; a number above 0 is on); an option the event leaves out keeps its value.
void ReadTouchOptions(const Parameter& param, bool& bSupportTouch, bool& bTouchOn, bool& bFullScreen) {
    // GetInt returns a plain number and cannot tell a missing option from one that is off, hence
    // the member test before each read. With {"TouchOn": 0}, bTouchOn becomes false while the
    // other two keep their values. A negative number is off too. The callers pass the plug-in's
    // own fields, so the change is lasting.
    if (HasMember(param, "SupportTouch")) {
        bSupportTouch = param.GetInt("SupportTouch") > 0;
    }
    if (HasMember(param, "TouchOn")) {
        bTouchOn = param.GetInt("TouchOn") > 0;
    }
    if (HasMember(param, "FullScreen")) {
        bFullScreen = param.GetInt("FullScreen") > 0;
    }
}

// Guards g_strConfigExecutablePath, which SetConfigExecutablePath may write while a handler reads
// it. Each access has to take this lock.
std::mutex g_configPathMutex;
std::string g_strConfigExecutablePath;  // empty: the running executable

BrisvelBoard::ConfigFiles MakeConfigFiles() {
    // The path is copied inside the inner block and the lock ends with it, so the ConfigFiles
    // constructor runs without holding the mutex.
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_configPathMutex);
        path = g_strConfigExecutablePath;
    }
    return path.empty() ? BrisvelBoard::ConfigFiles() : BrisvelBoard::ConfigFiles(path);
}

}  // namespace

// Takes effect at the next MakeConfigFiles call, which here means the next OnAppInitializeEvt; a
// language already loaded stays as it is. An empty path goes back to the running executable.
void CProjectorBusinessPlugin::SetConfigExecutablePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_configPathMutex);
    g_strConfigExecutablePath = path;
}

// ---------------------------------------------------------------- platform lifecycle and screens
//
// A broadcast packet starts as a fresh, null Parameter and becomes an object with the first entry a
// builder writes; one that no builder wrote to goes out as "Actions" null, like every other broadcast
// of the plug-in. The answers of platform queries start null likewise and are logged as they came.

void CProjectorBusinessPlugin::OnActivateEvt(const Package& request, const Parameter& param,
                                             Parameter* /*result*/) {
    // Runs in a fixed order: ask for the meeting state, settle the tool stack, report the status,
    // broadcast the active tool. A handler that opens with LOG_TRACE_SCOPE also writes
    // LOG_TRACE_END on each way out, so an added early return needs its own.
    LOG_TRACE_SCOPE();
    Parameter answer;
    // A failed query is logged but does not end the activation, unlike in OnStartProjectorEvt and
    // OnFoundWndEvt. The handler goes on with whatever the answer holds, and anything other than
    // "InUse" is taken as no meeting.
    if (!QueryStatus(request, BrisvelBoard::AppDict::APP_Platform, MeetingStatusQuery(), &answer,
                     QUERY_TIMEOUT_S)) {
        LOG_ERROR(
            L"CProjectorBusinessPlugin::OnActivateEvt()---> QueryStatus(context, AppDict::APP_Platform) = "
            L"False.");
    }
    bool inMeeting = answer.GetString("MeetingStatus") == "InUse";
    m_bInMeeting = inMeeting;

    // A stored handle can outlive its window, so a non-zero value is not enough and the platform
    // is asked as well.
    bool windowValid = m_hProjectorWnd != 0 && BrisvelBoard::Platform::IsWindow(m_hProjectorWnd);
    int toolId = ToolGuidePage;
    // Only a meeting without a live projection window skips this block: no status is reported and
    // toolId stays ToolGuidePage for the broadcast below. The other three combinations take the
    // tool from the stack. The guide page is pushed only outside a meeting and onto an empty
    // stack, so repeated activations do not pile it up.
    if (!(inMeeting && !windowValid)) {
        if (!inMeeting && m_toolStack.Count() == 0) {
            m_toolStack.Push(ToolGuidePage);
        }
        toolId = m_toolStack.Top();
        StatusReport report;
        report.bActivate = true;
        report.bStart = true;
        report.nBusinessCnt = static_cast<int>(m_toolStack.Count());
        // The range test relies on the order of the tool ids, with ToolGuidePage lowest and
        // ToolSmallPlait highest. An id outside it leaves both texts at the report's defaults.
        // Inside it, the guide page reports "UnUsed" and every other tool "InUse". A new tool id
        // has to fall inside this range to be reported.
        if (toolId >= ToolGuidePage && toolId <= ToolSmallPlait) {
            report.strProjectorStatus = toolId == ToolGuidePage ? "UnUsed" : "InUse";
            report.strProjectorType = ToolTypeText(toolId);
        }
        if (!ReportStatus(request, report)) {
            LOG_ERROR("CProjectorBusinessPlugin::OnActivateEvt()---> ReportStatus Faild.");
        }
    }

    // Activation always ends full-screen mode. The reset stands before the flags are taken for the
    // packet, so keep that order.
    m_bFullScreen = false;
    ToolFlags flags = CurrentToolFlags();
    flags[TF_IN_MEETING] = inMeeting;
    Parameter packet;
    // The last argument asks for the toolbar to be shown; it is false while the terminal pushes
    // its screen, matching what OnZarvoPushScreenEvt sends.
    MakeActiveBroadcastPkt(toolId, flags, param, packet, !m_bZarvoPushScreen);
    AbilityBroadcast(request, packet);

    // The window is tested again rather than reusing windowValid, because the status report and
    // the broadcast have run since and the window may have closed meanwhile.
    if (m_hProjectorWnd != 0 && BrisvelBoard::Platform::IsWindow(m_hProjectorWnd) &&
        CSystemInfo::GetInstance().IsDoubleScreen()) {
        // The guide page is asked for only when all three hold: a live projection window, two
        // screens, and the homepage as the current application.
        if (param.GetString("CurrentApp") == "HomepageApp") {
            if (!CallAbility(request, ProjectorAction("GuidePageShow"), "ProjectorApp", nullptr)) {
                LOG_ERROR("CProjectorBusinessPlugin::OnActivateEvt() GuidePageShow CapabilityCall Failed.");
            }
        }
    }
    LOG_TRACE_END("");
}

// Empties the tool stack and tells the projector application. The window handle, the projector
// type and the share flags keep their values here.
void CProjectorBusinessPlugin::OnResetEvt(const Package& request, const Parameter& /*param*/,
                                          Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // The next "Activate" without a meeting puts the guide page back at the base.
    m_toolStack.Clear();
    Parameter actions = ProjectorAction("Reset", Parameter());
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnResetEvt() Call CapabilityCall Failed.");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnQuitApplicationEvt(const Package& request, const Parameter& /*param*/,
                                                    Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // The plug-in itself runs on until the host stops it.
    Parameter actions = ProjectorAction("QuitApplication", Parameter());
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        // OnChangeLanguageEvt logs the very same text, so this line alone does not tell which of
        // the two handlers failed; the trace lines around it do.
        LOG_ERROR("CProjectorBusinessPlugin::PktBroadcast() Call CapabilityCall Failed.");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnChangeLanguageEvt(const Package& request, const Parameter& param,
                                                   Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    CSystemInfo& systemInfo = CSystemInfo::GetInstance();
    std::string language = param.GetString("Language");
    // Only the setter is skipped when the language is unchanged. The event is forwarded either
    // way, so the application hears of each language event.
    if (systemInfo.GetLanguage() != language) {
        systemInfo.SetLanguage(language);
    }
    Parameter actions = ProjectorAction("ChangeLanguage", param);
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::PktBroadcast() Call CapabilityCall Failed.");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnNetworkStateChangeEvt(const Package& request, const Parameter& param,
                                                       Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // Only a real transition is forwarded. An event that carries neither status compares equal and
    // is dropped as well.
    if (param.GetString("NewStatus") != param.GetString("OldStatus")) {
        Parameter actions = ProjectorAction("NetworkStateChange", param);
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
    // The meeting state comes from the event itself, with no platform query, and it replaces
    // whatever OnActivateEvt or OnMeetingStateChangedEvt stored before.
    m_bInMeeting = param.GetString("MeetingStatus") == "InUse";

    // The projector application reads the meeting state as "True"/"False", both at the top and
    // inside "Parameter".
    Parameter action(param.Value());
    // This must precede MakeEchoedAppAction, which builds both levels from the object it is given;
    // a value set afterwards would reach the top level only. For example, "InUse" in the event
    // goes out as "True" in both places. The event's own param stays untouched and is read again
    // below.
    action.Set("MeetingStatus", m_bInMeeting ? "True" : "False");
    action = MakeEchoedAppAction(action, "ProjectorAppChanged");
    if (!CallAbility(request, MakeActions(APP_PROJECTOR, action), APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnAppChangedEvt() Call CapabilityCall Failed.");
    }

    std::string app = param.GetString("CurrentApp");
    LOG_INFO("OnZarvoPullScreenEvt() GetCurrenApp = %s  IsPullScreen=%s",
             BrisvelBoard::EscapeLogText(app).c_str(), m_bZarvoPullScreen ? "true" : "false");
    // Both branches send the same broadcast and differ only in the log text. In effect, while the
    // pull is on, a switch to any application but "HomepageApp" repeats it: "ProjectorApp" logs
    // "ForceShow", "MeetingApp" logs "Normal". With the pull off nothing is sent from here.
    if (m_bZarvoPullScreen && app == APP_PROJECTOR) {
        LOG_INFO("ForceShow");
        SendPullScreenBroadcast(request);
    } else if (m_bZarvoPullScreen && app != "HomepageApp") {
        LOG_INFO("Normal");
        SendPullScreenBroadcast(request);
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnDisplayDevChangedEvt(const Package& request, const Parameter& param,
                                                      Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    std::string newStatus = param.GetString("NewStatus");
    std::string oldStatus = param.GetString("OldStatus");
    // This test comes before the one for an empty status, so an event with both statuses empty is
    // logged as unchanged. Only a change from some mode to an empty one reaches the second test.
    if (newStatus == oldStatus) {
        LOG_INFO("CProjectorBusinessPlugin::OnDisplayDevChangedEvt() DisplayDevChanged %s is not changed",
                 BrisvelBoard::EscapeLogText(newStatus).c_str());
        LOG_TRACE_END("");
        return;
    }
    if (newStatus.empty()) {
        LOG_INFO("CProjectorBusinessPlugin::OnDisplayDevChangedEvt() DisplayDevChanged new mode is null");
        LOG_TRACE_END("");
        return;
    }
    // The new mode is stored before anything else happens, so the toolbar packet, FreshScreens and
    // the notice to the projector application all follow once it is in place.
    CSystemInfo::GetInstance().SetDisplayMode(newStatus);
    // The toolbar is broadcast again only while a projection window is recorded. The screens are
    // refreshed and the application is told in either case.
    if (m_hProjectorWnd != 0) {
        ToolFlags flags = CurrentToolFlags();
        Parameter packet;
        MakeToolBarBroadcastPkt(m_nProjectorType, flags, packet, true);
        AbilityBroadcast(request, packet);
    }
    FreshScreens(param);
    if (!CallAbility(request, ProjectorAction("ProjDisplayDevChanged", CopyOf(param)), "ProjectorApp",
                     nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnDisplayDevChangedEvt() CapabilityCall Failed.");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnWiFiChangedEvt(const Package& request, const Parameter& param,
                                                Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    if (param.GetString("NewStatus") != param.GetString("OldStatus")) {
        // The echoed form puts the event's fields at the top level and again inside "Parameter",
        // whereas ProjectorAction, used for the network state, sends them inside "Parameter" only.
        Parameter actions = MakeActions(APP_PROJECTOR, MakeEchoedAppAction(param, "AbilityWiFiChanged"));
        if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
            LOG_ERROR("CProjectorBusinessPlugin::OnWiFiChangedEvt() Call CapabilityCall Failed");
        }
    }
    LOG_TRACE_END("");
}

// ---------------------------------------------------------------- meeting and toolbar

void CProjectorBusinessPlugin::OnMeetingStateChangedEvt(const Package& request, const Parameter& param,
                                                        Parameter* /*result*/) {
    // Three statuses change the plug-in's own state or stop the projection; any other status is
    // simply forwarded at the end. Joining a meeting and the end of a share both stop the
    // projection, leaving a meeting does not.
    LOG_TRACE_SCOPE();
    std::string status = param.GetString("MeetingStatus");
    bool stopProjection = false;
    if (status == "JoinMeetingSuccess") {
        m_bInMeeting = true;
        stopProjection = true;
    } else if (status == "LeaveMeetingSuccess") {
        m_bInMeeting = false;
        // Leaving also ends the annotation. If the flag stayed on, OnToolbarBNClickEvt would go on
        // refusing every toolbar click until an annotation event cleared it.
        m_bAnnotationEnabled = false;
        LOG_INFO("ziv LEAVE_MEETING_SUCCESS!");
        // The toolbar is told only while a projection window is recorded and there is a single
        // screen.
        if (m_hProjectorWnd != 0 && !CSystemInfo::GetInstance().IsDoubleScreen()) {
            Parameter toolbar;
            toolbar.Set("State", "LeaveMeetingSuccess");
            Parameter body;
            // The "Actions" wrapper is added by hand because this message goes to CapabilityCall
            // directly. The result is {"Actions": {"ToolbarApp": {"State":
            // "LeaveMeetingSuccess"}}}.
            body.Set("Actions", MakeActions(APP_TOOLBAR, toolbar));
            LOG_INFO("OnMeetingStateChangedEvt CapabilityCall param=%s",
                     BrisvelBoard::BoundLogJson(body.ToString()).c_str());
            if (!CapabilityCall(request, body, nullptr, nullptr, ABILITY_TIMEOUT)) {
                LOG_ERROR("CapabilityCall OnSelfActivate unsuccessful");
            }
        }
    } else if (status == "MorvathMeetingStopShareEnd") {
        LOG_INFO("ziv MORVATHMEETING_STOPSHARE!");
        stopProjection = true;
    }

    // The stop goes out before the state is forwarded, so on "JoinMeetingSuccess" the projector
    // application is sent AbilityStopProjection first and AbilityMeetingStateChanged second. A
    // failed stop is logged and does not hold back the second message.
    if (stopProjection) {
        Parameter stop;
        stop.Set("Action", "AbilityStopProjection");
        if (!CallAbility(request, MakeActions(APP_PROJECTOR, stop), APP_PROJECTOR, nullptr)) {
            LOG_ERROR("CProjectorBusinessPlugin::OnMeetingStateChangedEvt() CapabilityCall Failed.");
        }
    }

    // Every meeting state reaches the projector application.
    Parameter forward = ProjectorAction("AbilityMeetingStateChanged", param);
    if (!CallAbility(request, forward, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnMeetingStateChangedEvt() CapabilityCall Failed");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnToolbarBNClickEvt(const Package& request, const Parameter& param,
                                                   Parameter* /*result*/) {
    // The click is passed to the projector application first, and only its answer changes the
    // state here. A button id that matches none of the branches below is still forwarded, with
    // nothing more done.
    LOG_TRACE_SCOPE();
    if (m_bAnnotationEnabled) {
        // The toolbar belongs to the annotation while it is on.
        LOG_ERROR("CProjectorBusinessPlugin::OnToolbarBNClickEvt return");
        LOG_TRACE_END("");
        return;
    }

    // The one ability that waits: the projector application answers with the new options. A failed
    // or missing answer leaves `answer` empty, which reads as options off and no image file.
    Parameter answer;
    Parameter actions = MakeActions(APP_PROJECTOR, MakeEchoedAppAction(param, "ToolbarBNClick"));
    if (!CallAbility(request, actions, APP_PROJECTOR, &answer)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnToolbarBNClickEvt() Call CallAbility Failed.");
        LOG_TRACE_END("");
        return;
    }

    std::string button = param.GetString("buttonID");
    if (button == "btnTouch") {
        // The application's answer decides, and the old value is not flipped: touchAble 1 switches
        // touch on and 0 switches it off. The field is written before the flags for the packet are
        // taken.
        m_bTouchOn = answer.GetInt("touchAble") >= 1;
        ToolFlags flags = CurrentToolFlags();
        Parameter packet;
        MakeToolBarBroadcastPkt(m_toolStack.Top(), flags, packet, true);
        AbilityBroadcast(request, packet);
    } else if (button == "btnFullScreen") {
        m_bFullScreen = answer.GetInt("btnFullScreen") >= 1;
        ToolFlags flags = CurrentToolFlags();
        // The full-screen packet is built as outside a meeting, whatever the meeting state.
        flags[TF_IN_MEETING] = false;
        // The show argument is false only when the terminal receives a broadcast and pushes its
        // screen at the same time; with just one of them it stays true. OnFoundWndEvt uses a
        // different rule, where either one is enough to hide.
        bool show = !(m_bZarvoRecvBroadcast && m_bZarvoPushScreen);
        Parameter packet;
        MakeActiveBroadcastPkt(m_toolStack.Top(), flags, param, packet, show);
        AbilityBroadcast(request, packet);
    } else if (button == "btnMarkUp") {
        // Mark-up hands the current picture to the whiteboard; the meeting tool goes away until the
        // next projection window or the return from the whiteboard.
        m_bToolBarShown = false;
        // A failed hide is only logged, and the whiteboard is activated all the same.
        if (!CallAbility(request, MeetingToolChanged("Hide"), APP_MEETING, nullptr)) {
            LOG_INFO("CProjectorBusinessPlugin Trigger ability %s fail.", "ProjectorMeetingToolChanged");
        }
        // Built from the inside out. With a path P in the answer, the whiteboard gets {"Action":
        // "Activate", "Parameter": {"imageFile": P}}.
        Parameter image;
        image.Set("imageFile", answer.GetString("path"));
        Parameter body;
        body.Set("Action", "Activate");
        body.Set("Parameter", image);
        if (!EventTrigger(request, body, APP_EBOARD, ABILITY_TIMEOUT, nullptr)) {
            LOG_ERROR("CProjectorBusinessPlugin::OnToolbarBNClickEvt() Call EventTrigger Failed.");
        }
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnFreshMeetingQrCodeEvt(const Package& request, const Parameter& param,
                                                       Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    Parameter actions = ProjectorAction("AbilityFreshMeetingQrcode", param);
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnFreshMeetingQrCodeEvt() CapabilityCall Failed");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnMeetingAnnotationChangedEvt(const Package& request, const Parameter& param,
                                                             Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    int32_t enable = param.GetInt("IsEnable");
    // Only the exact value 1 turns the annotation on, unlike the touch options, where any number
    // above 0 does. The number is forwarded as it came, so a 2 counts as off here while the
    // toolbar application still receives 2.
    m_bAnnotationEnabled = enable == 1;
    Parameter action;
    action.Set("State", "AnnotationStateNotify");
    action.Set("IsEnable", enable);
    if (!CallAbility(request, MakeActions(APP_TOOLBAR, action), APP_TOOLBAR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::annotationChangedEvt() CapabilityCall Failed.");
    }
    LOG_TRACE_END("");
}

// ---------------------------------------------------------------- projector page and initialisation

void CProjectorBusinessPlugin::OnExitBoardEvt(const Package& request, const Parameter& /*param*/,
                                              Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // Without a recorded projection window there is no toolbar to bring back, so nothing is sent
    // and m_bToolBarShown stays as it was.
    if (m_hProjectorWnd == 0) {
        LOG_TRACE_END("");
        return;
    }
    ToolFlags flags = CurrentToolFlags();
    Parameter packet;
    MakeToolBarBroadcastPkt(m_nProjectorType, flags, packet, true);
    // Undoes the reset made by the mark-up button; until this is true again, OnActiveToolEvt drops
    // its events.
    m_bToolBarShown = true;
    if (!CallAbility(request, ProjectorToolBarShow(), "ProjectorApp", nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::toolbar show() Call EventTrigger Failed.");
    }
    AbilityBroadcast(request, packet);
    // This status is built by hand and carries the projector type as a number, while the handlers
    // that fill a StatusReport send a text such as "AirPlay". A reader of the status has to cope
    // with both forms.
    Parameter status = NewObject();
    status.Set("State", "Activate");
    status.Set("BusinessStatus", "Start");
    status.Set("BusinessCnt", static_cast<int32_t>(m_toolStack.Count()));
    status.Set("ProjectorStatus", "InUse");
    status.Set("ProjectorType", static_cast<int32_t>(m_nProjectorType));
    ReportStatus(request, status);
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnAppInitializeEvt(const Package& request, const Parameter& /*param*/,
                                                  Parameter* result) {
    LOG_TRACE_SCOPE();
    // The configuration is opened anew for each initialise event, so a path given to
    // SetConfigExecutablePath beforehand is honoured. The language is in place before the platform
    // is queried. This is the one handler here that uses `result`.
    BrisvelBoard::ConfigFiles configFiles = MakeConfigFiles();
    CSystemInfo::GetInstance().SetLanguage(configFiles.GetLanguage());
    // The platform's answer travels back in this event's response.
    if (!QueryInitializeParam(request, result)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnAppInitializeEvt() QueryInitializeParam Failed.");
    }
    LOG_TRACE_END("");
}

// ---------------------------------------------------------------- projection

void CProjectorBusinessPlugin::OnStartProjectorEvt(const Package& request, const Parameter& param,
                                                   Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    int type = param.GetInt("ProjectorType");
    // The type, the unwound stack and the touch options are set before the query, so they remain
    // even when the query fails and the handler returns early. The stop, found-window and
    // lost-window handlers compare their events with this type. The new tool is not pushed yet;
    // that waits for OnFoundWndEvt, when a window exists.
    m_nProjectorType = type;
    UnwindToolStack();
    ReadTouchOptions(param, m_bSupportTouch, m_bTouchOn, m_bFullScreen);
    Parameter query = NewObject();
    query.Set("MeetingStatus", "");
    query.Set("MeetingType", "");
    query.Set("share", "");
    Parameter answer;
    if (!QueryStatus(request, BrisvelBoard::AppDict::APP_Platform, query, &answer, QUERY_TIMEOUT_S)) {
        LOG_ERROR(
            L"CProjectorBusinessPlugin::OnStartProjector()---> QueryStatus(context, AppDict::APP_Platform) = "
            L"False; "
            L"return;");
        LOG_TRACE_END("");
        return;
    }
    // Logged before the answer is changed below, so the log shows what the platform really sent.
    LOG_INFO(
        "CProjectorBusinessPlugin::OnStartProjector()---> QueryStatus(context, AppDict::APP_Platform) = %s",
        BrisvelBoard::BoundLogJson(answer.ToString()).c_str());
    if (!answer.Value().isObject()) {
        // The platform's answer carries its status items in an object; anything else brings none.
        answer = NewObject();
    }
    // Added on top of the platform's items, so the application gets the meeting data and the
    // started type in one object.
    answer.Set("ProjectorType", static_cast<int32_t>(type));
    if (!CallAbility(request, ProjectorAction("SyncCurrentStatus", answer), "ProjectorApp", nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::BroadcastPkt() Call CapabilityCall Failed.");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnStopProjectorEvt(const Package& /*request*/, const Parameter& param,
                                                  Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    int type = param.GetInt("ProjectorType");
    // A late stop for an earlier projection must not clear the window of the one that replaced it.
    // If type A is started and then type B, a stop for A differs from the stored B and is only
    // logged.
    if (type != m_nProjectorType) {
        LOG_INFO("CProjectorBusinessPlugin::OnStopProjectorEvt() new toolId = %d, old toolId = %d", type,
                 m_nProjectorType);
        LOG_TRACE_END("");
        return;
    }
    ReadTouchOptions(param, m_bSupportTouch, m_bTouchOn, m_bFullScreen);
    // Only the handle is dropped; m_nProjectorType stays. The lost-window event for the same type
    // therefore still passes its own check, and it is that handler which unwinds the stack and
    // reports "UnUsed".
    m_hProjectorWnd = 0;
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnFoundWndEvt(const Package& request, const Parameter& param,
                                             Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    int type = param.GetInt("ProjectorType");
    // A window that belongs to an earlier projection is ignored, by the same comparison as in
    // OnStopProjectorEvt.
    if (type != m_nProjectorType) {
        LOG_INFO("CProjectorBusinessPlugin::OnFoundWndEvt() new toolId = %d, old toolId = %d", type,
                 m_nProjectorType);
        LOG_TRACE_END("");
        return;
    }
    // The query comes before any field is changed, so a failure leaves the handle, the stack and
    // the toolbar state exactly as they were.
    Parameter answer;
    if (!QueryStatus(request, BrisvelBoard::AppDict::APP_Platform, MeetingStatusQuery(), &answer,
                     QUERY_TIMEOUT_S)) {
        LOG_ERROR(
            L"CProjectorBusinessPlugin::OnFoundWndEvt()---> QueryStatus(context, AppDict::APP_Platform) = "
            L"False; "
            L"return;");
        LOG_TRACE_END("");
        return;
    }
    LOG_INFO("CProjectorBusinessPlugin::OnFoundWndEvt | meeting respone : %s",
             BrisvelBoard::BoundLogJson(answer.ToString()).c_str());
    bool inMeeting = answer.GetString("MeetingStatus") == "InUse";

    int window = param.GetInt("ProjectorHwnd");
    LOG_INFO("CProjectorBusinessPlugin::OnFoundWndEvt | ProjectorHwnd :%d", window);
    // From here on the projection counts as having a window: OnExitBoardEvt and
    // OnDisplayDevChangedEvt send their toolbar packets only while this is not 0.
    m_hProjectorWnd = static_cast<BrisvelBoard::Platform::WindowHandle>(window);

    int pushed = param.GetInt("ProjectorType");
    // The push has to follow the unwind, so that the new tool is the one Top() returns for the
    // messages below. The count in the report is taken afterwards and includes it.
    UnwindToolStack();
    m_toolStack.Push(static_cast<ToolId>(pushed));

    StatusReport report;
    report.bActivate = true;
    report.strProjectorStatus = "InUse";
    // Only two tools have a text here; any other type is reported with an empty one. OnActivateEvt
    // takes its text from ToolTypeText instead, so a new tool has to be considered in both places.
    report.strProjectorType =
        pushed == ToolAirPlay ? "AirPlay" : (pushed == ToolSmallPlait ? "SmallPlait" : "");
    report.bStart = true;
    report.nBusinessCnt = static_cast<int>(m_toolStack.Count());
    if (!ReportStatus(request, report)) {
        LOG_ERROR("Calling function %s() failed", "ReportStatus");
    }
    BroadcastStateChanged(request, m_toolStack.Top(), true);

    ToolFlags flags = CurrentToolFlags();
    // The queried state goes into the packet's flags only; m_bInMeeting is not updated by this
    // handler. Without this line the fresh answer would not reach the packet.
    flags[TF_IN_MEETING] = inMeeting;
    Parameter packet;
    // Either share mode is enough to start with the toolbar hidden. Neither the meeting tool nor
    // the toolbar is then asked to show, and m_bToolBarShown keeps its value.
    if (m_bZarvoRecvBroadcast || m_bZarvoPushScreen) {
        MakeStartProjectorBroadcastPkt(m_toolStack.Top(), flags, packet, false);
    } else {
        MakeStartProjectorBroadcastPkt(m_toolStack.Top(), flags, packet, true);
        if (inMeeting && !CSystemInfo::GetInstance().IsDoubleScreen()) {
            if (!CallAbility(request, MeetingToolChanged("Show"), "MeetingApp", nullptr)) {
                LOG_INFO("CProjectorBusinessPlugin Trigger ability %s fail.", "ProjectorMeetingToolChanged");
            }
        }
        // On a single screen the toolbar is shown inside and outside a meeting, while the meeting
        // tool above needs a meeting as well. The flag is set before the call and stays set if the
        // call fails. With two screens neither message is sent.
        if (!CSystemInfo::GetInstance().IsDoubleScreen()) {
            m_bToolBarShown = true;
            if (!CallAbility(request, ProjectorToolBarShow(), "ProjectorApp", nullptr)) {
                LOG_ERROR("CProjectorBusinessPlugin::toolbar show() Call EventTrigger Failed.");
            }
        }
    }
    AbilityBroadcast(request, packet);
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnLostWndEvt(const Package& request, const Parameter& param,
                                            Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    int type = param.GetInt("ProjectorType");
    if (type != m_nProjectorType) {
        LOG_INFO("CProjectorBusinessPlugin::OnLostWndEvt() new toolId = %d, old toolId = %d", type,
                 m_nProjectorType);
        LOG_TRACE_END("");
        return;
    }
    // Clearing the type means that a second lost-window or a late stop event for the old
    // projection no longer matches and is ignored, until OnStartProjectorEvt stores a type again.
    m_nProjectorType = 0;
    m_bTouchOn = false;
    m_hProjectorWnd = 0;
    UnwindToolStack();

    // The report always names the guide page with bActivate and bStart false, whichever tool was
    // lost. The count is taken after the unwind, so the lost tool is no longer to be reckoned
    // with.
    StatusReport report;
    report.bActivate = false;
    report.strProjectorStatus = "UnUsed";
    report.strProjectorType = "GuidePage";
    report.bStart = false;
    report.nBusinessCnt = static_cast<int>(m_toolStack.Count());
    if (!ReportStatus(request, report)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnLostWndEvt()---> ReportStatus Faild.");
    }
    BroadcastStateChanged(request, m_toolStack.Top(), false);
    // Both hide messages go out without looking at the meeting state, the number of screens or
    // m_bToolBarShown. Once the flag is false, OnActiveToolEvt does nothing until a toolbar is
    // shown again.
    AbilityBroadcast(request, ToolbarState("Hide"));
    m_bToolBarShown = false;
    if (!CallAbility(request, MeetingToolChanged("Hide"), "MeetingApp", nullptr)) {
        LOG_INFO("CProjectorBusinessPlugin Trigger ability %s fail.", "ProjectorMeetingToolChanged");
    }
    LOG_TRACE_END("");
}

// ---------------------------------------------------------------- projector page, prompt and active tool

void CProjectorBusinessPlugin::OnHostedNetworkSwChangedNotifyEvt(const Package& request,
                                                                 const Parameter& param,
                                                                 Parameter* /*result*/) {
    // Uses a different CapabilityCall overload from the other handlers: the event's parameter is
    // passed by pointer, with no "Actions" wrapper added here. The outcome is neither checked nor
    // logged.
    CapabilityCall(nullptr, request, "OnHostedNetworkSwChangedNotify", "object", &param);
}

void CProjectorBusinessPlugin::OnQuitProjectorEvt(const Package& request, const Parameter& /*param*/,
                                                  Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // Leaving the page means activating the homepage application, with "Parameter" sent as null.
    // The tool stack and the window handle are not touched, so a running projection stays
    // recorded.
    Parameter body = NewObject();
    body.Set("Action", "Activate");
    body.Set("Parameter", Parameter());
    LOG_INFO("quitProjectorPage EventTrigger param=%s", BrisvelBoard::BoundLogJson(body.ToString()).c_str());
    if (!EventTrigger(request, body, "HomepageApp", QUERY_TIMEOUT_S, nullptr)) {
        LOG_ERROR("EventTrigger quitProjectorPage homepage fail");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnShowPopProjectorEvt(const Package& request, const Parameter& param,
                                                     Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // Anything but an object is replaced by an empty one, so the members below always have an
    // object to go into.
    Parameter prompt(param.Value().isObject() ? param.Value() : Json::Value(Json::objectValue));
    prompt.Set("Action", "MeetingPromptShow");
    // The copy is taken after "Action" is set and before "Parameter" is written, so it holds the
    // action too but does not nest itself. {"Text": "x"} goes out with "Text" and "Action" at the
    // top and the same two inside "Parameter". If the event had a "Parameter" of its own, it
    // survives only within the inner copy.
    prompt.Set("Parameter", CopyOf(prompt));
    if (!CallAbility(request, MakeActions(APP_PROJECTOR, prompt), "ProjectorApp", nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnShowPopProjectorEvt() Call CapabilityCall Failed");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnActiveToolEvt(const Package& request, const Parameter& param,
                                               Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    bool show = param.GetString("MeetingTool") == "Show";
    // The event counts only while the projector toolbar is held to be shown, which OnFoundWndEvt
    // and OnExitBoardEvt establish. After a lost window or a mark-up it is dropped.
    if (!m_bToolBarShown) {
        LOG_TRACE_END("");
        return;
    }
    AbilityBroadcast(request, ToolbarState(show ? "MeetingToolSHOW" : "Hide"));
    // The state text is "MeetingToolSHOW" for hiding too; the "MeetingTool" member carries the
    // direction. The toolbar broadcast above differs, as there the state itself turns to "Hide".
    // m_bToolBarShown is left alone, so that a later "Show" still gets past the test at the top.
    if (!CallAbility(request, MeetingToolState("MeetingToolSHOW", show ? "Show" : "Hide"), "MeetingApp",
                     nullptr)) {
        LOG_INFO("CProjectorBusinessPlugin Trigger ability %s fail.", "MeetingToolSHOW");
    }
    if (show) {
        if (!CallAbility(request, ProjectorToolBarShow(), "ProjectorApp", nullptr)) {
            LOG_ERROR("CProjectorBusinessPlugin::toolbar show() Call EventTrigger Failed.");
        }
    }
    LOG_TRACE_END("");
}

// ---------------------------------------------------------------- education and screen share

void CProjectorBusinessPlugin::OnZarvoEducationSaveRoomEvt(const Package& request, const Parameter& param,
                                                           Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // Nothing about rooms is kept in the plug-in. This handler, its delete counterpart and
    // OnEduModelChangedEvt each pass the whole event on under "Parameter", and a failure is only
    // logged.
    Parameter actions = ProjectorAction("AbilityEducationSaveRoom", param);
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnZarvoEducationSaveRoomEvt() Call CapabilityCall Failed");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnZarvoEducationDeleteRoomEvt(const Package& request, const Parameter& param,
                                                             Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    Parameter actions = ProjectorAction("AbilityEducationDeleteRoom", param);
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnZarvoEducationDeleteRoomEvt() Call CapabilityCall Failed");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnEduModelChangedEvt(const Package& request, const Parameter& param,
                                                    Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    Parameter actions = ProjectorAction("AbilityEduModelChanged", param);
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnEduModelChangedEvt() Call CapabilityCall Failed");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnZarvoPushScreenEvt(const Package& request, const Parameter& param,
                                                    Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // Stored even when nothing is projected, since OnActivateEvt, OnFoundWndEvt and the
    // full-screen button read it later to decide whether the toolbar may show.
    m_bZarvoPushScreen = param.GetString("ZarvoPushScreen") == SHARE_START;
    // Relies on every real projection type being numbered above ToolGuidePage.
    if (m_nProjectorType > ToolGuidePage) {
        // While the terminal pushes its screen the projector toolbar is hidden, and shown again after.
        ToolFlags flags = CurrentToolFlags();
        Parameter packet;
        // The tool comes from the stack, not from m_nProjectorType. The two can differ between a
        // start event, which stores the type, and the found-window event, which pushes the tool.
        MakeToolBarBroadcastPkt(m_toolStack.Top(), flags, packet, !m_bZarvoPushScreen);
        AbilityBroadcast(request, packet);
    } else {
        LOG_INFO("CProjectorBusinessPlugin::OnZarvoPushScreenEvt() ProjectorType = %d", m_nProjectorType);
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnZarvoRecvBroadcastEvt(const Package& request, const Parameter& param,
                                                       Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    std::string value = param.GetString("ZarvoRecvBroadcast");
    LOG_INFO("zivziv OnZarvoRecvBroadcastEvt strV = %s", BrisvelBoard::EscapeLogText(value).c_str());
    if (value == SHARE_START) {
        LOG_INFO("zivziv OnZarvoRecvBroadcastEvt true");
        m_bZarvoRecvBroadcast = true;
    } else {
        LOG_INFO("zivziv OnZarvoRecvBroadcastEvt false");
        m_bZarvoRecvBroadcast = false;
    }
    // Sent for a start and a stop alike, whatever is projected.
    ToolFlags flags = CurrentToolFlags();
    Parameter packet;
    // The last argument tells a start from a stop. The flag is stored first, so the packet and
    // later handlers work from the same value.
    MakeRecvBroadcastPkt(m_toolStack.Top(), flags, packet, m_bZarvoRecvBroadcast);
    AbilityBroadcast(request, packet);
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnZarvoPullScreenEvt(const Package& request, const Parameter& param,
                                                    Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    m_bZarvoPullScreen = param.GetString("ZarvoPullScreen") == SHARE_START;
    // A start sends nothing by itself: it only sets the flag, and the broadcast follows from
    // OnAppChangedEvt at the next application switch away from the homepage. A stop is sent at
    // once, and by then the flag is already false.
    if (!m_bZarvoPullScreen) {
        SendPullScreenBroadcast(request);
    }
    LOG_TRACE_END("");
}
