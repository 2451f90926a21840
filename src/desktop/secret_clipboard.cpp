/*
 * Writes a secret to the clipboard and remembers at most one job that will clear it again.
 */
#include "desktop/secret_clipboard.h"

#include "base/log.h"

namespace tavik::desktop {
namespace {

constexpr Logger logger{"tavik_lib::services::clipboard"};

}  // namespace

Status SecretClipboard::copy_secret_to_clipboard(const Secret& text, std::optional<Duration> clear_after) {
    std::lock_guard lock(mutex_);
    // A failed write returns here, before the cancel, so an earlier secret keeps its scheduled
    // clearing.
    TRY(clipboard_.write_secret(text));

    // Copying the same secret again starts its time afresh.
    if (const auto earlier = std::exchange(clearing_, std::nullopt)) scheduler_.cancel(*earlier);
    if (!clear_after) return {};
    // The job holds its own copy of the secret, because the caller's reference may be gone when it
    // runs.
    clearing_ = scheduler_.after(*clear_after, [this, text](std::stop_token) {
        if (const auto cleared = clipboard_.clear_if_holding(text); !cleared) {
            logger.warn("剪贴板自动清除失败（可忽略）: {}", cleared.error().text);
        }
    });
    return {};
}

}  // namespace tavik::desktop
