#pragma once

#include "base/signals.h"

namespace tavik {

/// The moments in the program's life to which features attach their own duties.
struct Lifecycle {
    /// Every feature exists and every command is registered: time to start servers and background rounds.
    Signal<> started;
    /// The app lock was engaged, or released.
    Signal<> locked;
    Signal<> unlocked;
    /// The program is about to end; tasks are stopped after the listeners have returned.
    Signal<> exiting;
};

}  // namespace tavik
