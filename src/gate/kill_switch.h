#pragma once

#include <atomic>
#include <mutex>

#include "base/result.h"
#include "base/signals.h"

namespace tavik::store {
class Settings;
}

namespace tavik::gate {

/// One switch that refuses every capability call. It starts as the last session left it.
class KillSwitch {
public:
    explicit KillSwitch(store::Settings& settings);

    bool ai_disabled() const { return disabled_; }
    /// Holds for this session even when the choice can't be stored.
    Status set_ai_disabled(bool disabled);

    Signal<bool> changed;

private:
    store::Settings& settings_;
    std::mutex changing_;
    std::atomic<bool> disabled_;
};

}  // namespace tavik::gate
