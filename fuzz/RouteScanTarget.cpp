// The routing scanner against the full parse: for every input, and for the input placed where a value
// and where a member of the root object stand, the scanner finds the text an object exactly when the
// parse does, and the same "Sender", "Receiver" and "MsgType".

#include <cstdint>
#include <string>

#include "fuzz/FuzzTargets.h"
#include "runtime/Package.h"
#include "runtime/RouteScanner.h"

namespace BrisvelFuzz {

namespace {

void Compare(const std::string& text) {
    BrisvelBoard::Package package;
    bool parsed = package.Parse(text).first;
    BrisvelBoard::RouteFields full = BrisvelBoard::RouteFieldsOf(package, parsed);
    BrisvelBoard::RouteFields scanned = BrisvelBoard::ScanRouteFields(text.data(), text.size());
    Check(scanned.bObject == full.bObject, "the scanner reads an object exactly when the parse does");
    Check(scanned == full, "the scanner finds the parse's \"Sender\", \"Receiver\" and \"MsgType\"");
}

}  // namespace

int FuzzRouteScan(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Compare(text);
    Compare("{\"Sender\":" + text + "}");
    Compare("{\"Receiver\":\"B\"," + text);
    Compare("{\"Parameter\":[" + text + "],\"Sender\":\"A\"}");
    return 0;
}

}  // namespace BrisvelFuzz
