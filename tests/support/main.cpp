#include <gmock/gmock.h>

#include <csignal>

#include "support/places.h"

namespace {

// A program that a test starts may end with a sanitizer's report and still look to the test as if it had passed.
class ChildSanitizerReports : public testing::Environment {
public:
    void TearDown() override {
        for (const auto& report : tavik::test::child_sanitizer_reports()) ADD_FAILURE() << report;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // As in the program: a peer that went away is an error of the write, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleMock(&argc, argv);
    testing::AddGlobalTestEnvironment(new ChildSanitizerReports);
    return RUN_ALL_TESTS();
}
