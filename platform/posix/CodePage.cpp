/*
 * Converts between narrow UTF-8 strings and wide strings that hold one code point per wchar_t,
 * which relies on the 32-bit wchar_t of Linux. Neither direction fails: whatever cannot be
 * converted becomes U+FFFD, so a damaged text still comes through with its sound parts intact.
 */
#include "platform/CodePage.h"

#include <cstdint>

namespace BrisvelBoard {
namespace Platform {

namespace {

constexpr wchar_t CP_REPLACEMENT = 0xFFFD;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

std::wstring AnsiToWide(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t code = 0;
        // The smallest code that needs this length. The bytes C0 80 decode to 0, below 0x80, and
        // are refused as overlong.
        uint32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            minimum = 0x10000;
        }
        // A stray continuation byte or a lead of 0xF8 and above matched no branch and left length
        // at 0; a sequence cut off by the end of the text fails here before its bytes are read.
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = IsContinuation(next);
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values above U+10FFFF are malformed.
        if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
            valid = false;
        }
        if (valid) {
            wide.push_back(static_cast<wchar_t>(code));
            i += length;
        } else {
            wide.push_back(CP_REPLACEMENT);
            // Skips one byte only, so that a good character right after a broken sequence is kept:
            // E2 82 41 gives two replacements, then 'A'.
            ++i;
        }
    }
    return wide;
}

std::string WideToAnsi(const std::wstring& text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t ch : text) {
        uint32_t code = static_cast<uint32_t>(ch);
        // Surrogates and values beyond Unicode have no UTF-8 form.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            code = CP_REPLACEMENT;
        }
        if (code < 0x80) {
            narrow.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            narrow.push_back(static_cast<char>(0xC0 | (code >> 6)));
            narrow.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            narrow.push_back(static_cast<char>(0xE0 | (code >> 12)));
            narrow.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            narrow.push_back(static_cast<char>(0xF0 | (code >> 18)));
            narrow.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return narrow;
}

// The narrow code page is UTF-8 here.
std::string WideToUtf8(const std::wstring& text) {
    return WideToAnsi(text);
}

}  // namespace Platform
}  // namespace BrisvelBoard
