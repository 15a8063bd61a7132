#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <json/json.h>

namespace BrisvelBoard {

// A handle on one JSON value: the payload of a Package, and the argument and result objects of the
// handlers. Copies share the value; Get() and the JSON-value constructor copy it.
class Parameter {
public:
    Parameter();
    explicit Parameter(const Json::Value& value);
    explicit Parameter(Json::Value&& value);

    // Write one member. A value that is neither null nor an object is left unchanged.
    void Set(const std::string& key, const std::string& text);
    void Set(const std::string& key, const char* text);
    void Set(const std::string& key, int32_t value);
    void Set(const std::string& key, const Parameter& value);

    // Read one member; absent, null or of another type gives "" / 0 / a null value.
    std::string GetString(const std::string& key) const;
    int32_t GetInt(const std::string& key) const;
    Parameter Get(const std::string& key) const;

    Json::Value GetValue() const { return *m_value; }
    // The value itself, moved out when this handle is its only owner, copied otherwise.
    Json::Value TakeValue();
    const Json::Value& Value() const { return *m_value; }
    Json::Value& Value() { return *m_value; }
    bool IsNull() const { return m_value->isNull(); }
    std::string ToString() const;

private:
    std::shared_ptr<Json::Value> m_value;
};

// One bus message: a JSON document with routing members and a "Parameter" payload, plus the id of
// the channel it arrived on (never written into the text). Copies share the document.
class Package {
public:
    Package();
    explicit Package(const Json::Value& value);
    explicit Package(Json::Value&& value);

    std::string GetSessionId() const { return GetText("SessionId"); }
    std::string GetSequence() const { return GetText("Sequence"); }
    std::string GetSender() const { return GetText("Sender"); }
    std::string GetReceiver() const { return GetText("Receiver"); }
    std::string GetMsgType() const { return GetText("MsgType"); }
    std::string GetReqType() const { return GetText("ReqType"); }
    std::string GetResult() const { return GetText("Result"); }
    std::string GetErrCode() const { return GetText("ErrCode"); }
    std::string GetErrMsg() const { return GetText("ErrMsg"); }
    bool GetNeedResponse() const;
    uint32_t GetTimeout() const;
    Parameter GetParameter() const;
    void SetParameter(const Parameter& parameter);
    // The same, taking the value over when nobody else shares it (a handler's result).
    void SetParameter(Parameter&& parameter);

    // Writes one member of the document (the first write turns a null document into an object).
    void Set(const char* key, const std::string& text);
    void Set(const char* key, const char* text);
    void Set(const char* key, bool flag);
    void SetUInt(const char* key, uint32_t value);

    // A received request whose document is built where it is worked on (TransChannel::RecvRoutable):
    // the text, with the "Receiver" and "MsgType" a scan of it found (GetReceiver and GetMsgType give
    // them; every other member reads as absent until ParseText).
    static Package Unparsed(std::string text, std::string receiver, std::string msgType);
    bool IsUnparsed() const { return m_pUnparsed != nullptr; }
    // Reads an unparsed package's text into its document, as Parse does; the package is then an
    // ordinary one, and an empty one when the text does not parse.
    std::pair<bool, std::string> ParseText();

    // Null document, empty object or empty array: nothing was received. An unparsed package is not
    // empty.
    bool IsEmpty() const;
    // The document's root is an object (anything else is not a message).
    bool IsObject() const { return m_document->isObject(); }

    std::string ToString() const;
    std::string ToPacket() const;
    std::pair<bool, std::string> Parse(const std::string& text);
    std::pair<bool, std::string> Parse(const char* begin, const char* end);
    Package Clone() const;
    // The document itself, moved out when this package is its only holder (the package is left
    // empty), copied otherwise.
    Json::Value TakeDocument();

    int32_t ChannelId() const { return m_nChannelId; }
    void SetChannelId(int32_t id) { m_nChannelId = id; }

    const Json::Value& Document() const { return *m_document; }
    Json::Value& Document() { return *m_document; }

    static std::string GenSequence();

    // The writer and reader settings of the bus, shared by every Package and Parameter.
    static std::string WriteJson(const Json::Value& value);
    static std::string Frame(const std::string& json);

private:
    std::string GetText(const char* key) const;

    struct UnparsedText {
        std::string text;
        std::string receiver;
        std::string msgType;
    };

    std::shared_ptr<Json::Value> m_document;
    std::shared_ptr<const UnparsedText> m_pUnparsed;
    int32_t m_nChannelId = 0;
};

}  // namespace BrisvelBoard
