#include <gmock/gmock.h>

#include <csignal>

int main(int argc, char** argv) {
    // As in the program: a peer that went away is an error of the write, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
