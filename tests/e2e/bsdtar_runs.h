#pragma once

#include "base/files.h"
#include "base/process.h"
#include "support/eventually.h"
#include "support/places.h"

namespace tavik::test {

/// A process as it was first seen, so that a later one under its number is not taken for it.
struct Seen {
    ProcessId pid = 0;
    uint64_t started = 0;

    bool running() const {
        const auto stat = read_text_file(fmt::format("/proc/{}/stat", pid));
        const auto close = stat ? stat->rfind(") ") : std::string::npos;
        return close != std::string::npos && stat->at(close + 2) != 'Z' && start_time_in_stat(*stat) == started;
    }
};

/// The bsdtar that the program runs, once it runs.
inline std::optional<Seen> tar_of(pid_t program) {
    std::optional<Seen> found;
    const auto seen = eventually([&] {
        auto children = read_process_children();
        for (const auto child : children[static_cast<ProcessId>(program)]) {
            const auto stat = read_text_file(fmt::format("/proc/{}/stat", child));
            if (process_name(child) == "bsdtar" && stat) found = Seen{child, start_time_in_stat(*stat).value_or(0)};
        }
        return found.has_value();
    });
    return seen ? found : std::nullopt;
}

}  // namespace tavik::test
