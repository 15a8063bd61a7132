#include "projector/ProjectorBusinessPlugin.h"

#include "logging/Log4Macros.h"

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

void CProjectorBusinessPlugin::OnResetEvt(const Package& /*request*/, const Parameter& /*param*/,
                                          Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnQuitApplicationEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                    Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnChangeLanguageEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                   Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnNetworkStateChangeEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                       Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnRefreshTokenEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                 Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnAppChangedEvt(const Package& /*request*/, const Parameter& /*param*/,
                                               Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}

void CProjectorBusinessPlugin::OnAppInitializeEvt(const Package& /*request*/, const Parameter& /*param*/,
                                                  Parameter* /*result*/) {
    LOG_TRACE_SCOPE();
    LOG_TRACE_END("");
}
