#pragma once

#include <atomic>

#include "base/result.h"

namespace tavik::desktop {

/// Whether the interface is locked. AI clients are served all the same.
class LockFlag {
public:
    bool is_set() const { return locked_; }
    void set(bool locked) { locked_ = locked; }

    Status require_app_unlocked() const {
        if (locked_) return app_locked("Tavik 已锁定，请先在主窗口解锁");
        return {};
    }

private:
    std::atomic<bool> locked_ = false;
};

}  // namespace tavik::desktop
