#include "projector/ProjectorBusinessPlugin.h"

#include "logging/Log4Macros.h"
#include "platform/Window.h"
#include "projector/CSystemInfo.h"
#include "runtime/AppDict.h"

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

namespace {

const int QUERY_TIMEOUT_S = 5;

Parameter NewObject() {
    return Parameter(Json::Value(Json::objectValue));
}

// {"<app>": {"Action": action}} with an optional "Parameter".
Parameter ProjectorAction(const char* action) {
    Parameter object = NewObject();
    object.Set("Action", action);
    Parameter actions = NewObject();
    actions.Set("ProjectorApp", object);
    return actions;
}

Parameter ProjectorAction(const char* action, const Parameter& parameter) {
    Parameter object = NewObject();
    object.Set("Action", action);
    object.Set("Parameter", parameter);
    Parameter actions = NewObject();
    actions.Set("ProjectorApp", object);
    return actions;
}

Parameter MeetingToolChanged(const char* meetingTool) {
    Parameter object = NewObject();
    object.Set("State", "ProjectorMeetingToolChanged");
    object.Set("MeetingTool", meetingTool);
    Parameter actions = NewObject();
    actions.Set("MeetingApp", object);
    return actions;
}

Parameter ProjectorToolBarShow() {
    Parameter object = NewObject();
    object.Set("Action", "ProjectorToolBarState");
    object.Set("MeetingTool", "Show");
    Parameter actions = NewObject();
    actions.Set("ProjectorApp", object);
    return actions;
}

Parameter ToolbarState(const char* state) {
    Parameter object = NewObject();
    object.Set("State", state);
    Parameter actions = NewObject();
    actions.Set("ToolbarApp", object);
    return actions;
}

Parameter MeetingStatusQuery() {
    Parameter query = NewObject();
    query.Set("MeetingStatus", "");
    return query;
}

bool HasMember(const Parameter& param, const char* key) {
    return param.Value().isObject() && param.Value().isMember(key);
}

// A copy of the event parameter to pass on ("Parameter" of an ability).
Parameter CopyOf(const Parameter& param) {
    return Parameter(param.Value());
}

}  // namespace

// ---------------------------------------------------------------- platform lifecycle (activation, screens)
//
// A broadcast packet starts as a fresh, null Parameter and becomes an object with the first entry a
// builder writes; one that no builder wrote to goes out as "Actions" null, like every other broadcast
// of the plug-in. The answers of platform queries start null likewise and are logged as they came.

