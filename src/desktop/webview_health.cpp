#include "desktop/webview_health.h"

#include "base/log.h"

namespace tavik::desktop {
namespace {

using platform::WindowAction;

constexpr Logger logger{"tavik_lib::services::webview_health"};

constexpr unsigned pings_until_hung = 3;
constexpr Duration close_ack_limit = 1500ms;

}  // namespace

void WebviewHealth::start() {
    scheduler_.after(timing_.first_ping, [this](std::stop_token) {
        logger.info("WebView 存活巡检已启动（每 {:g}s 一拍）", std::chrono::duration<double>(timing_.period).count());
    });
    scheduler_.every(timing_.first_ping, timing_.period, [this](std::stop_token) { tick(); });
}

void WebviewHealth::tick() {
    // Asking where the window is waits for the main loop, which also carries the pings and their answers.
    const auto asked = clock_.uptime();
    const bool in_view = main_window_.in_view();
    // A page out of sight may be throttled.
    if (!in_view) {
        unanswered_ = 0;
    } else if (clock_.uptime() - asked < timing_.period / 2) {
        // Counted only when the loop turns in time: a loop that took longer may not have carried the ping or its
        // answer, and a program that is busy with its agents is not a dead page.
        if (unanswered_ >= pings_until_hung) revive();
        ++unanswered_;
    }
    events_.emit_to(main_label, "health:ping");
}

void WebviewHealth::revive() {
    const auto level = level_.load();
    if (level == HealthLevel::GaveUp) return;
    if (level == HealthLevel::ReloadedTwice) {
        logger.error("WebView 两次自动重载后仍无心跳 —— 放弃自动恢复");
        level_ = HealthLevel::GaveUp;
        return notify("Tavik · 界面未能恢复",
                      "自动重载无效。请右键托盘图标选择「重启应用」（注意：重启会卸载已解锁的加密文件夹）。");
    }

    const bool first = level == HealthLevel::Healthy;
    logger.error("WebView 连续 {} 拍无心跳，判定渲染进程失联 —— 第 {} 次自动重载", pings_until_hung, first ? 1 : 2);
    unanswered_ = 0;
    level_ = first ? HealthLevel::Reloaded : HealthLevel::ReloadedTwice;
    main_window_.perform(WindowAction::Reload);
    if (first) return;
    notify("Tavik · 界面无响应", "界面重新加载后仍未响应，正在再试一次。金库、加密文件夹与 MCP 服务不受影响。");
}

void WebviewHealth::heartbeat() {
    unanswered_ = 0;
    const auto level = level_.exchange(HealthLevel::Healthy);
    if (level == HealthLevel::Healthy) return;
    logger.info("WebView 心跳恢复（此前处于 {} 档）—— 界面已回来", enum_name(level));
    if (level == HealthLevel::Reloaded) return;
    notify("Tavik · 界面已恢复", "界面已重新加载完成。金库、加密文件夹与 MCP 服务未受影响。");
}

void WebviewHealth::reload_main_webview() {
    unanswered_ = 0;
    level_ = HealthLevel::Healthy;
    main_window_.perform(WindowAction::Reload);
    logger.info("托盘：已手动重载主窗口 WebView");
}

void WebviewHealth::show_close_dialog() {
    scheduler_.after(close_ack_limit, [this, request = ++close_requests_](std::stop_token) {
        if (close_acks_ >= request) return;
        if (!main_window_.tray_shown()) {
            logger.warn("关闭确认框 {}ms 内无回执（前端可能已崩溃）→ 没有系统托盘，降级为最小化",
                        close_ack_limit.count());
            main_window_.put_away();
            return notify("Tavik · 界面无响应", "关闭确认框弹不出来，已把窗口最小化。");
        }
        logger.warn("关闭确认框 {}ms 内无回执（前端可能已崩溃）→ 降级为收进托盘", close_ack_limit.count());
        main_window_.put_away();
        notify("Tavik · 界面无响应", "关闭确认框弹不出来，已把窗口收进托盘。可右键托盘图标「重新加载界面」。");
    });
    // Where no tray is there, the dialog offers what can come back.
    events_.emit_to(main_label, "show-close-dialog", Json{{"tray", main_window_.tray_shown()}});
}

void WebviewHealth::notify(const std::string& title, const std::string& body) {
    if (const auto shown = notifications_.show(title, body); !shown) {
        logger.warn("WebView 健康通知发送失败（不影响恢复流程）: {}", shown.error().text);
    }
}

void register_health_commands(CommandTable& table, WebviewHealth& health) {
    // Not in line with the synchronous commands: a slow one must not make the page look dead.
    table.async("ui_heartbeat", {}, [&] { health.heartbeat(); });
    table.async("close_dialog_ack", {}, [&] { health.close_dialog_ack(); });
}

}  // namespace tavik::desktop
