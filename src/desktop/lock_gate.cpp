#include "desktop/lock_gate.h"

#include "base/log.h"
#include "base/text.h"

namespace tavik::desktop {
namespace {

constexpr Logger logger{"tavik_lib::shared::lock_gate"};

constexpr Duration nudge_interval = 3s;

constexpr std::string_view lock_gate_allow_list[] = {
    // The lock screen.
    "applock_status", "applock_unlock", "applock_lock", "applock_get_hint", "applock_reset_via_account",
    "applock_bump_activity",
    // The window's own life.
    "ui_heartbeat", "main_window_starts_hidden", "close_dialog_ack",
    // AI clients are still served, so their approvals must not hang.
    "vault_approval_get_pending", "vault_approval_resolve", "vault_approval_resolve_batch",
    // The viewer must learn that it has to hide what it shows.
    "credential_viewer_get", "reveal_auth_status",
    // Only paths; the work itself waits for the unlock.
    "shell_window_request"};

}  // namespace

Status LockGate::admit(const Invocation& call) {
    auto admitted = flag_.require_app_unlocked();
    if (admitted || is_one_of(call.command, lock_gate_allow_list)) return {};
    if (call.window.starts_with("shell-")) show_lock_screen();
    logger.debug("应用已锁定，拒绝 Command `{}`（来自 {}）", call.command, call.window);
    return admitted;
}

void LockGate::show_lock_screen() {
    const auto now = clock_.uptime();
    if (now < next_nudge_.load()) return;
    next_nudge_ = now + nudge_interval;
    scheduler_.after(0ms, [this](std::stop_token) { main_window_.recall_without_focus("应用锁唤起"); });
}

}  // namespace tavik::desktop
