/*
 * Checks, on plain strings and with no connection opened, the functions that judge a console
 * request by its Host header and token, take the token and path out of its target, and make new
 * tokens. QueryValue gives an empty string when the target has no token, and TokenMatches refuses
 * an empty string even against an empty token, so a target without one can't match. The tests
 * share no state and can run in any order.
 */
#include "tools/bus/console/ConsoleAccess.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using BrisvelBoard::Tools::IsLoopbackHost;
using BrisvelBoard::Tools::MakeConsoleToken;
using BrisvelBoard::Tools::QueryValue;
using BrisvelBoard::Tools::TargetPath;
using BrisvelBoard::Tools::TokenMatches;

// A page of another site reaches 127.0.0.1 through a name it controls (DNS rebinding): its requests
// carry that name in Host, and only this host's loopback names are let through.
TEST(ConsoleAccessTest, HostHeaderMustNameLoopback) {
    // The host is compared whole and without regard to case, and a port is optional. An address
    // needs four parts, each at most 255, with 127 first; a colon must be followed by digits
    // alone, except inside the brackets of [::1].
    const struct {
        const char* host;
        bool bLoopback;
    } cases[] = {
        {"127.0.0.1:8080", true},
        {"127.0.0.1", true},
        {"127.1.2.3:1", true},
        {"localhost:80", true},
        {"LocalHost", true},
        {"[::1]:8080", true},
        {"[::1]", true},
        {"", false},
        {"example.com", false},
        {"example.com:80", false},
        {"localhost.example.com", false},
        {"127.0.0.1.nip.io", false},
        {"128.0.0.1:80", false},
        {"127.0.0.256", false},
        {"127.0.0", false},
        {"127.0.0.1:80x", false},
        {"127.0.0.1:", false},
        {"[::1]x", false},
        {"[::2]:80", false},
        {"0.0.0.0:80", false},
        {"localhost:80:80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLoopbackHost(c.host), c.bLoopback) << c.host;
    }
}

TEST(ConsoleAccessTest, TokenMustMatchWhole) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(TokenMatches(token, token));
    // Empty, one character short, one too long, then three of the right length, the last two
    // differing from the token only in the first or the last character. A comparison of just a
    // prefix would let some of them through.
    const std::vector<std::string> others = {std::string(),
                                             token.substr(0, 31),
                                             token + "0",
                                             std::string(32, '0'),
                                             "1123456789abcdef0123456789abcdef",
                                             "0123456789abcdef0123456789abcdee"};
    for (const std::string& other : others) {
        EXPECT_FALSE(TokenMatches(other, token)) << other;
    }
    EXPECT_FALSE(TokenMatches("", "")) << "an empty token matches nothing";
}

TEST(ConsoleAccessTest, TokenAndPathFromTheTarget) {
    EXPECT_EQ(QueryValue("/events?token=abc", "token"), "abc");
    EXPECT_EQ(QueryValue("/save?format=log&token=abc", "token"), "abc");
    // "xtoken=" ends in "token=", so a plain text search would give "abc"; the parameter's name
    // must match from its start.
    EXPECT_EQ(QueryValue("/save?xtoken=abc&token=d", "token"), "d");
    EXPECT_EQ(QueryValue("/?token", "token"), "");
    // Without a '?' there is no query, so this is all path.
    EXPECT_EQ(QueryValue("/token=abc", "token"), "");
    EXPECT_EQ(TargetPath("/events?token=abc"), "/events");
    EXPECT_EQ(TargetPath("/"), "/");
}

TEST(ConsoleAccessTest, TokensAreFreshHexadecimal) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        std::string token;
        ASSERT_TRUE(MakeConsoleToken(token));
        ASSERT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    // The set drops repeats, so 16 entries mean that all 16 tokens differ.
    EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
