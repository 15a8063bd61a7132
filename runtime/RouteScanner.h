#pragma once

#include <cstddef>
#include <string>

#include "runtime/Package.h"

namespace BrisvelBoard {

// What routing needs of a payload: whether the text reads as a JSON object, and its top-level
// "Sender", "Receiver" and "MsgType" members (the router reads the first two, the plug-in's
// receiving thread the last two).
struct RouteFields {
    enum class Kind {
        Absent,  // no such member
        Null,    // the member is null
        Text,    // the member is a string; its decoded bytes are in the text field
        Other,   // a number, a boolean, an object or an array
    };

    bool bObject = false;  // the payload parses, by the Package reading rules, into an object
    Kind sender = Kind::Absent;
    std::string strSender;
    Kind receiver = Kind::Absent;
    std::string strReceiver;
    Kind msgType = Kind::Absent;
    std::string strMsgType;

    bool operator==(const RouteFields& other) const {
        return bObject == other.bObject && sender == other.sender && strSender == other.strSender &&
               receiver == other.receiver && strReceiver == other.strReceiver && msgType == other.msgType &&
               strMsgType == other.strMsgType;
    }
    bool operator!=(const RouteFields& other) const { return !(*this == other); }
};

// Reads `size` bytes of payload without building a document. It accepts and refuses exactly what
// Package::Parse accepts and refuses (the JsonCpp reader with comments allowed and not collected:
// comments, trailing commas, text after the first value, the nesting limit of 1000, a name given twice
// keeps its last value, escaped names are compared once decoded), and reports the members as the parsed
// document holds them. Every field but `bObject` stays at its default unless the payload is an
// object.
RouteFields ScanRouteFields(const char* data, size_t size);

// The same fields read from a parsed package (`parsed` is the flag Package::Parse gave); the reference
// that ScanRouteFields is held to.
RouteFields RouteFieldsOf(const Package& package, bool parsed);

}  // namespace BrisvelBoard
