// The fault programs' main: Google Test, with a failure's report taking the terminal from the progress
// line of the test under way.

#include <gtest/gtest.h>

#include "tools/bus/Progress.h"

namespace {

// Before the default printer, which writes the failure: the line is erased first and stays away.
class HideProgressOnFailure : public ::testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.failed()) {
            BrisvelBoard::Tools::Progress::HideShown();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new HideProgressOnFailure);
    if (printer != nullptr) {
        listeners.Append(printer);
    }
    return RUN_ALL_TESTS();
}
