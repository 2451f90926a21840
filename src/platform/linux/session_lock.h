#pragma once

#include <functional>

namespace tavik::platform {

/// `on_lock` runs on the main loop whenever logind or a screen saver reports a lock, so often twice for one.
void watch_session_lock(const std::function<void()>& on_lock);

}  // namespace tavik::platform
