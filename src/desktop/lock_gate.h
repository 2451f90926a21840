#pragma once

#include <atomic>

#include "commands/command_table.h"
#include "desktop/lock_flag.h"
#include "desktop/main_window.h"

namespace tavik::desktop {

/// Stands in front of the program's commands. While the app is locked, it lets through only what the lock screen,
/// the approval windows and the shell windows need.
class LockGate {
public:
    LockGate(const LockFlag& flag, MainWindow& main_window, const Clock& clock, Scheduler& scheduler)
        : flag_(flag), main_window_(main_window), clock_(clock), scheduler_(scheduler) {}

    /// Never waits.
    Status admit(const Invocation& call);

private:
    void show_lock_screen();

    const LockFlag& flag_;
    MainWindow& main_window_;
    const Clock& clock_;
    Scheduler& scheduler_;
    std::atomic<Duration> next_nudge_{Duration::zero()};
};

}  // namespace tavik::desktop
