#include "projector/ProjectorBusinessPlugin.h"

#include "logging/Log4Macros.h"

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

void CProjectorBusinessPlugin::OnMeetingStateChangedEvt(const Package& /*request*/,
                                                        const Parameter& /*param*/, Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnToolbarBNClickEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                   Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnFreshMeetingQrCodeEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                       Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnMeetingAnnotationChangedEvt(const Package& /*request*/,
                                                             const Parameter& /*param*/,
                                                             Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}
