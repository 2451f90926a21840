#pragma once

#include <string>

#include "base/clock.h"
#include "base/result.h"

namespace tavik::platform {

/// What the engine offers around a page: snapshots, its developer tools and its tracking prevention. Any thread may
/// call.
class PageTools {
public:
    virtual ~PageTools() = default;

    /// What the page shows, as PNG; fails when it takes longer than `timeout`.
    virtual Result<std::string> snapshot_png(const std::string& label, Duration timeout) = 0;
    virtual void show_developer_tools(const std::string& label) = 0;
    /// For every profile, open or opened later: whether the engine keeps trackers from following the user.
    virtual void set_tracking_prevention(bool on) = 0;
};

}  // namespace tavik::platform
