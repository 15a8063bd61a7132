#include "runtime/RouteScanner.h"

#include <cstdint>
#include <cstring>
#include <sstream>

namespace BrisvelBoard {

namespace {

// The reader's limits: values nested deeper than this fail the parse, and so does a member name of
// this many bytes or more once decoded.
constexpr size_t SCAN_DEPTH_LIMIT = 1000;
constexpr size_t SCAN_NAME_LIMIT = size_t(1) << 30;

enum class TokenType {
    ObjectBegin,
    ObjectEnd,
    ArrayBegin,
    ArrayEnd,
    String,
    Number,
    True,
    False,
    Null,
    ArraySeparator,
    MemberSeparator,
    Comment,
    EndOfStream,
    Error,
};

struct Token {
    TokenType type = TokenType::Error;
    const char* pStart = nullptr;
    const char* pEnd = nullptr;
};

// One pass over the text, token by token as the JsonCpp reader reads it, building nothing but the two
// routing members. The reader's quirks are part of the contract, because the router must drop exactly
// what a parse refuses: "+1" and a lone "-" are numbers; after a comment that follows a member's value
// any single token stands in for the separating comma; a comment may not stand between a name and its
// colon, nor before the "]" of an empty array or after a trailing comma in one; a byte 0 ends the text.
// Every failure is final (the reader's recovery only collects more error messages), so the scan stops
// at the first.
class Scanner {
public:
    Scanner(const char* data, size_t size) : m_pCurrent(data), m_pEnd(data + size) {}

    RouteFields Scan() {
        RouteFields fields;
        if (m_pEnd - m_pCurrent >= 3 && std::memcmp(m_pCurrent, "\xEF\xBB\xBF", 3) == 0) {
            m_pCurrent += 3;  // a byte order mark is skipped
        }
        // The root: anything but an object is dropped by the router whether it parses or not. What
        // follows the root object is never read.
        Token token;
        SkipCommentTokens(token);
        if (token.type == TokenType::ObjectBegin && ReadObject(1, &fields)) {
            fields.bObject = true;
            return fields;
        }
        return RouteFields();
    }

private:
    char NextChar() { return m_pCurrent == m_pEnd ? '\0' : *m_pCurrent++; }

    void SkipSpaces() {
        while (m_pCurrent != m_pEnd &&
               (*m_pCurrent == ' ' || *m_pCurrent == '\t' || *m_pCurrent == '\r' || *m_pCurrent == '\n')) {
            ++m_pCurrent;
        }
    }

    bool Match(const char* rest, size_t length) {
        if (static_cast<size_t>(m_pEnd - m_pCurrent) < length || std::memcmp(m_pCurrent, rest, length) != 0) {
            return false;
        }
        m_pCurrent += length;
        return true;
    }

    // False (an error token) when the token is not complete; the position then is where the reader's
    // would be, since a quirk above reads on after some error tokens.
    bool ReadToken(Token& token) {
        SkipSpaces();
        token.pStart = m_pCurrent;
        bool ok = true;
        switch (NextChar()) {
            case '{':
                token.type = TokenType::ObjectBegin;
                break;
            case '}':
                token.type = TokenType::ObjectEnd;
                break;
            case '[':
                token.type = TokenType::ArrayBegin;
                break;
            case ']':
                token.type = TokenType::ArrayEnd;
                break;
            case '"':
                token.type = TokenType::String;
                ok = ReadString();
                break;
            case '/':
                token.type = TokenType::Comment;
                ok = ReadComment();
                break;
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                token.type = TokenType::Number;
                ReadNumber();
                break;
            case '-':
            case '+':
                if (m_pCurrent != m_pEnd && *m_pCurrent == 'I') {
                    ++m_pCurrent;  // "-Infinity" is refused after its first letter
                    ok = false;
                } else {
                    token.type = TokenType::Number;
                    ReadNumber();
                }
                break;
            case 't':
                token.type = TokenType::True;
                ok = Match("rue", 3);
                break;
            case 'f':
                token.type = TokenType::False;
                ok = Match("alse", 4);
                break;
            case 'n':
                token.type = TokenType::Null;
                ok = Match("ull", 3);
                break;
            case ',':
                token.type = TokenType::ArraySeparator;
                break;
            case ':':
                token.type = TokenType::MemberSeparator;
                break;
            case '\0':
                token.type = TokenType::EndOfStream;
                break;
            default:
                ok = false;
                break;
        }
        if (!ok) {
            token.type = TokenType::Error;
        }
        token.pEnd = m_pCurrent;
        return ok;
    }

    void SkipCommentTokens(Token& token) {
        do {
            ReadToken(token);
        } while (token.type == TokenType::Comment);
    }

