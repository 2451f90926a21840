/*
 * Derives whether secrets may be shown from one stored deadline, so no timer has to run to close
 * the window.
 */
#include "desktop/reveal_window.h"

namespace tavik::desktop {

std::optional<uint64_t> RevealWindow::remaining_seconds() const {
    const auto left = deadline_.load() - clock_.uptime();
    if (left <= Duration::zero()) return std::nullopt;
    // With 200 ms left this rounds up to 1, so an open window does not report 0.
    return std::chrono::ceil<std::chrono::seconds>(left).count();
}

Status RevealWindow::require_reveal_auth() const {
    if (!is_open()) return reveal_auth_required("查看明文前需要先验证身份（Windows Hello 或应用锁密码）");
    return {};
}

}  // namespace tavik::desktop
