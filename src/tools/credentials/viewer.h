#pragma once

#include <mutex>

#include "base/signals.h"
#include "commands/command_table.h"
#include "commands/events.h"
#include "desktop/lock_flag.h"
#include "desktop/reveal_window.h"
#include "gate/tool.h"
#include "platform/windows.h"

namespace tavik::tools {

struct ViewerRequest {
    std::optional<std::string> reason;
    std::optional<std::string> query;
    std::optional<std::string> caller;
    int64_t at = 0;
};
TAVIK_RECORD(ViewerRequest, reason, query, caller, at)

/// Both lists have the newest first.
struct ViewerSnapshot {
    bool locked = false;
    uint64_t hidden_count = 0;
    std::vector<vault::CredentialMeta> entries;
    std::vector<ViewerRequest> requests;
};
TAVIK_RECORD(ViewerSnapshot, locked, hidden_count, entries, requests)

/// The window in which an agent puts credentials before the person, who alone can reveal them there.
class CredentialViewer {
public:
    CredentialViewer(platform::Windows& windows, const Events& events, const Clock& clock);

    Status show(const std::vector<vault::CredentialMeta>& credentials, ViewerRequest request);
    ViewerSnapshot snapshot(bool locked) const;

private:
    /// Whether it is time to bring the window forward again.
    bool remember(const std::vector<vault::CredentialMeta>& credentials, ViewerRequest request);
    void clear();

    platform::Windows& windows_;
    const Events& events_;
    const Clock& clock_;

    std::mutex opening_;
    mutable std::mutex mutex_;
    ViewerSnapshot shown_;
    std::optional<Duration> last_raise_;
    Connection window_listening_;
};

gate::Builtin credential_show(const vault::CredentialRows& rows, CredentialViewer& viewer);

void register_viewer_commands(CommandTable& table, const CredentialViewer& viewer, const desktop::LockFlag& lock_flag,
                              const desktop::RevealWindow& reveal_window);

}  // namespace tavik::tools
