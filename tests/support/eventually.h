#pragma once

#include <functional>
#include <thread>

#include "support/patience.h"

namespace tavik::test {

/// For a change in another program that announces itself in no way. False when it did not come in time, a time
/// that this build's slowness stretches.
[[nodiscard]] inline bool eventually(const std::function<bool()>& condition, Duration limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + patient(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace tavik::test
