#pragma once

#include <mutex>
#include <optional>

#include "base/scheduler.h"
#include "platform/clipboard.h"

namespace tavik::desktop {

/// Secrets on the clipboard, kept out of its history.
class SecretClipboard {
public:
    static constexpr std::chrono::seconds usual_stay{30};

    SecretClipboard(platform::Clipboard& clipboard, Scheduler& scheduler)
        : clipboard_(clipboard), scheduler_(scheduler) {}

    /// With `clear_after`, the clipboard is emptied after that time unless something else has been copied since.
    Status copy_secret_to_clipboard(const Secret& text, std::optional<Duration> clear_after = std::nullopt);

private:
    platform::Clipboard& clipboard_;
    Scheduler& scheduler_;

    std::mutex mutex_;
    std::optional<Scheduler::JobId> clearing_;
};

}  // namespace tavik::desktop
