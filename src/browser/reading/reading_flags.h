#pragma once

#include <functional>
#include <optional>

#include "browser/records.h"

namespace tavik::browser {

/// Where the reader and translation set what a tab's record shows of them.
class ReadingFlags {
public:
    /// Sets the tab's flags where a value is given, and sends the snapshot when that changed anything. With `holds`,
    /// only while it holds, asked with the registry locked.
    virtual void set_reading_flags(TabId id, std::optional<bool> readerable, std::optional<bool> reader,
                                   std::optional<bool> translated, const std::function<bool()>& holds = {}) = 0;

protected:
    ~ReadingFlags() = default;
};

}  // namespace tavik::browser
