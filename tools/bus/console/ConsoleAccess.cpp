#include "tools/bus/console/ConsoleAccess.h"

#include <cstdint>
#include <cstdio>

#include "platform/Random.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

// The host without its port: "[::1]:80" -> "[::1]", "localhost:8080" -> "localhost".
std::string HostName(const std::string& host) {
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) {
            return std::string();
        }
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            return std::string();
        }
        return host.substr(0, close + 1);
    }
    return host.substr(0, host.find(':'));
}

bool IsLoopbackV4(const std::string& name) {
    unsigned parts[4] = {0, 0, 0, 0};
    size_t part = 0;
    size_t digits = 0;
    for (char c : name) {
        if (c == '.') {
            if (digits == 0 || ++part > 3) {
                return false;
            }
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
            ++digits;
        } else {
            return false;
        }
    }
    return part == 3 && digits > 0 && parts[0] == 127 && parts[1] < 256 && parts[2] < 256 && parts[3] < 256;
}

bool IsPort(const std::string& port) {
    if (port.empty() || port.size() > 5) {
        return false;
    }
    for (char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
    const std::string name = HostName(host);
    if (name.empty()) {
        return false;
    }
    if (name.size() < host.size() && !IsPort(host.substr(name.size() + 1))) {
        return false;
    }
    std::string lower;
    for (char c : name) {
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return lower == "localhost" || lower == "[::1]" || IsLoopbackV4(lower);
}

std::string QueryValue(const std::string& target, const std::string& name) {
    const size_t query = target.find('?');
    if (query == std::string::npos) {
        return std::string();
    }
    size_t at = query + 1;
    while (at <= target.size()) {
        size_t end = target.find('&', at);
        if (end == std::string::npos) {
            end = target.size();
        }
        const std::string pair = target.substr(at, end - at);
        const size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        }
        at = end + 1;
    }
    return std::string();
}

std::string TargetPath(const std::string& target) {
    return target.substr(0, target.find('?'));
}

bool TokenMatches(const std::string& given, const std::string& token) {
    if (token.empty() || given.size() != token.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    }
    return difference == 0;
}

bool MakeConsoleToken(std::string& token) {
    static const bool bAcquired = [] {
        const auto result = Platform::CryptoRandom::Acquire(L"BusConsole");
        return result == Platform::CryptoRandom::AcquireResult::Acquired ||
               result == Platform::CryptoRandom::AcquireResult::CreatedKeySet;
    }();
    if (!bAcquired) {
        return false;
    }
    token.clear();
    for (int i = 0; i < 4; ++i) {
        uint32_t value = 0;
        int error = 0;
        if (!Platform::CryptoRandom::Generate(value, error)) {
            return false;
        }
        char digits[9];
        std::snprintf(digits, sizeof(digits), "%08x", static_cast<unsigned>(value));
        token += digits;
    }
    return true;
}

}  // namespace Tools
}  // namespace BrisvelBoard
