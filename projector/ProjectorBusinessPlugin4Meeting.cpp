// Meeting and toolbar events: meeting state, annotation, clicks on the projector toolbar, and the
// meeting's pairing code.

#include "projector/ProjectorBusinessPlugin.h"

#include "logging/Log4Macros.h"
#include "projector/CSystemInfo.h"

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

namespace {

// The same text serves as the receiver passed to CallAbility and as the key under which
// MakeActions files the action, so both places must use one spelling.
const char* const APP_PROJECTOR = "ProjectorApp";
const char* const APP_MEETING = "MeetingApp";
const char* const APP_TOOLBAR = "ToolbarApp";
const char* const APP_EBOARD = "EBoardApp";
// Used for the calls made here straight to CapabilityCall and EventTrigger; CallAbility applies
// its own timeout.
const int ABILITY_TIMEOUT = 5;

}  // namespace

// Only the value 1 counts as on for m_bAnnotationEnabled, while the toolbar gets the number as it
// came: with IsEnable 2 the flag is false and the toolbar still receives 2. OnToolbarBNClickEvt
// reads the flag later to decide whether a click is ignored.
void CProjectorBusinessPlugin::OnMeetingAnnotationChangedEvt(const Package& request, const Parameter& param,
                                                             Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    int32_t enable = param.GetInt("IsEnable");
    m_bAnnotationEnabled = enable == 1;
    Parameter action;
    action.Set("State", "AnnotationStateNotify");
    action.Set("IsEnable", enable);
    if (!CallAbility(request, MakeActions(APP_TOOLBAR, action), APP_TOOLBAR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::annotationChangedEvt() CapabilityCall Failed.");
    }
    LOG_TRACE_END("");
}

// Joining a meeting and the end of a share both stop the projection; leaving does not, and an
// unknown status is just forwarded. The stop is sent before the forwarded state, so the projector
// application is asked to stop first. A failed call is logged and the next one still goes out.
void CProjectorBusinessPlugin::OnMeetingStateChangedEvt(const Package& request, const Parameter& param,
                                                        Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    std::string status = param.GetString("MeetingStatus");
    bool stopProjection = false;
    if (status == "JoinMeetingSuccess") {
        m_bInMeeting = true;
        stopProjection = true;
    } else if (status == "LeaveMeetingSuccess") {
        m_bInMeeting = false;
        // Without this reset, toolbar clicks would stay ignored after the meeting if annotation
        // was on when it ended.
        m_bAnnotationEnabled = false;
        LOG_INFO("ziv LEAVE_MEETING_SUCCESS!");
        if (m_hProjectorWnd != 0 && !CSystemInfo::GetInstance().IsDoubleScreen()) {
            Parameter toolbar;
            toolbar.Set("State", "LeaveMeetingSuccess");
            Parameter body;
            body.Set("Actions", MakeActions(APP_TOOLBAR, toolbar));
            LOG_INFO("OnMeetingStateChangedEvt CapabilityCall param=%s", body.ToString().c_str());
            // No receiver is passed, as in AbilityBroadcast; the key inside Actions is what names
            // the toolbar.
            if (!CapabilityCall(request, body, nullptr, nullptr, ABILITY_TIMEOUT)) {
                LOG_ERROR("CapabilityCall OnSelfActivate unsuccessful");
            }
        }
    } else if (status == "MorvathMeetingStopShareEnd") {
        LOG_INFO("ziv MORVATHMEETING_STOPSHARE!");
        stopProjection = true;
    }

    if (stopProjection) {
        Parameter stop;
        stop.Set("Action", "AbilityStopProjection");
        if (!CallAbility(request, MakeActions(APP_PROJECTOR, stop), APP_PROJECTOR, nullptr)) {
            LOG_ERROR("CProjectorBusinessPlugin::OnMeetingStateChangedEvt() CapabilityCall Failed.");
        }
    }

    // Every meeting state reaches the projector application.
    Parameter forward = MakeActions(APP_PROJECTOR, MakeAppAction("AbilityMeetingStateChanged", param));
    if (!CallAbility(request, forward, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnMeetingStateChangedEvt() CapabilityCall Failed");
    }
    LOG_TRACE_END("");
}

// The projector application answers a click first, and the new touch or full-screen state is taken
// from that answer, not toggled here. What follows depends on the button; for a button id not
// listed below, nothing more is sent.
void CProjectorBusinessPlugin::OnToolbarBNClickEvt(const Package& request, const Parameter& param,
                                                   Parameter* /*result*/) {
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
        m_bTouchOn = answer.GetInt("touchAble") >= 1;
        // Taken after the member is stored, so that flags drawn from the plugin's state show the
        // new touch setting.
        ToolFlags flags = CurrentToolFlags();
        Parameter packet;
        MakeToolBarBroadcastPkt(m_toolStack.Top(), flags, packet, true);
        AbilityBroadcast(request, packet);
    } else if (button == "btnFullScreen") {
        m_bFullScreen = answer.GetInt("btnFullScreen") >= 1;
        ToolFlags flags = CurrentToolFlags();
        // The full-screen packet is built as outside a meeting, whatever the meeting state.
        flags[TF_IN_MEETING] = false;
        // Hidden only when both modes run: receiving true and pushing true gives show false, while
        // either one alone gives true.
        bool show = !(m_bZarvoRecvBroadcast && m_bZarvoPushScreen);
        Parameter packet;
        // With the meeting flag cleared, the builder's guide-page case cannot apply, so the packet
        // hides the prompt and carries the projector's Show action even with the guide page on
        // top.
        MakeActiveBroadcastPkt(m_toolStack.Top(), flags, param, packet, show);
        AbilityBroadcast(request, packet);
    } else if (button == "btnMarkUp") {
        // Mark-up hands the current picture to the whiteboard; the meeting tool goes away until the
        // next projection window or the return from the whiteboard.
        m_bToolBarShown = false;
        Parameter meetingTool;
        meetingTool.Set("State", "ProjectorMeetingToolChanged");
        meetingTool.Set("MeetingTool", "Hide");
        if (!CallAbility(request, MakeActions(APP_MEETING, meetingTool), APP_MEETING, nullptr)) {
            LOG_INFO("CProjectorBusinessPlugin Trigger ability %s fail.", "ProjectorMeetingToolChanged");
        }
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
    Parameter actions = MakeActions(APP_PROJECTOR, MakeAppAction("AbilityFreshMeetingQrcode", param));
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnFreshMeetingQrCodeEvt() CapabilityCall Failed");
    }
    LOG_TRACE_END("");
}
