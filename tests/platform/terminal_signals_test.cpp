#include "platform/linux/terminal_signals.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tavik::test {
namespace {

/// What a program that the calling thread starts holds back, as its status gives it.
std::string blocked_in_a_child() {
    gchar* out = nullptr;
    char* argv[] = {const_cast<char*>("/bin/grep"), const_cast<char*>("SigBlk"), const_cast<char*>("/proc/self/status"),
                    nullptr};
    if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, nullptr, nullptr))
        return "";
    std::string line(out ? out : "");
    g_free(out);
    return line;
}

// The engine's processes inherit the hold on Ctrl-C and hang-up; a program started for the person does not.
TEST(TerminalSignals, AreHeldBackByWhatTheProgramStartsButForWhatItStartsForThePerson) {
    std::string held;
    std::string let_through;
    // A thread of its own, made after the hold, as the program's threads are.
    platform::hold_terminal_signals();
    std::thread([&] {
        held = blocked_in_a_child();
        const platform::TerminalSignalsLetThrough started_for_the_person;
        let_through = blocked_in_a_child();
    }).join();
    // SIGHUP and SIGINT are the mask's two lowest bits.
    EXPECT_EQ(held, "SigBlk:\t0000000000000003\n");
    EXPECT_EQ(let_through, "SigBlk:\t0000000000000000\n");
}

}  // namespace
}  // namespace tavik::test
