#include <gmock/gmock.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "support/places.h"

namespace {

// A program that a test starts may end with a sanitizer's report and still look to the test as if it had passed.
class ChildSanitizerReports : public testing::Environment {
public:
    void TearDown() override {
        for (const auto& report : tavik::test::child_sanitizer_reports()) ADD_FAILURE() << report;
    }
};

/// What a test mounts, a locked folder above all, stays in a mount namespace of this process's: a namespace that
/// another test makes meanwhile would otherwise hold a copy of it, and with the copy its session past its unmount.
/// Before any thread starts, so that every thread and child of the test is in it. Only root may.
void keep_mounts_to_ourselves() {
    if (::geteuid() != 0) return;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("a mount namespace of the test's own");
    }
}

}  // namespace

int main(int argc, char** argv) {
    keep_mounts_to_ourselves();
    // As in the program: a peer that went away is an error of the write, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleMock(&argc, argv);
    testing::AddGlobalTestEnvironment(new ChildSanitizerReports);
    return RUN_ALL_TESTS();
}
