/*
 * Decides whether a recorded bus package fits an expectation, and words the first mismatch for a
 * report. Matches tests the plain fields first and then hands the document to JsonContains for the
 * pattern and to PathExists for members that must be missing. FirstDifference walks the same way
 * as JsonContains and falls back on it for leaves, so the two must change together: its text is
 * empty exactly when JsonContains is true.
 */
#include "tools/bus/Matcher.h"

namespace BrisvelBoard {
namespace Tools {

namespace {
// Integers are compared as integers because a double cannot tell 9007199254740993 from
// 9007199254740992. 3 equals 3.0, as JsonCpp counts a whole real as integral; -1 and
// 18446744073709551615 share no integer type and differ.
bool NumbersEqual(const Json::Value& a, const Json::Value& b) {
    if (a.isIntegral() && b.isIntegral()) {
        if (a.isInt64() && b.isInt64()) {
            return a.asInt64() == b.asInt64();
        }
        if (a.isUInt64() && b.isUInt64()) {
            return a.asUInt64() == b.asUInt64();
        }
        return false;
    }
    return a.asDouble() == b.asDouble();
}
}  // namespace

// Members of `actual` that the pattern lacks are ignored at any depth, so {} fits any object.
// Arrays need the same length and order, though their elements may again hold extra members.
bool JsonContains(const Json::Value& actual, const Json::Value& pattern) {
    if (pattern.isObject()) {
        if (!actual.isObject()) {
            return false;
        }
        for (const std::string& key : pattern.getMemberNames()) {
            if (!actual.isMember(key) || !JsonContains(actual[key], pattern[key])) {
                return false;
            }
        }
        return true;
    }
    if (pattern.isArray()) {
        if (!actual.isArray() || actual.size() != pattern.size()) {
            return false;
        }
        for (Json::ArrayIndex i = 0; i < pattern.size(); ++i) {
            if (!JsonContains(actual[i], pattern[i])) {
                return false;
            }
        }
        return true;
    }
    // The isBool tests keep true from being matched with 1; booleans go on to the type comparison
    // below.
    if (pattern.isNumeric() && !pattern.isBool()) {
        return actual.isNumeric() && !actual.isBool() && NumbersEqual(actual, pattern);
    }
    if (pattern.type() != actual.type()) {
        return false;
    }
    return pattern == actual;
}

std::string FirstDifference(const Json::Value& actual, const Json::Value& pattern, const std::string& path) {
    std::string here = path.empty() ? std::string("the package") : path;
    if (pattern.isObject() && actual.isObject()) {
        for (const std::string& key : pattern.getMemberNames()) {
            std::string child = path.empty() ? key : path + "." + key;
            if (!actual.isMember(key)) {
                return child + ": expected " + Package::WriteJson(pattern[key]) + ", missing";
            }
            std::string difference = FirstDifference(actual[key], pattern[key], child);
            if (!difference.empty()) {
                return difference;
            }
        }
        return std::string();
    }
    // Arrays of different length skip this branch and are reported whole at the end, not by
    // element.
    if (pattern.isArray() && actual.isArray() && actual.size() == pattern.size()) {
        for (Json::ArrayIndex i = 0; i < pattern.size(); ++i) {
            std::string difference =
                FirstDifference(actual[i], pattern[i], here + "[" + std::to_string(i) + "]");
            if (!difference.empty()) {
                return difference;
            }
        }
        return std::string();
    }
    if (JsonContains(actual, pattern)) {
        return std::string();
    }
    return here + ": expected " + Package::WriteJson(pattern) + ", got " + Package::WriteJson(actual);
}

// Follows a dotted path such as "Parameter.Volume" through objects only, so array elements cannot
// be reached. A member holding null exists.
bool PathExists(const Json::Value& document, const std::string& path) {
    const Json::Value* node = &document;
    size_t start = 0;
    while (start <= path.size()) {
        size_t dot = path.find('.', start);
        std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!node->isObject() || !node->isMember(key)) {
            return false;
        }
        node = &(*node)[key];
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
    return true;
}

// Empty fields and a null `match` accept anything, but only records of routed or unrouted packages
// can fit.
bool Matches(const Expectation& expectation, const BusRecord& record) {
    if (record.kind != BusRecord::Kind::Routed && record.kind != BusRecord::Kind::Unrouted) {
        return false;
    }
    if (!expectation.strFrom.empty() && record.strFrom != expectation.strFrom) {
        return false;
    }
    if (!expectation.strTo.empty() && record.strReceiver != expectation.strTo) {
        return false;
    }
    if (!expectation.strKind.empty() && MessageKind(record.package) != expectation.strKind) {
        return false;
    }
    if (!expectation.strAction.empty() && MessageAction(record.package) != expectation.strAction) {
        return false;
    }
    const Json::Value& document = record.package.Document();
    if (!expectation.match.isNull() && !JsonContains(document, expectation.match)) {
        return false;
    }
    for (const std::string& path : expectation.absent) {
        if (PathExists(document, path)) {
            return false;
        }
    }
    return true;
}

}  // namespace Tools
}  // namespace BrisvelBoard
