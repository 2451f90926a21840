#pragma once

#include <atomic>

#include "base/clock.h"

namespace tavik::test {

/// Stands still until it is moved. Follow `advance` with `Scheduler::settle` to run what became due.
class ManualClock final : public Clock {
public:
    int64_t unix_millis() const override { return unix_millis_; }
    Duration uptime() const override { return Duration(uptime_); }

    void advance(Duration time) {
        unix_millis_ += time.count();
        uptime_ += time.count();
    }

    /// Sets the wall clock alone, as a person or a time server would.
    void set_unix_seconds(int64_t seconds) { unix_millis_ = seconds * 1000; }

private:
    std::atomic<int64_t> unix_millis_ = 1'750'000'000'000;
    std::atomic<int64_t> uptime_ = 1'000'000;
};

}  // namespace tavik::test
