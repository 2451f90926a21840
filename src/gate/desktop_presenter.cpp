/*
 * Turns the gate's actions and approvals into notices, windows and a tray count. running_notice
 * and waiting_notice build their text from the same helpers, which prefer an action's summary and
 * fall back to its description or capability name. DesktopPresenter forwards the results to the
 * desktop parts it was given, and connect_tray links the tray back to the gate.
 */
#include "gate/desktop_presenter.h"

#include "base/text.h"
#include "gate/summary/previews.h"

namespace tavik::gate {
namespace {

constexpr platform::Size single_window_size{560, 560};
constexpr platform::Size batch_window_size{680, 760};
constexpr platform::Size smallest_window_size{460, 420};

// Opening and closing both derive the label here, so a request id is enough to find its window
// again.
std::string window_label(const std::string& request_id) {
    return "approval-" + request_id;
}

// The summary wins over the description, of which at most a shortened first line is shown. With
// neither, the result is empty and the caller words a line around the capability's name.
std::optional<std::string> headline(const Action& action) {
    if (action.summary) return fmt::format("{} → {}", action.summary->verb, action.summary->target);
    if (action.description.empty()) return std::nullopt;
    return first_line_shortened(action.description, 40);
}

std::optional<std::string> first_fact(const Action& action) {
    if (!action.summary || action.summary->facts.empty()) return std::nullopt;
    return non_blank(action.summary->facts.front().value);
}

}  // namespace

desktop::NoticeInput running_notice(const Action& action) {
    std::vector<std::string> details;
    // Missing parts are dropped before joining, so no separator is left dangling: "a" and "b" give
    // "a · b", "a" alone gives "a", and with neither the notice has no second line.
    for (const auto& detail : {first_fact(action), non_blank(action.caller)}) {
        if (detail) details.push_back(*detail);
    }
    const bool risky = action.summary && action.summary->risk == Risk::High;
    return {.text = headline(action).value_or(fmt::format("AI 正在执行「{}」", action.capability)),
            .sub = non_blank(join(details, " · ")),
            .lock_text = "AI 正在执行操作",
            .route = "/audit",
            .key = fmt::format("action:{}", action.capability),
            .level = risky ? desktop::NoticeLevel::Warn : desktop::NoticeLevel::Info,
            .icon = desktop::NoticeIcon::Ai};
}

// Unlike a running notice, whose key holds the capability's name, each waiting notice has the same
// key. It is also sticky and a warning whatever the risk.
desktop::NoticeInput waiting_notice(const Action& action) {
    const auto line = headline(action);
    return {
        .text = line ? fmt::format("待确认 · {}", *line) : fmt::format("待确认 · AI 请求调用「{}」", action.capability),
        .sub = first_fact(action),
        .lock_text = "有操作等你确认",
        .key = "approval",
        .level = desktop::NoticeLevel::Warn,
        .sticky = true,
        .icon = desktop::NoticeIcon::Approval};
}

bool DesktopPresenter::main_window_in_foreground() {
    return main_window_.in_view();
}

void DesktopPresenter::recall_main_window() {
    main_window_.recall("审批唤起");
}

Status DesktopPresenter::open_approval_window(const std::string& request_id, bool batch) {
    const auto label = window_label(request_id);
    // A second request for the same id reuses its window and succeeds. The batch flag then has no
    // effect, since it only picks the size of a new window.
    if (windows_.exists(label)) {
        windows_.perform(label, platform::WindowAction::KeepOnTop);
        windows_.bring_forward(label);
        return {};
    }
    const auto opened = windows_.open({.label = label,
                                       .title = "Tavik · 待审批",
                                       .size = batch ? batch_window_size : single_window_size,
                                       .min_size = smallest_window_size,
                                       .decorated = false,
                                       .always_on_top = true});
    if (!opened) return custom_error("创建审批窗口失败: {}", opened.error());
    return {};
}

void DesktopPresenter::close_approval_window(const std::string& request_id) {
    windows_.close(window_label(request_id));
}

void DesktopPresenter::show_pending_count(size_t count) {
    tray_.set_pending_approvals(count);
}

void DesktopPresenter::notify_running(const Action& action) {
    notices_.push(running_notice(action));
}

void DesktopPresenter::notify_waiting(const Action& action) {
    notices_.push(waiting_notice(action));
}

// The two callbacks stay in the tray and refer to the gate and the switch, so both must outlive
// the tray's use of them. The returned Connection belongs to the label's listener alone.
Connection connect_tray(desktop::TrayMenu& tray, ApprovalGate& approvals, KillSwitch& kill_switch) {
    tray.focus_pending_approval = [&approvals] { return approvals.focus_pending(); };
    tray.set_ai_disabled = [&kill_switch](bool disabled) { return kill_switch.set_ai_disabled(disabled); };
    auto changed = kill_switch.changed.connect([&tray](bool disabled) { tray.ai_state_label_refresh(disabled); });
    // The signal reports changes only, so the label needs the present state once. Connecting first
    // means that a change just before this line is not missed.
    tray.ai_state_label_refresh(kill_switch.ai_disabled());
    return changed;
}

}  // namespace tavik::gate
