#pragma once

#include "base/record.h"
#include "desktop/tray_menu.h"

namespace tavik::updater {

enum class UpdatePhase { Idle, Checking, Available, Downloading, Paused, Verifying, Ready, Installing, Error };
TAVIK_ENUM(UpdatePhase, "idle", "checking", "available", "downloading", "paused", "verifying", "ready", "installing",
           "error")

/// A download source that was given up, with its last failure.
struct SourceFailure {
    std::string source;
    std::string reason;
    bool operator==(const SourceFailure&) const = default;
};
TAVIK_RECORD(SourceFailure, source, reason)

/// What the pages and the tray see of the updater. Every key is always written; a reader takes the default for a
/// missing one.
struct Snapshot {
    UpdatePhase phase = UpdatePhase::Idle;
    std::optional<std::string> version;
    std::optional<std::string> body;
    uint64_t downloaded = 0;
    uint64_t total = 0;
    uint64_t speed = 0;
    std::optional<std::string> source;
    std::optional<uint64_t> source_index;
    std::optional<std::string> notice;
    std::optional<std::string> error;
    std::vector<SourceFailure> failures;
    bool restored = false;
    /// When the last check ended (milliseconds since 1970), and why it failed if it did.
    std::optional<int64_t> checked_at;
    std::optional<std::string> check_error;
    bool operator==(const Snapshot&) const = default;

    /// Phase `available`, with the counters and what the last download left cleared.
    void reset_to_available();
};
TAVIK_CAMEL_RECORD(Snapshot, (phase, defaulted), (version, defaulted), (body, defaulted), (downloaded, defaulted),
                   (total, defaulted), (speed, defaulted), (source, defaulted), (source_index, defaulted),
                   (notice, defaulted), (error, defaulted), (failures, defaulted), (restored, defaulted),
                   (checked_at, defaulted), (check_error, defaulted))

/// The tray's update item; none for the phases in which it leaves the menu.
std::optional<desktop::UpdateItem> tray_update_label(const Snapshot& snapshot);

}  // namespace tavik::updater