    bool ReadComment() {
        char c = NextChar();
        if (c == '*') {
            // Ends at the first "*/"; a "/" right after the opening "/*" also ends it when nothing else
            // is left.
            while (m_pEnd - m_pCurrent > 1) {
                if (NextChar() == '*' && *m_pCurrent == '/') {
                    break;
                }
            }
            return NextChar() == '/';
        }
        if (c == '/') {
            while (m_pCurrent != m_pEnd) {
                char d = NextChar();
                if (d == '\n') {
                    break;
                }
                if (d == '\r') {
                    if (m_pCurrent != m_pEnd && *m_pCurrent == '\n') {
                        ++m_pCurrent;
                    }
                    break;
                }
            }
            return true;
        }
        return false;
    }

    // Digits, then "." and digits, then an exponent, each part possibly empty; the text is judged when
    // the number is decoded.
    void ReadNumber() {
        const char* p = m_pCurrent;
        auto digits = [&] {
            while (p != m_pEnd && *p >= '0' && *p <= '9') {
                ++p;
            }
        };
        digits();
        if (p != m_pEnd && *p == '.') {
            ++p;
            digits();
        }
        if (p != m_pEnd && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != m_pEnd && (*p == '+' || *p == '-')) {
                ++p;
            }
            digits();
        }
        m_pCurrent = p;
    }

    // Up to the first quote not taken by a backslash; false when the text ends first.
    bool ReadString() {
        char c = '\0';
        while (m_pCurrent != m_pEnd) {
            c = NextChar();
            if (c == '\\') {
                NextChar();
            } else if (c == '"') {
                break;
            }
        }
        return c == '"';
    }

