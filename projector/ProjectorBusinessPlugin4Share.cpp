#include "projector/ProjectorBusinessPlugin.h"

#include "logging/Log4Macros.h"

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

void CProjectorBusinessPlugin::OnWiFiChangedEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnEduModelChangedEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                    Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnZarvoPushScreenEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                    Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnZarvoRecvBroadcastEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                       Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnZarvoPullScreenEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                    Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnZarvoEducationSaveRoomEvt(const Package& /*request*/,
                                                           const Parameter& /*param*/,
                                                           Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnZarvoEducationDeleteRoomEvt(const Package& /*request*/,
                                                             const Parameter& /*param*/,
                                                             Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}
