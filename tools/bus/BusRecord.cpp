/*
 * Turns bus packages and raw bytes into short texts for a timeline or a log. MessageKind and
 * MessageAction classify a package by its message and request type, and CompactPayload and
 * EscapeBytes make bounded previews that tell how much was cut. The functions keep no state, and a
 * missing or oddly typed JSON member gives an empty text instead of an error.
 */
#include "tools/bus/BusRecord.h"

#include <cstdio>

namespace BrisvelBoard {
namespace Tools {

const char* KindName(BusRecord::Kind kind) {
    switch (kind) {
        case BusRecord::Kind::Connected:
            return "connected";
        case BusRecord::Kind::Registered:
            return "registered";
        case BusRecord::Kind::Routed:
            return "routed";
        case BusRecord::Kind::Unrouted:
            return "unrouted";
        case BusRecord::Kind::Malformed:
            return "malformed";
        case BusRecord::Kind::Stray:
            return "stray";
        case BusRecord::Kind::Injected:
            return "injected";
        case BusRecord::Kind::Disconnected:
            return "disconnected";
        case BusRecord::Kind::Note:
            return "note";
        case BusRecord::Kind::Started:
            return "started";
        case BusRecord::Kind::TimedOut:
            return "timed-out";
        case BusRecord::Kind::Unanswered:
            return "unanswered";
    }
    // Reached only for a value outside the enumeration, as each kind returns from the switch.
    return "?";
}

std::string MessageKind(const Package& package) {
    std::string msgType = package.GetMsgType();
    if (msgType == "Request") {
        std::string reqType = package.GetReqType();
        return reqType.empty() ? "Request" : reqType;
    }
    if (msgType == "Response") {
        return "Response";
    }
    return msgType.empty() ? "?" : msgType;
}

namespace {
// Returns a pointer into `object`, valid only as long as that value lives and is not changed. A
// missing key and a non-object both give nullptr, so lookups can be chained without type checks.
const Json::Value* Member(const Json::Value& object, const char* key) {
    if (!object.isObject()) {
        return nullptr;
    }
    return object.find(key, key + std::char_traits<char>::length(key));
}

std::string TextOf(const Json::Value* value) {
    if (value == nullptr || value->isNull() || value->isObject() || value->isArray()) {
        return std::string();
    }
    // Strings come back without quotes; numbers and booleans as their JSON text.
    return value->isString() ? value->asString() : Package::WriteJson(*value);
}
}  // namespace

std::string MessageAction(const Package& package) {
    const Json::Value& document = package.Document();
    const Json::Value* parameter = Member(document, "Parameter");
    std::string msgType = package.GetMsgType();
    std::string reqType = package.GetReqType();
    // Tested before the request type, so the answer to a registration shows its result and not
    // "register".
    if (msgType == "Response") {
        std::string result = package.GetResult();
        std::string code = package.GetErrCode();
        return code.empty() ? result : result + " " + code;
    }
    // Has to precede the parameter check, because a registration may carry no "Parameter" at all.
    if (reqType == "RegTrace") {
        return "register";
    }
    if (parameter == nullptr) {
        return std::string();
    }
    if (reqType == "Event") {
        return TextOf(Member(*parameter, "Action"));
    }
    if (reqType == "Query") {
        std::string keys;
        if (parameter->isObject()) {
            // JsonCpp keeps members sorted by key, so {"b":1,"a":2} gives "a,b" whatever the order
            // in the message.
            for (const std::string& name : parameter->getMemberNames()) {
                keys += (keys.empty() ? "" : ",") + name;
            }
        }
        return keys;
    }
    if (reqType == "Ability") {
        const Json::Value* actions = Member(*parameter, "Actions");
        if (actions == nullptr || !actions->isObject()) {
            return std::string();
        }
        std::string receiver = package.GetReceiver();
        // With receiver "X", {"X":{"Action":"open"}} gives "open". A receiver without an entry of
        // its own, as "All" normally is, falls through to the joined names, such as "X+Y".
        const Json::Value* own = Member(*actions, receiver.c_str());
        if (own != nullptr && own->isObject()) {
            std::string action = TextOf(Member(*own, "Action"));
            return action.empty() ? TextOf(Member(*own, "State")) : action;
        }
        std::string apps;
        for (const std::string& name : actions->getMemberNames()) {
            apps += (apps.empty() ? "" : "+") + name;
        }
        return apps;
    }
    return std::string();
}

std::string CompactPayload(const Package& package, size_t limit) {
    const Json::Value* parameter = Member(package.Document(), "Parameter");
    if (parameter == nullptr) {
        return std::string();
    }
    std::string text = Package::WriteJson(*parameter);
    if (text.size() > limit) {
        // Computed before the resize, which loses the full length. The suffix comes on top of the
        // limit: 100 bytes with a limit of 60 give 60 bytes and "...(+40 bytes)".
        size_t more = text.size() - limit;
        text.resize(limit);
        text += "...(+" + std::to_string(more) + " bytes)";
    }
    return text;
}

std::string EscapeBytes(const std::string& bytes, size_t limit) {
    std::string out;
    // The limit counts input bytes, not output characters; one byte can grow to four, as 0x01 does
    // to \x01.
    size_t n = bytes.size() < limit ? bytes.size() : limit;
    for (size_t i = 0; i < n; ++i) {
        // Where char is signed, a byte such as 0xE9 would be negative; the cast keeps the
        // comparisons and the hex digits right.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            // Doubled so that a backslash followed by n in the input stays distinct from an
            // escaped newline.
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (bytes.size() > n) {
        out += "...(+" + std::to_string(bytes.size() - n) + " bytes)";
    }
    return out;
}

}  // namespace Tools
}  // namespace BrisvelBoard
