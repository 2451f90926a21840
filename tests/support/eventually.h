#pragma once

#include <functional>
#include <thread>

#include "base/clock.h"

namespace tavik::test {

/// For a change in another program that announces itself in no way. False when it did not come in time.
[[nodiscard]] inline bool eventually(const std::function<bool()>& condition, Duration patience = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace tavik::test
