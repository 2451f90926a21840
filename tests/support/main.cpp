#include <gmock/gmock.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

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
/// Before any thread starts, so that every thread and child of the test is in it. Only root may. The test then runs
/// itself again, since the file it runs was reached through a mount of the namespace it left, and a program judges
/// its own file by the mount it came through.
void keep_mounts_to_ourselves(char** argv) {
    constexpr const char* marker = "TAVIK_TEST_OWN_MOUNTS";
    if (::geteuid() != 0 || std::getenv(marker) != nullptr) return;
    std::array<char, PATH_MAX> self{};
    const auto length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) return;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("a mount namespace of the test's own");
        return;
    }
    ::setenv(marker, "1", 1);
    ::execv(self.data(), argv);
    std::perror("the test run again in its own mount namespace");
}

}  // namespace

int main(int argc, char** argv) {
    keep_mounts_to_ourselves(argv);
    // As in the program: a peer that went away is an error of the write, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleMock(&argc, argv);
    testing::AddGlobalTestEnvironment(new ChildSanitizerReports);
    return RUN_ALL_TESTS();
}
