#pragma once

// Reading the abilities and events the plug-in sent, for the tests of the lifecycle, share and meeting
// handlers (on top of FakeBus.h).

#include <string>
#include <vector>

#include "projector/FakeBus.h"

namespace ProjectorTest {

// The "Actions" object of a sent ability ({application: action object}).
inline Json::Value ActionsOf(const Package& p) {
    return Body(p)["Actions"];
}

// The body of the only message with this summary line; null, and the test fails, when there is not
// exactly one.
inline Json::Value OnlyBody(const std::vector<Package>& sent, const std::string& summary) {
    std::vector<Package> found = Select(sent, summary);
    if (found.size() != 1) {
        ADD_FAILURE() << found.size() << " messages \"" << summary << "\" among "
                      << ::testing::PrintToString(Summaries(sent));
        return Json::Value();
    }
    return Body(found.front());
}

// The actions of the only message with this summary line.
inline Json::Value OnlyActions(const std::vector<Package>& sent, const std::string& summary) {
    return OnlyBody(sent, summary)["Actions"];
}

// The body of the only broadcast to every application.
inline Json::Value OnlyBroadcast(const std::vector<Package>& sent) {
    return OnlyActions(sent, "Ability All");
}

// The "Parameter" of the only event with this summary line ("Event Business_Platform StateChanged").
inline Json::Value OnlyEventParameter(const std::vector<Package>& sent, const std::string& summary) {
    return OnlyBody(sent, summary)["Parameter"];
}

// A JSON object with one member.
inline Json::Value Object1(const std::string& key, const Json::Value& value) {
    Json::Value object(Json::objectValue);
    object[key] = value;
    return object;
}

}  // namespace ProjectorTest
