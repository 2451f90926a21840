#pragma once

#include <string_view>

#include "base/files.h"

namespace tavik::desktop {

/// The record of crashes and failed starts, kept apart from the log so that it outlives it.
class CrashLog {
public:
    explicit CrashLog(const fs::path& folder) : path_(folder / "tavik-crash.log") {}

    const fs::path& path() const { return path_; }

    /// Never fails its caller.
    void append(std::string_view tag, std::string_view message) const;

    /// From now on, an uncaught exception or a fatal signal on any thread leaves an entry with a backtrace.
    void record_crashes() const;

private:
    fs::path path_;
};

}  // namespace tavik::desktop