    static bool HexQuad(const char*& p, const char* end, unsigned& value) {
        if (end - p < 4) {
            return false;
        }
        value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *p++;
            value *= 16;
            if (c >= '0' && c <= '9') {
                value += static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value += static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value += static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    static void AppendUtf8(std::string& out, unsigned cp) {
        if (cp <= 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp <= 0x7FF) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp <= 0xFFFF) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The escapes of a string token, checked and, when `out` is given, decoded into it. `length` gets
    // the decoded length either way. A high surrogate takes the next escape as its low half, whatever
    // that escape is; a lone low surrogate is kept as it is.
    static bool DecodeString(const Token& token, std::string* out, size_t& length) {
        const char* p = token.pStart + 1;
        const char* end = token.pEnd - 1;
        length = 0;
        if (out != nullptr) {
            out->clear();
        }
        while (p != end) {
            const char* plain = p;
            while (p != end && *p != '\\' && *p != '"') {
                ++p;
            }
            length += static_cast<size_t>(p - plain);
            if (out != nullptr) {
                out->append(plain, p);
            }
            if (p == end || *p++ == '"') {
                break;
            }
            if (p == end) {
                return false;
            }
            char escape = *p++;
            char simple = '\0';
            switch (escape) {
                case '"':
                case '/':
                case '\\':
                    simple = escape;
                    break;
                case 'b':
                    simple = '\b';
                    break;
                case 'f':
                    simple = '\f';
                    break;
                case 'n':
                    simple = '\n';
                    break;
                case 'r':
                    simple = '\r';
                    break;
                case 't':
                    simple = '\t';
                    break;
                case 'u': {
                    unsigned cp = 0;
                    if (!HexQuad(p, end, cp)) {
                        return false;
                    }
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned low = 0;
                        if (end - p < 6 || *p++ != '\\' || *p++ != 'u' || !HexQuad(p, end, low)) {
                            return false;
                        }
                        cp = 0x10000 + ((cp & 0x3FF) << 10) + (low & 0x3FF);
                    }
                    length += cp <= 0x7F ? 1 : cp <= 0x7FF ? 2 : cp <= 0xFFFF ? 3 : 4;
                    if (out != nullptr) {
                        AppendUtf8(*out, cp);
                    }
                    continue;
                }
                default:
                    return false;
            }
            ++length;
            if (out != nullptr) {
                *out += simple;
            }
        }
        return true;
    }

    // A plain integer always decodes; anything else (a fraction, an exponent, a sign "+", an integer
    // beyond 64 bits) goes through the standard stream conversion, as in the reader.
    static bool DecodeNumber(const Token& token) {
        const char* p = token.pStart;
        bool negative = *p == '-';
        if (negative) {
            ++p;
        }
        const uint64_t threshold = negative ? 922337203685477580ull : 1844674407370955161ull;
        const unsigned lastDigit = negative ? 8 : 5;
        uint64_t value = 0;
        while (p != token.pEnd) {
            char c = *p++;
            if (c < '0' || c > '9') {
                return DecodeDouble(token);
            }
            unsigned digit = static_cast<unsigned>(c - '0');
            if (value >= threshold && (value > threshold || p != token.pEnd || digit > lastDigit)) {
                return DecodeDouble(token);
            }
            value = value * 10 + digit;
        }
        return true;
    }

    static bool DecodeDouble(const Token& token) {
        double value = 0;
        std::istringstream in(std::string(token.pStart, token.pEnd));
        return static_cast<bool>(in >> value);
    }

    void Note(RouteFields::Kind* kind, RouteFields::Kind value) {
        if (kind != nullptr) {
            *kind = value;
        }
    }

    // `kind` and `text`, when given, receive what the value is.
    bool ReadValue(size_t depth, RouteFields::Kind* kind, std::string* text) {
        if (depth > SCAN_DEPTH_LIMIT) {
            return false;
        }
        Token token;
        SkipCommentTokens(token);
        size_t length = 0;
        switch (token.type) {
            case TokenType::ObjectBegin:
                Note(kind, RouteFields::Kind::Other);
                return ReadObject(depth, nullptr);
            case TokenType::ArrayBegin:
                Note(kind, RouteFields::Kind::Other);
                return ReadArray(depth);
            case TokenType::Number:
                Note(kind, RouteFields::Kind::Other);
                return DecodeNumber(token);
            case TokenType::String:
                Note(kind, RouteFields::Kind::Text);
                return DecodeString(token, text, length);
            case TokenType::True:
            case TokenType::False:
                Note(kind, RouteFields::Kind::Other);
                return true;
            case TokenType::Null:
                Note(kind, RouteFields::Kind::Null);
                return true;
            default:
                return false;
        }
    }

    // After "{". `top` is the root object, whose routing members are noted.
    bool ReadObject(size_t depth, RouteFields* top) {
        Token name;
        while (ReadToken(name)) {
            bool ok = true;
            while (name.type == TokenType::Comment && ok) {
                ok = ReadToken(name);
            }
            if (!ok) {
                break;
            }
            if (name.type == TokenType::ObjectEnd) {
                return true;  // an empty object, or a trailing comma
            }
            if (name.type != TokenType::String) {
                break;
            }
            size_t length = 0;
            if (!DecodeString(name, top != nullptr ? &m_strName : nullptr, length)) {
                return false;
            }
            if (length >= SCAN_NAME_LIMIT) {
                return false;
            }
            Token colon;
            if (!ReadToken(colon) || colon.type != TokenType::MemberSeparator) {
                return false;
            }
            RouteFields::Kind* kind = nullptr;
            std::string* text = nullptr;
            if (top != nullptr && m_strName == "Sender") {
                kind = &top->sender;
                text = &top->strSender;
            } else if (top != nullptr && m_strName == "Receiver") {
                kind = &top->receiver;
                text = &top->strReceiver;
            } else if (top != nullptr && m_strName == "MsgType") {
                kind = &top->msgType;
                text = &top->strMsgType;
            }
            if (text != nullptr) {
                text->clear();  // a name given twice keeps its last value
            }
            if (!ReadValue(depth + 1, kind, text)) {
                return false;
            }
            Token comma;
            if (!ReadToken(comma) ||
                (comma.type != TokenType::ObjectEnd && comma.type != TokenType::ArraySeparator &&
                 comma.type != TokenType::Comment)) {
                return false;
            }
            bool more = true;
            while (comma.type == TokenType::Comment && more) {
                more = ReadToken(comma);
            }
            if (comma.type == TokenType::ObjectEnd) {
                return true;
            }
        }
        return false;
    }

    // After "[".
    bool ReadArray(size_t depth) {
        for (;;) {
            SkipSpaces();
            if (m_pCurrent != m_pEnd && *m_pCurrent == ']') {
                ++m_pCurrent;  // an empty array, or a trailing comma
                return true;
            }
            if (!ReadValue(depth + 1, nullptr, nullptr)) {
                return false;
            }
            Token next;
            bool ok = ReadToken(next);
            while (next.type == TokenType::Comment && ok) {
                ok = ReadToken(next);
            }
            if (!ok || (next.type != TokenType::ArraySeparator && next.type != TokenType::ArrayEnd)) {
                return false;
            }
            if (next.type == TokenType::ArrayEnd) {
                return true;
            }
        }
    }

    const char* m_pCurrent;
    const char* m_pEnd;
    std::string m_strName;  // the member name being read in the root object
};

void ReadMember(const Json::Value& document, const char* name, RouteFields::Kind& kind, std::string& text) {
    const Json::Value* member = document.find(name, name + std::strlen(name));
    if (member == nullptr) {
        kind = RouteFields::Kind::Absent;
    } else if (member->isNull()) {
        kind = RouteFields::Kind::Null;
    } else if (member->isString()) {
        kind = RouteFields::Kind::Text;
        text = member->asString();
    } else {
        kind = RouteFields::Kind::Other;
    }
}

}  // namespace

RouteFields ScanRouteFields(const char* data, size_t size) {
    return Scanner(data, size).Scan();
}

RouteFields RouteFieldsOf(const Package& package, bool parsed) {
    RouteFields fields;
    if (!parsed || !package.IsObject()) {
        return fields;
    }
    fields.bObject = true;
    ReadMember(package.Document(), "Sender", fields.sender, fields.strSender);
    ReadMember(package.Document(), "Receiver", fields.receiver, fields.strReceiver);
    ReadMember(package.Document(), "MsgType", fields.msgType, fields.strMsgType);
    return fields;
}
}  // namespace BrisvelBoard