void CProjectorBusinessPlugin::OnActivateEvt(const Package& request, const Parameter& param,
                                             Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    Parameter answer;
    if (!QueryStatus(request, BrisvelBoard::AppDict::APP_Platform, MeetingStatusQuery(), &answer,
                     QUERY_TIMEOUT_S)) {
        LOG_ERROR(
            L"CProjectorBusinessPlugin::OnActivateEvt()---> QueryStatus(context, AppDict::APP_Platform) = "
            L"False.");
    }
    bool inMeeting = answer.GetString("MeetingStatus") == "InUse";
    m_bInMeeting = inMeeting;

    bool windowValid = m_hProjectorWnd != 0 && BrisvelBoard::Platform::IsWindow(m_hProjectorWnd);
    int toolId = ToolGuidePage;
    if (!(inMeeting && !windowValid)) {
        if (!inMeeting && m_toolStack.Count() == 0) {
            m_toolStack.Push(ToolGuidePage);
        }
        toolId = m_toolStack.Top();
        StatusReport report;
        report.bActivate = true;
        report.bStart = true;
        report.nBusinessCnt = static_cast<int>(m_toolStack.Count());
        if (toolId >= ToolGuidePage && toolId <= ToolSmallPlait) {
            report.strProjectorStatus = toolId == ToolGuidePage ? "UnUsed" : "InUse";
            report.strProjectorType = ToolTypeText(toolId);
        }
        if (!ReportStatus(request, report)) {
            LOG_ERROR("CProjectorBusinessPlugin::OnActivateEvt()---> ReportStatus Faild.");
        }
    }

    m_bFullScreen = false;
    ToolFlags flags = CurrentToolFlags();
    flags[TF_IN_MEETING] = inMeeting;
    Parameter packet;
    MakeActiveBroadcastPkt(toolId, flags, param, packet, !m_bZarvoPushScreen);
    AbilityBroadcast(request, packet);

    if (m_hProjectorWnd != 0 && BrisvelBoard::Platform::IsWindow(m_hProjectorWnd) &&
        CSystemInfo::GetInstance().IsDoubleScreen()) {
        if (param.GetString("CurrentApp") == "HomepageApp") {
            if (!CallAbility(request, ProjectorAction("GuidePageShow"), "ProjectorApp", nullptr)) {
                LOG_ERROR("CProjectorBusinessPlugin::OnActivateEvt() GuidePageShow CapabilityCall Failed.");
            }
        }
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnDisplayDevChangedEvt(const Package& request, const Parameter& param,
                                                      Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    std::string newStatus = param.GetString("NewStatus");
    std::string oldStatus = param.GetString("OldStatus");
    if (newStatus == oldStatus) {
        LOG_INFO("CProjectorBusinessPlugin::OnDisplayDevChangedEvt() DisplayDevChanged %s is not changed",
                 newStatus.c_str());
        LOG_TRACE_END("");
        return;
    }
    if (newStatus.empty()) {
        LOG_INFO("CProjectorBusinessPlugin::OnDisplayDevChangedEvt() DisplayDevChanged new mode is null");
        LOG_TRACE_END("");
        return;
    }
    CSystemInfo::GetInstance().SetDisplayMode(newStatus);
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

// ---------------------------------------------------------------- projection

void CProjectorBusinessPlugin::OnStartProjectorEvt(const Package& request, const Parameter& param,
                                                   Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    int type = param.GetInt("ProjectorType");
    m_nProjectorType = type;
    UnwindToolStack();
    if (HasMember(param, "SupportTouch")) {
        m_bSupportTouch = param.GetInt("SupportTouch") > 0;
    }
    if (HasMember(param, "TouchOn")) {
        m_bTouchOn = param.GetInt("TouchOn") > 0;
    }
    if (HasMember(param, "FullScreen")) {
        m_bFullScreen = param.GetInt("FullScreen") > 0;
    }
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
    LOG_INFO(
        "CProjectorBusinessPlugin::OnStartProjector()---> QueryStatus(context, AppDict::APP_Platform) = %s",
        answer.ToString().c_str());
    if (!answer.Value().isObject()) {
        // The platform's answer carries its status items in an object; anything else brings none.
        answer = NewObject();
    }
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
    if (type != m_nProjectorType) {
        LOG_INFO("CProjectorBusinessPlugin::OnStopProjectorEvt() new toolId = %d, old toolId = %d", type,
                 m_nProjectorType);
        LOG_TRACE_END("");
        return;
    }
    if (HasMember(param, "SupportTouch")) {
        m_bSupportTouch = param.GetInt("SupportTouch") > 0;
    }
    if (HasMember(param, "TouchOn")) {
        m_bTouchOn = param.GetInt("TouchOn") > 0;
    }
    if (HasMember(param, "FullScreen")) {
        m_bFullScreen = param.GetInt("FullScreen") > 0;
    }
    m_hProjectorWnd = 0;
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnFoundWndEvt(const Package& request, const Parameter& param,
                                             Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    int type = param.GetInt("ProjectorType");
    if (type != m_nProjectorType) {
        LOG_INFO("CProjectorBusinessPlugin::OnFoundWndEvt() new toolId = %d, old toolId = %d", type,
                 m_nProjectorType);
        LOG_TRACE_END("");
        return;
    }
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
    LOG_INFO("CProjectorBusinessPlugin::OnFoundWndEvt | meeting respone : %s", answer.ToString().c_str());
    bool inMeeting = answer.GetString("MeetingStatus") == "InUse";

    int window = param.GetInt("ProjectorHwnd");
    LOG_INFO("CProjectorBusinessPlugin::OnFoundWndEvt | ProjectorHwnd :%d", window);
    m_hProjectorWnd = static_cast<BrisvelBoard::Platform::WindowHandle>(window);

    int pushed = param.GetInt("ProjectorType");
    UnwindToolStack();
    m_toolStack.Push(static_cast<ToolId>(pushed));

    StatusReport report;
    report.bActivate = true;
    report.strProjectorStatus = "InUse";
    report.strProjectorType =
        pushed == ToolAirPlay ? "AirPlay" : (pushed == ToolSmallPlait ? "SmallPlait" : "");
    report.bStart = true;
    report.nBusinessCnt = static_cast<int>(m_toolStack.Count());
    if (!ReportStatus(request, report)) {
        LOG_ERROR("Calling function %s() failed", "ReportStatus");
    }
    BroadcastStateChanged(request, m_toolStack.Top(), true);

    ToolFlags flags = CurrentToolFlags();
    flags[TF_IN_MEETING] = inMeeting;
    Parameter packet;
    if (m_bZarvoRecvBroadcast || m_bZarvoPushScreen) {
        MakeStartProjectorBroadcastPkt(m_toolStack.Top(), flags, packet, false);
    } else {
        MakeStartProjectorBroadcastPkt(m_toolStack.Top(), flags, packet, true);
        if (inMeeting && !CSystemInfo::GetInstance().IsDoubleScreen()) {
            if (!CallAbility(request, MeetingToolChanged("Show"), "MeetingApp", nullptr)) {
                LOG_INFO("CProjectorBusinessPlugin Trigger ability %s fail.", "ProjectorMeetingToolChanged");
            }
        }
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
    m_nProjectorType = 0;
    m_bTouchOn = false;
    m_hProjectorWnd = 0;
    UnwindToolStack();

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
    AbilityBroadcast(request, ToolbarState("Hide"));
    m_bToolBarShown = false;
    if (!CallAbility(request, MeetingToolChanged("Hide"), "MeetingApp", nullptr)) {
        LOG_INFO("CProjectorBusinessPlugin Trigger ability %s fail.", "ProjectorMeetingToolChanged");
    }
    LOG_TRACE_END("");
}

// ---------------------------------------------------------------- projector page and toolbar

void CProjectorBusinessPlugin::OnExitBoardEvt(const Package& request, const Parameter& /*param*/,
                                              Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    if (m_hProjectorWnd == 0) {
        LOG_TRACE_END("");
        return;
    }
    ToolFlags flags = CurrentToolFlags();
    Parameter packet;
    MakeToolBarBroadcastPkt(m_nProjectorType, flags, packet, true);
    m_bToolBarShown = true;
    if (!CallAbility(request, ProjectorToolBarShow(), "ProjectorApp", nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::toolbar show() Call EventTrigger Failed.");
    }
    AbilityBroadcast(request, packet);
    Parameter status = NewObject();
    status.Set("State", "Activate");
    status.Set("BusinessStatus", "Start");
    status.Set("BusinessCnt", static_cast<int32_t>(m_toolStack.Count()));
    status.Set("ProjectorStatus", "InUse");
    status.Set("ProjectorType", static_cast<int32_t>(m_nProjectorType));
    ReportStatus(request, status);
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnHostedNetworkSwChangedNotifyEvt(const Package& request,
                                                                 const Parameter& param,
                                                                 Parameter* /*result*/) {
    CapabilityCall(nullptr, request, "OnHostedNetworkSwChangedNotify", "object", &param);
}

void CProjectorBusinessPlugin::OnQuitProjectorEvt(const Package& request, const Parameter& /*param*/,
                                                  Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    Parameter body = NewObject();
    body.Set("Action", "Activate");
    body.Set("Parameter", Parameter());
    LOG_INFO("quitProjectorPage EventTrigger param=%s", body.ToString().c_str());
    if (!EventTrigger(request, body, "HomepageApp", QUERY_TIMEOUT_S, nullptr)) {
        LOG_ERROR("EventTrigger quitProjectorPage homepage fail");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnShowPopProjectorEvt(const Package& request, const Parameter& param,
                                                     Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    Parameter prompt(param.Value().isObject() ? param.Value() : Json::Value(Json::objectValue));
    prompt.Set("Action", "MeetingPromptShow");
    prompt.Set("Parameter", CopyOf(prompt));
    Parameter actions = NewObject();
    actions.Set("ProjectorApp", prompt);
    if (!CallAbility(request, actions, "ProjectorApp", nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnShowPopProjectorEvt() Call CapabilityCall Failed");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnActiveToolEvt(const Package& request, const Parameter& param,
                                               Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    bool show = param.GetString("MeetingTool") == "Show";
    if (!m_bToolBarShown) {
        LOG_TRACE_END("");
        return;
    }
    AbilityBroadcast(request, ToolbarState(show ? "MeetingToolSHOW" : "Hide"));
    Parameter meetingTool = NewObject();
    meetingTool.Set("State", "MeetingToolSHOW");
    meetingTool.Set("MeetingTool", show ? "Show" : "Hide");
    Parameter actions = NewObject();
    actions.Set("MeetingApp", meetingTool);
    if (!CallAbility(request, actions, "MeetingApp", nullptr)) {
        LOG_INFO("CProjectorBusinessPlugin Trigger ability %s fail.", "MeetingToolSHOW");
    }
    if (show) {
        if (!CallAbility(request, ProjectorToolBarShow(), "ProjectorApp", nullptr)) {
            LOG_ERROR("CProjectorBusinessPlugin::toolbar show() Call EventTrigger Failed.");
        }
    }
    LOG_TRACE_END("");
}
