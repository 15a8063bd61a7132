#pragma once

#include <string>

#include <json/json.h>

#include "tools/bus/BusRecord.h"
#include "tools/bus/Scenario.h"

namespace BrisvelBoard {
namespace Tools {

// `pattern` is a part of `actual`: an object pattern needs every one of its members in `actual`, each
// matching; an array pattern needs an array of the same length, element by element; any other value
// must be equal (numbers by value, so 2 matches 2 and 2.0, but never "2").
bool JsonContains(const Json::Value& actual, const Json::Value& pattern);

// Where `actual` first departs from `pattern`, in the words of a report ("Parameter.Actions.ToolbarApp.
// IsEnable: expected 1, got 0"); "" when it contains the pattern. `path` names `actual` ("" at the top).
std::string FirstDifference(const Json::Value& actual, const Json::Value& pattern,
                            const std::string& path = "");

// The member at a dotted path ("Parameter.Actions.MeetingApp") exists (null counts as existing).
bool PathExists(const Json::Value& document, const std::string& path);

// A package the router delivered (or dropped for want of a receiver) meets the expectation.
bool Matches(const Expectation& expectation, const BusRecord& record);

}  // namespace Tools
}  // namespace BrisvelBoard
