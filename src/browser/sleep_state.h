#pragma once

#include <optional>

#include "base/clock.h"

namespace tavik::browser {

/// What sleeping keeps of a tab.
struct SleepState {
    /// The last tick that found the tab live, shown or not; none once it is blank or asleep.
    std::optional<Duration> last_seen;

    /// The tab's idle time runs whatever page it has; sleeping forgets it once the tab is blank or asleep.
    void page_closed() {}
};

}  // namespace tavik::browser
