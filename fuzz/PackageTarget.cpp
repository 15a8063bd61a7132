// A received payload parsed into a Package, then every getter, the writers and the Parameter accessors.
// Reading a document of any shape never raises; the written text never holds a line feed or a zero
// byte (the framing relies on both), frames itself as the writer rule says, and reads back into the
// same text.

#include <cstdint>
#include <string>

#include "fuzz/FuzzTargets.h"
#include "runtime/Package.h"
#include "tests/TestFrame.h"

namespace BrisvelFuzz {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
        if (extra == 9 || i + extra >= text.size()) {
            return false;
        }
        uint32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        static const uint32_t MINIMUM[] = {0, 0x80, 0x800, 0x10000};
        if (cp < MINIMUM[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Every member name and string of the document is strict UTF-8 (the writer escapes such text without
// loss; other bytes it replaces).
bool AllUtf8(const Json::Value& value) {
    if (value.isString()) {
        return IsUtf8(value.asString());
    }
    if (value.isObject()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!IsUtf8(it.name()) || !AllUtf8(*it)) {
                return false;
            }
        }
        return true;
    }
    if (value.isArray()) {
        for (const Json::Value& element : value) {
            if (!AllUtf8(element)) {
                return false;
            }
        }
    }
    return true;
}

bool FitsOnTheWire(const std::string& text) {
    return text.find('\n') == std::string::npos && text.find('\0') == std::string::npos;
}

void ReadParameter(const BrisvelBoard::Parameter& parameter) {
    const char* keys[] = {"Action", "Parameter", "Actions", "ProjectorType", "ProjectorHwnd", ""};
    for (const char* key : keys) {
        (void)parameter.GetString(key);
        (void)parameter.GetInt(key);
        BrisvelBoard::Parameter member = parameter.Get(key);
        (void)member.ToString();
    }
    const Json::Value& value = parameter.Value();
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            (void)parameter.GetString(name);
            (void)parameter.GetInt(name);
            (void)parameter.Get(name).IsNull();
        }
    }
}

}  // namespace

int FuzzPackage(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    BrisvelBoard::Package package;
    std::pair<bool, std::string> parsed = package.Parse(text);

    (void)package.GetSessionId();
    (void)package.GetSequence();
    (void)package.GetSender();
    (void)package.GetReceiver();
    (void)package.GetMsgType();
    (void)package.GetReqType();
    (void)package.GetResult();
    (void)package.GetErrCode();
    (void)package.GetErrMsg();
    (void)package.GetNeedResponse();
    (void)package.GetTimeout();
    (void)package.IsEmpty();
    (void)package.IsObject();

    BrisvelBoard::Parameter parameter = package.GetParameter();
    ReadParameter(parameter);
    std::string before = package.ToString();
    parameter.Set("FuzzKey", "changed");
    Check(package.ToString() == before, "changing the copy from GetParameter leaves the package as it was");

    std::string written = package.ToString();
    Check(FitsOnTheWire(written), "written JSON holds no line feed and no zero byte");
    Check(package.ToPacket() == Frame(written), "ToPacket frames ToString");
    Check(BrisvelBoard::Package::Frame(written) == package.ToPacket(), "Frame is the writer rule");

    BrisvelBoard::Package clone = package.Clone();
    Check(clone.ToString() == written && clone.ChannelId() == 0, "a clone writes as its original");
    clone.Set("Sender", "FuzzClone");
    if (package.IsObject()) {
        Check(package.ToString() == written, "writing a clone leaves the original as it was");
    }

    if (parsed.first) {
        // Text that is not UTF-8 is replaced once by the writer; from then on the text is stable.
        BrisvelBoard::Package again;
        std::pair<bool, std::string> reparsed = again.Parse(written);
        Check(reparsed.first, "written JSON parses again");
        std::string rewritten = again.ToString();
        if (AllUtf8(package.Document())) {
            Check(rewritten == written, "written JSON reads back into the same text");
        }
        BrisvelBoard::Package third;
        Check(third.Parse(rewritten).first && third.ToString() == rewritten,
              "written JSON reads back into the same text once it was written twice");
    }
    // A response made of anything received, as the processor makes it.
    BrisvelBoard::Package response = package.Clone();
    response.Set("MsgType", "Response");
    response.Set("Sender", package.GetReceiver());
    response.Set("Receiver", package.GetSender().empty() ? std::string("All") : package.GetSender());
    response.Set("Result", "Success");
    response.SetParameter(parameter);
    Check(FitsOnTheWire(response.ToString()), "a response holds no line feed and no zero byte");
    return 0;
}

}  // namespace BrisvelFuzz
