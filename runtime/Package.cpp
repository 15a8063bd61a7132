#include "runtime/Package.h"

#include <atomic>
#include <cstring>
#include <sstream>

#include "logging/Log4Macros.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Mutex.h"
#include "platform/Random.h"

namespace BrisvelBoard {

namespace {

// One writer and one reader per thread, configured as the bus requires: compact output with sorted
// members and lower-case \u escapes; comments accepted and dropped, depth limit 1000, trailing text
// ignored.
Json::StreamWriter& Writer() {
    // Built on the first call in each thread and then reused. Writing changes the writer's
    // internal state, so one instance per thread avoids a lock.
    thread_local std::unique_ptr<Json::StreamWriter> s_writer = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    return *s_writer;
}

Json::CharReader& Reader() {
    thread_local std::unique_ptr<Json::CharReader> s_reader = [] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    return *s_reader;
}

// Text of a scalar member; objects and arrays read as absent.
std::string ScalarText(const Json::Value& value) {
    // Numbers and booleans come back as text: 5 gives "5" and true gives "true". Integers go
    // through the 64-bit accessors, so large values keep all their digits. A null member falls to
    // the default branch and gives "".
    switch (value.type()) {
        case Json::stringValue:
            return value.asString();
        case Json::intValue:
            return std::to_string(value.asLargestInt());
        case Json::uintValue:
            return std::to_string(value.asLargestUInt());
        case Json::realValue:
        case Json::booleanValue:
            return value.asString();
        default:
            return std::string();
    }
}

// Looks a member up without inserting it. The type test comes first because find raises an
// exception on a value that is neither null nor an object; a null document also ends here and
// reads as having no members.
const Json::Value* Member(const Json::Value& object, const char* key) {
    if (!object.isObject()) {
        return nullptr;
    }
    return object.find(key, key + std::strlen(key));
}

}  // namespace

// ---------------------------------------------------------------- Parameter

Parameter::Parameter() : m_value(std::make_shared<Json::Value>()) {}
Parameter::Parameter(const Json::Value& value) : m_value(std::make_shared<Json::Value>(value)) {}
Parameter::Parameter(Json::Value&& value) : m_value(std::make_shared<Json::Value>(std::move(value))) {}

void Parameter::Set(const std::string& key, const std::string& text) {
    // A null value becomes an object on the first assignment. On an array or a scalar the call
    // does nothing, because indexing those by name would throw.
    if (m_value->isNull() || m_value->isObject()) {
        (*m_value)[key] = text;
    }
}

void Parameter::Set(const std::string& key, const char* text) {
    // A null pointer is stored as empty text; building a std::string from null is undefined.
    Set(key, std::string(text ? text : ""));
}

void Parameter::Set(const std::string& key, int32_t value) {
    if (m_value->isNull() || m_value->isObject()) {
        (*m_value)[key] = Json::Value(static_cast<Json::Int>(value));
    }
}

void Parameter::Set(const std::string& key, const Parameter& value) {
    if (m_value->isNull() || m_value->isObject()) {
        Json::Value copy = *value.m_value;  // copied first: `value` may share our own document
        (*m_value)[key] = std::move(copy);
    }
}

// A missing key and an object or array member both give "", so the result alone does not tell
// absent from empty.
std::string Parameter::GetString(const std::string& key) const {
    const Json::Value* member = Member(*m_value, key.c_str());
    return member ? ScalarText(*member) : std::string();
}

int32_t Parameter::GetInt(const std::string& key) const {
    const Json::Value* member = Member(*m_value, key.c_str());
    if (member == nullptr) {
        return 0;
    }
    if (member->isInt()) {
        return member->asInt();
    }
    if (member->isUInt() && member->asUInt() <= 0x7FFFFFFFu) {
        return static_cast<int32_t>(member->asUInt());
    }
    // A fraction is cut toward zero, so 2.7 gives 2. The range test must come before asInt, which
    // throws on a value that does not fit: 3000000000 fails it and gives 0, and so does the text
    // "12", which is never converted.
    if (member->isDouble() && member->isConvertibleTo(Json::intValue)) {
        return member->asInt();
    }
    return 0;
}

// Returns a deep copy of the member, so changes to the result do not reach this parameter. A
// missing key gives an empty parameter, not an error.
Parameter Parameter::Get(const std::string& key) const {
    const Json::Value* member = Member(*m_value, key.c_str());
    return member ? Parameter(*member) : Parameter();
}

// Moves the content out when this object is the sole holder and leaves null behind; otherwise it
// copies, so that the other holders keep their content. The count is only meaningful while no
// other thread copies or drops the same shared value.
Json::Value Parameter::TakeValue() {
    if (m_value.use_count() == 1) {
        return std::move(*m_value);
    }
    return *m_value;
}

std::string Parameter::ToString() const {
    return Package::WriteJson(*m_value);
}

// ---------------------------------------------------------------- Package

Package::Package() : m_document(std::make_shared<Json::Value>()) {}
Package::Package(const Json::Value& value) : m_document(std::make_shared<Json::Value>(value)) {}
Package::Package(Json::Value&& value) : m_document(std::make_shared<Json::Value>(std::move(value))) {}

std::string Package::GetText(const char* key) const {
    // Before ParseText the document is still empty, so these two keys are answered from the
    // strings kept beside the raw text. Any other key falls through to the document and reads as
    // "". After ParseText all keys come from the document.
    if (m_pUnparsed) {
        if (std::strcmp(key, "Receiver") == 0) {
            return m_pUnparsed->receiver;
        }
        if (std::strcmp(key, "MsgType") == 0) {
            return m_pUnparsed->msgType;
        }
    }
    const Json::Value* member = Member(*m_document, key);
    return member ? ScalarText(*member) : std::string();
}

bool Package::GetNeedResponse() const {
    const Json::Value* member = Member(*m_document, "NeedResponse");
    if (member == nullptr) {
        return false;
    }
    // A boolean, or a number read as a boolean (true when it is not zero); a text is no boolean.
    if (member->isBool() || member->isNumeric()) {
        return member->asBool();
    }
    return false;
}

uint32_t Package::GetTimeout() const {
    const Json::Value* member = Member(*m_document, "Timeout");
    if (member == nullptr) {
        return 0;
    }
    if (member->isUInt()) {
        return member->asUInt();
    }
    // Reached by numbers that isUInt rejects, such as 2.5, which gives 2. A negative number fails
    // the conversion test and gives 0, the same result as a missing member; without the test
    // asUInt would throw.
    if (member->isDouble() && member->isConvertibleTo(Json::uintValue)) {
        return member->asUInt();
    }
    return 0;
}

Parameter Package::GetParameter() const {
    const Json::Value* member = Member(*m_document, "Parameter");
    return member ? Parameter(*member) : Parameter();
}

void Package::SetParameter(const Parameter& parameter) {
    // Copied into a local before the document is touched, so the parameter's own content stays
    // unchanged and the copy can then be moved in.
    Json::Value copy = parameter.Value();
    // Members can be set by name only on null or an object. A document of another kind, such as an
    // array, is replaced by an empty object and its content is lost, whereas Parameter::Set
    // ignores the call in that case.
    if (!m_document->isNull() && !m_document->isObject()) {
        *m_document = Json::Value(Json::objectValue);
    }
    (*m_document)["Parameter"] = std::move(copy);
}

void Package::SetParameter(Parameter&& parameter) {
    // Avoids a deep copy when the parameter is the sole holder of its value; the caller's
    // parameter is then left null.
    Json::Value value = parameter.TakeValue();
    if (!m_document->isNull() && !m_document->isObject()) {
        *m_document = Json::Value(Json::objectValue);
    }
    (*m_document)["Parameter"] = std::move(value);
}

void Package::Set(const char* key, const std::string& text) {
    if (!m_document->isNull() && !m_document->isObject()) {
        *m_document = Json::Value(Json::objectValue);
    }
    (*m_document)[key] = text;
}

// Needed beside the std::string overload: a string literal would otherwise choose the bool
// overload, since a pointer converts to bool more readily than to a class type, and true would be
// stored in place of the text.
void Package::Set(const char* key, const char* text) {
    Set(key, std::string(text ? text : ""));
}

void Package::Set(const char* key, bool flag) {
    if (!m_document->isNull() && !m_document->isObject()) {
        *m_document = Json::Value(Json::objectValue);
    }
    (*m_document)[key] = flag;
}

void Package::SetUInt(const char* key, uint32_t value) {
    if (!m_document->isNull() && !m_document->isObject()) {
        *m_document = Json::Value(Json::objectValue);
    }
    (*m_document)[key] = Json::Value(static_cast<Json::UInt>(value));
}

// Keeps the text as it is and leaves the document null, which puts off the cost of parsing. The
// receiver and message type are taken as the caller gives them and are not compared with the text.
Package Package::Unparsed(std::string text, std::string receiver, std::string msgType) {
    Package package;
    package.m_pUnparsed = std::make_shared<const UnparsedText>(
        UnparsedText{std::move(text), std::move(receiver), std::move(msgType)});
    return package;
}

std::pair<bool, std::string> Package::ParseText() {
    // The local pointer keeps the text alive during the parse, while the cleared member switches
    // GetText and IsEmpty over to the document. The step runs once: a second call finds nothing to
    // parse and returns false with an empty message. Parse replaces the whole document, so members
    // set before this call are lost.
    std::shared_ptr<const UnparsedText> unparsed = std::move(m_pUnparsed);  // leaves it null
    if (!unparsed) {
        return {false, std::string()};
    }
    std::pair<bool, std::string> parsed = Parse(unparsed->text);
    if (!parsed.first) {
        *m_document = Json::Value();  // a half-read document is never acted upon
    }
    return parsed;
}

bool Package::IsEmpty() const {
    // Text that waits for parsing counts as content, even though the document is still null.
    if (m_pUnparsed) {
        return false;
    }
    const Json::Value& doc = *m_document;
    // Null, {} and [] are empty; a bare scalar, even 0, is not.
    return doc.isNull() || ((doc.isObject() || doc.isArray()) && doc.empty());
}

std::string Package::WriteJson(const Json::Value& value) {
    // One stream per thread, emptied before each use: building a stream (and its locale) cost more
    // than writing a message. A large text's buffer is not kept.
    constexpr size_t kKeptBufferBytes = 64 * 1024;
    thread_local std::ostringstream s_out;
    s_out.str(std::string());
    // str() replaces only the text. Error flags left by an earlier write would make later writes
    // produce nothing, so they are reset too.
    s_out.clear();
    Writer().write(value, &s_out);
    std::string text = s_out.str();
    if (text.size() > kKeptBufferBytes) {
        // Swapping with a fresh stream frees the large buffer, which the thread would otherwise
        // hold until it ends.
        std::ostringstream().swap(s_out);
    }
    return text;
}

// Puts a line feed, the decimal byte count and another line feed before the text. For {"a":1} the
// count is 7 and the frame has 10 bytes: 7 of text, 1 digit and 2 line feeds. The count covers the
// JSON alone.
std::string Package::Frame(const std::string& json) {
    std::string frame;
    std::string length = std::to_string(json.size());
    frame.reserve(json.size() + length.size() + 2);
    frame.push_back('\n');
    frame.append(length);
    frame.push_back('\n');
    frame.append(json);
    return frame;
}

std::string Package::ToString() const {
    return WriteJson(*m_document);
}

std::string Package::ToPacket() const {
    return Frame(ToString());
}

std::pair<bool, std::string> Package::Parse(const std::string& text) {
    return Parse(text.data(), text.data() + text.size());
}

// The old document is dropped before reading, whatever the outcome. After a failure the document
// may hold the part read before the error, so a direct caller must check the flag; ParseText
// clears it itself.
std::pair<bool, std::string> Package::Parse(const char* begin, const char* end) {
    *m_document = Json::Value();
    std::string errors;
    bool ok = false;
    try {
        ok = Reader().parse(begin, end, m_document.get(), &errors);
    } catch (const std::exception& e) {
        // The depth limit raises inside the reader; it is a failed parse like any other.
        ok = false;
        errors = e.what();
    }
    return {ok, errors};
}

Json::Value Package::TakeDocument() {
    // As the only holder, hands the document over without a copy and resets it to null, so the
    // package then reads as empty. With other holders it returns a copy and leaves the shared
    // document as it was.
    if (m_document.use_count() == 1) {
        Json::Value document = std::move(*m_document);
        *m_document = Json::Value();
        return document;
    }
    return *m_document;
}

Package Package::Clone() const {
    // Copies the JSON value and not the shared pointer, so changes to the clone do not show in
    // this package.
    Package copy(*m_document);
    copy.m_nChannelId = 0;
    return copy;
}

// ---------------------------------------------------------------- GenSequence

namespace {

Mutex g_acquireMutex;  // one acquisition of the random source at a time
std::atomic<bool> g_haveSource{false};
std::atomic<bool> g_fallbackLogged{false};
std::atomic<uint64_t> g_fallbackCount{0};
std::atomic<uint32_t> g_fallbackBase{0};

constexpr uint32_t kSequenceRange = 899999;   // "100001" .. "999999"
constexpr uint64_t kFallbackStride = 104729;  // prime, and prime to the range

void AcquireSource() REQUIRES(g_acquireMutex) {
    using Platform::CryptoRandom;
    const wchar_t* container = L"BrisvelPackage";
    switch (CryptoRandom::Acquire(container)) {
        case CryptoRandom::AcquireResult::Acquired:
            Platform::OutputDebugString(std::wstring(L"A cryptographic context with the ") + container +
                                        L" key container has been acquired.\n");
            g_haveSource = true;
            break;
        case CryptoRandom::AcquireResult::CreatedKeySet:
            Platform::OutputDebugString(L"A new key container has been created.\n");
            g_haveSource = true;
            break;
        case CryptoRandom::AcquireResult::CreateKeySetFailed:
            Platform::OutputDebugString(L"Could not create a new key container.\n");
            break;
        case CryptoRandom::AcquireResult::Failed:
            Platform::OutputDebugString(L"A cryptographic service handle could not be acquired.\n");
            break;
    }
}

// Its destructor runs when static objects are destroyed and gives the source back only if it was
// acquired. No identifier should be drawn after that point.
struct SourceRelease {
    ~SourceRelease() {
        if (g_haveSource) {
            Platform::CryptoRandom::Release();
        }
    }
} g_sourceRelease;

// Without the random source the identifiers must still differ, since responses are matched by
// "Sequence": a stride through the range that is prime to it visits every value once before repeating.
uint32_t FallbackDraw() {
    if (!g_fallbackLogged.exchange(true)) {
        // The tick count sets the starting point, so that processes started at different times do
        // not all begin with the same identifier.
        g_fallbackBase = static_cast<uint32_t>(Platform::GetTickCount64() % kSequenceRange);
        LOG_WARN("The random source is not available, identifiers come from a counter.");
    }
    uint64_t n = g_fallbackCount.fetch_add(1);
    // With a base of 5 the draws are 5, then 104734; the tenth is 5 + 9 * 104729 = 942566, which
    // wraps to 42567.
    return static_cast<uint32_t>((g_fallbackBase + n * kFallbackStride) % kSequenceRange);
}

}  // namespace

std::string Package::GenSequence() {
    try {
        if (!g_haveSource) {
            MutexLock lock(g_acquireMutex);
            if (!g_haveSource) {
                AcquireSource();
            }
        }
    } catch (...) {
        LOG_ERROR("BrisvelBoard::Package::GenSequence() throw an exception!");
    }
    uint32_t r = 0;
    bool drawn = false;
    if (g_haveSource) {
        int error = 0;
        if (Platform::CryptoRandom::Generate(r, error)) {
            drawn = true;
        } else {
            Platform::OutputDebugString(L"CryptGenRandom() failed: " + std::to_wstring(error) + L"\n");
        }
    }
    uint32_t value = drawn ? r % kSequenceRange : FallbackDraw();
    return std::to_string(value + 100001);
}

}  // namespace BrisvelBoard
