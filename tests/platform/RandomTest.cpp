// The contract of the platform's cryptographic random source (platform/Random.h), both backends.

#include <gtest/gtest.h>

#include <set>

#include "platform/Random.h"

namespace Platform = BrisvelBoard::Platform;
using Platform::CryptoRandom;

namespace {

// Takes the random source through acquiring, drawing, a forced failure and release. The source is
// reached through static calls, so its state outlives each case, and the fixture's teardown
// restores it for the next one. This helper accepts either successful result, because an acquire
// may also report that it created the key set.
bool Acquired(CryptoRandom::AcquireResult result) {
    return result == CryptoRandom::AcquireResult::Acquired ||
           result == CryptoRandom::AcquireResult::CreatedKeySet;
}

// Gives back a working source whatever the case did to it.
struct RandomFixture : public ::testing::Test {
    void TearDown() override {
        // The forced failure has to be cleared first: while it is on, Acquire returns Failed and
        // the source would not be restored.
        CryptoRandom::SetForcedFailure(false);
        CryptoRandom::Acquire(L"BrisvelPlatformTest");
    }
};

TEST_F(RandomFixture, AnAcquiredSourceGivesFourBytesThatDoNotRepeat) {
    ASSERT_TRUE(Acquired(CryptoRandom::Acquire(L"BrisvelPlatformTest")));
    EXPECT_EQ(CryptoRandom::Acquire(L"BrisvelPlatformTest"), CryptoRandom::AcquireResult::Acquired)
        << "a second acquire finds the source held";
    std::set<uint32_t> values;
    uint32_t highBits = 0;
    uint32_t lowBits = 0;
    constexpr int COUNT = 2000;
    for (int i = 0; i < COUNT; ++i) {
        uint32_t value = 0;
        // Starts at -1 so that the check for 0 proves Generate wrote it.
        int error = -1;
        ASSERT_TRUE(CryptoRandom::Generate(value, error)) << error;
        EXPECT_EQ(error, 0);
        values.insert(value);
        // ORing the draws gathers every bit seen set; a top bit stuck at 0 would leave 0x7F here
        // instead of 0xFF.
        highBits |= value >> 24;
        lowBits |= value & 0xFFu;
    }
    // Among 2000 draws of 32 bits a repeat is a one in two thousand event: a few are a broken source.
    EXPECT_GE(values.size(), static_cast<size_t>(COUNT - 2));
    EXPECT_EQ(highBits, 0xFFu) << "the high byte is not random";
    EXPECT_EQ(lowBits, 0xFFu) << "the low byte is not random";
}

TEST_F(RandomFixture, AForcedFailureFailsBothCallsAndClearsAgain) {
    ASSERT_TRUE(Acquired(CryptoRandom::Acquire(L"BrisvelPlatformTest")));
    CryptoRandom::SetForcedFailure(true);
    EXPECT_EQ(CryptoRandom::Acquire(L"BrisvelPlatformTest"), CryptoRandom::AcquireResult::Failed);
    // Both start with the opposite of what a failure must leave, a non-zero value and a zero
    // error, so the checks below show that Generate wrote them.
    uint32_t value = 0x12345678u;
    int error = 0;
    EXPECT_FALSE(CryptoRandom::Generate(value, error));
    EXPECT_NE(error, 0) << "a failure names its system code";
    EXPECT_EQ(value, 0u) << "a failure leaves no stale value";
    CryptoRandom::SetForcedFailure(false);
    EXPECT_TRUE(Acquired(CryptoRandom::Acquire(L"BrisvelPlatformTest")));
    // The error still holds the code of the failed call, so reading 0 afterwards shows that
    // success resets it.
    EXPECT_TRUE(CryptoRandom::Generate(value, error)) << error;
    EXPECT_EQ(error, 0);
}

TEST_F(RandomFixture, ReleasedAndAcquiredAgainTheSourceWorks) {
    ASSERT_TRUE(Acquired(CryptoRandom::Acquire(L"BrisvelPlatformTest")));
    CryptoRandom::Release();
    CryptoRandom::Release();  // nothing held: nothing happens
    ASSERT_TRUE(Acquired(CryptoRandom::Acquire(L"BrisvelPlatformTest")));
    uint32_t value = 0;
    int error = -1;
    EXPECT_TRUE(CryptoRandom::Generate(value, error)) << error;
}

}  // namespace
