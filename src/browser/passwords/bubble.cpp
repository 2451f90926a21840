#include <cmath>

#include "browser/passwords/passwords.h"
#include "browser/windows.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_pw_bubble"};
constexpr platform::Size bubble_size{340, 180};
constexpr double least_height = 60;
constexpr double most_height = 600;
/// The bubble's right edge this far right of the anchor's, and its top this far below the anchor.
constexpr double right_overhang = 12;
constexpr double gap_below = 6;
constexpr double edge_margin = 8;
constexpr Duration watch_interval = std::chrono::milliseconds(400);

/// Halves away from zero; a value that is no number is 0, and the rest stays within an int.
int rounded(double value) {
    if (std::isnan(value)) return 0;
    const auto whole = std::round(value);
    return static_cast<int>(
        std::clamp(whole, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

std::string owner_of(const std::string& bubble) {
    return bubble.substr(bubble_prefix.size());
}

}  // namespace

/// Where the bubble stands and how large it is, in physical pixels, beside the anchor in its browser window.
platform::Rect bubble_geometry(const Anchor& anchor, double height, const platform::WindowState& owner) {
    const double scale = owner.scale > 0 ? owner.scale : 1.0;
    const int px = owner.outer.x;
    const int py = owner.outer.y;
    const int width = rounded(bubble_size.width * scale);
    const int tall = rounded(std::clamp(height, least_height, most_height) * scale);
    int x = rounded((anchor.x + anchor.w + right_overhang) * scale) + px - width;
    const int y = rounded((anchor.y + anchor.h + gap_below) * scale) + py;
    const int margin = rounded(edge_margin * scale);
    x = std::max(x, px + margin);
    if (owner.monitor) x = std::min(x, owner.monitor->bounds.x + owner.monitor->bounds.width - margin - width);
    return {x, y, std::max(width, 0), std::max(tall, 0)};
}

Status Passwords::show_bubble(const CallingWindow& caller, const Anchor& anchor, const Json& payload,
                              std::optional<bool> activate) {
    TRY(check_browser_window_label(caller));
    if (needs_.app_lock.is_set()) return {};
    const auto bubble = std::string(bubble_prefix) + caller.label;
    {
        std::lock_guard lock(bubbles_mutex_);
        auto& entry = bubbles_[bubble];
        entry.payload = payload;
        entry.anchor = anchor;
        entry.seq = ++bubble_seq_;
        entry.activate = activate;
    }
    auto& windows = needs_.windows;
    if (windows.exists(bubble)) {
        needs_.events.emit_to(bubble, "pw-bubble://payload", payload);
        return {};
    }
    if (!windows.exists(caller.label)) return custom_error("浏览器窗口 {} 不存在", caller.label);
    if (auto opened = windows.open({.label = bubble,
                                    .title = "Tavik",
                                    .size = bubble_size,
                                    .decorated = false,
                                    .resizable = false,
                                    .in_taskbar = false,
                                    // Made hidden, so that it takes the focus only when it is presented.
                                    .visible = false,
                                    .owner = caller.label});
        !opened) {
        return custom_error("建保存密码气泡失败：{}", opened.error().message());
    }
    logger.info("[browser] 建了保存密码气泡 {}", bubble);
    return {};
}

void Passwords::on_window_event(const std::string& label, platform::WindowEvent event) {
    using platform::WindowEvent;
    if (label.starts_with(bubble_prefix)) {
        if (event == WindowEvent::FocusLost) hide_pw_bubble(label);
        if (event == WindowEvent::Destroyed) {
            std::lock_guard lock(bubbles_mutex_);
            bubbles_.erase(label);
        }
        return;
    }
    const auto bubble = std::string(bubble_prefix) + label;
    if (event == WindowEvent::Changed) hide_pw_bubble(bubble);
    if (event == WindowEvent::Destroyed && needs_.windows.exists(bubble)) {
        needs_.windows.perform(bubble, platform::WindowAction::Destroy);
    }
}

Status Passwords::present_bubble(const CallingWindow& caller, double height) {
    if (!caller.label.starts_with(bubble_prefix)) {
        return permission_denied("窗口 {} 不是保存密码气泡", caller.label);
    }
    if (needs_.app_lock.is_set()) return {};
    std::optional<Bubble> entry;
    {
        std::lock_guard lock(bubbles_mutex_);
        if (auto found = bubbles_.find(caller.label); found != bubbles_.end()) entry = found->second;
    }
    const auto owner_label = owner_of(caller.label);
    const auto owner = needs_.windows.state(owner_label);
    if (!entry || !owner || !needs_.windows.exists(caller.label)) return {};

    const auto place = bubble_geometry(entry->anchor, height, *owner);
    needs_.windows.resize(caller.label, {place.width, place.height});
    needs_.windows.move(caller.label, {place.x, place.y});
    needs_.windows.perform(caller.label, platform::WindowAction::Show);
    if (entry->activate.value_or(true)) needs_.windows.perform(caller.label, platform::WindowAction::Focus);

    uint64_t seq = 0;
    {
        std::lock_guard lock(bubbles_mutex_);
        const auto found = bubbles_.find(caller.label);
        if (found == bubbles_.end()) return {};
        found->second.shown = true;
        seq = found->second.seq;
    }
    watch_bubble(caller.label, owner_label, seq);
    return {};
}

void Passwords::watch_bubble(std::string bubble, std::string window, uint64_t seq) {
    needs_.pool.spawn([this, bubble = std::move(bubble), window = std::move(window), seq](std::stop_token stop) {
        while (sleep_for(watch_interval, stop)) {
            {
                std::lock_guard lock(bubbles_mutex_);
                const auto found = bubbles_.find(bubble);
                // A newer show or present took over, or the bubble is hidden already.
                if (found == bubbles_.end() || found->second.seq != seq || !found->second.shown) return;
            }
            const auto owner = needs_.windows.state(window);
            if (needs_.app_lock.is_set() || !owner || !owner->in_view()) return hide_pw_bubble(bubble);
        }
    });
}

void Passwords::hide_pw_bubble(const std::string& bubble) {
    bool was_shown = false;
    {
        std::lock_guard lock(bubbles_mutex_);
        if (auto found = bubbles_.find(bubble); found != bubbles_.end())
            was_shown = std::exchange(found->second.shown, false);
    }
    needs_.windows.perform(bubble, platform::WindowAction::Hide);
    if (was_shown) needs_.events.emit_to(owner_of(bubble), "browser://pw-bubble-hidden", Json());
}

Status Passwords::hide_bubble_for(const CallingWindow& caller) {
    if (caller.label.starts_with(bubble_prefix)) {
        hide_pw_bubble(caller.label);
        return {};
    }
    TRY(check_browser_window_label(caller));
    hide_pw_bubble(std::string(bubble_prefix) + caller.label);
    return {};
}

Json Passwords::bubble_payload(const CallingWindow& caller) {
    std::lock_guard lock(bubbles_mutex_);
    const auto found = bubbles_.find(caller.label);
    return found == bubbles_.end() ? Json() : found->second.payload;
}

}  // namespace tavik::browser
