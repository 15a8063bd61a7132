// Screen-share and education events: the three wireless share modes, Wi-Fi changes, and the education
// mode and rooms, which the projector application handles.

#include "projector/ProjectorBusinessPlugin.h"

#include "logging/Log4Macros.h"

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

namespace {

const char* const APP_PROJECTOR = "ProjectorApp";
// The one text that switches a mode on; a different or absent value counts as stopped in the three
// handlers that compare with it.
const char* const SHARE_START = "Start";

}  // namespace

// Forwards only a real change: equal texts are dropped, and so is an event in which both fields
// are absent.
void CProjectorBusinessPlugin::OnWiFiChangedEvt(const Package& request, const Parameter& param,
                                                Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    if (param.GetString("NewStatus") != param.GetString("OldStatus")) {
        Parameter actions = MakeActions(APP_PROJECTOR, MakeEchoedAppAction(param, "AbilityWiFiChanged"));
        if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
            LOG_ERROR("CProjectorBusinessPlugin::OnWiFiChangedEvt() Call CapabilityCall Failed");
        }
    }
    LOG_TRACE_END("");
}

// The projector application gets the event's parameter whole under Parameter; a failed call is
// logged and not repeated.
void CProjectorBusinessPlugin::OnEduModelChangedEvt(const Package& request, const Parameter& param,
                                                    Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    Parameter actions = MakeActions(APP_PROJECTOR, MakeAppAction("AbilityEduModelChanged", param));
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnEduModelChangedEvt() Call CapabilityCall Failed");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnZarvoPushScreenEvt(const Package& request, const Parameter& param,
                                                    Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    // Stored before the type check, so the flag follows the event even when no toolbar packet goes
    // out. OnToolbarBNClickEvt combines it with m_bZarvoRecvBroadcast when it builds the
    // full-screen packet.
    m_bZarvoPushScreen = param.GetString("ZarvoPushScreen") == SHARE_START;
    if (m_nProjectorType > ToolGuidePage) {
        // While the terminal pushes its screen the projector toolbar is hidden, and shown again after.
        ToolFlags flags = CurrentToolFlags();
        Parameter packet;
        // The negated flag is bShow: a start gives false and Hide. On two screens
        // MakeToolBarBroadcastPkt hides the toolbar after a stop too.
        MakeToolBarBroadcastPkt(m_toolStack.Top(), flags, packet, !m_bZarvoPushScreen);
        AbilityBroadcast(request, packet);
    } else {
        LOG_INFO("CProjectorBusinessPlugin::OnZarvoPushScreenEvt() ProjectorType = %d", m_nProjectorType);
    }
    LOG_TRACE_END("");
}

// Differs from the push handler in that the projector type is not checked; MakeToolBarBroadcastPkt
// then decides from the top of the tool stack what the toolbar does.
void CProjectorBusinessPlugin::OnZarvoRecvBroadcastEvt(const Package& request, const Parameter& param,
                                                       Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    std::string value = param.GetString("ZarvoRecvBroadcast");
    LOG_INFO("zivziv OnZarvoRecvBroadcastEvt strV = %s", value.c_str());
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
    // Passing true ends as bShow false inside MakeRecvBroadcastPkt, so a start hides the toolbar
    // and a stop lets it show again for a tool that has one.
    MakeRecvBroadcastPkt(m_toolStack.Top(), flags, packet, m_bZarvoRecvBroadcast);
    AbilityBroadcast(request, packet);
    LOG_TRACE_END("");
}

// A start is only remembered; the broadcast goes out on the stop, and on a repeated stop as well,
// since the old value is not compared.
void CProjectorBusinessPlugin::OnZarvoPullScreenEvt(const Package& request, const Parameter& param,
                                                    Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    m_bZarvoPullScreen = param.GetString("ZarvoPullScreen") == SHARE_START;
    if (!m_bZarvoPullScreen) {
        SendPullScreenBroadcast(request);
    }
    LOG_TRACE_END("");
}

// Passes the event on without reading it, nested under Parameter; the deletion below works alike
// and differs in the action name.
void CProjectorBusinessPlugin::OnZarvoEducationSaveRoomEvt(const Package& request, const Parameter& param,
                                                           Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    Parameter actions = MakeActions(APP_PROJECTOR, MakeAppAction("AbilityEducationSaveRoom", param));
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnZarvoEducationSaveRoomEvt() Call CapabilityCall Failed");
    }
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnZarvoEducationDeleteRoomEvt(const Package& request, const Parameter& param,
                                                             Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    Parameter actions = MakeActions(APP_PROJECTOR, MakeAppAction("AbilityEducationDeleteRoom", param));
    if (!CallAbility(request, actions, APP_PROJECTOR, nullptr)) {
        LOG_ERROR("CProjectorBusinessPlugin::OnZarvoEducationDeleteRoomEvt() Call CapabilityCall Failed");
    }
    LOG_TRACE_END("");
}
