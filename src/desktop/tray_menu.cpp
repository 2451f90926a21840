/*
 * Keeps the state that the tray displays and turns choices in its menu into signals, callbacks and
 * window actions. Setters store a value under the mutex and call publish(), which rebuilds the
 * whole menu and tooltip from the stored state once show() has been called. A chosen item comes
 * back as its id through on_tray_event, so the ids written while building the menu and those
 * compared there must agree. The AI switch goes the other way round: it is stored through a
 * callback first, and only then shown.
 */
#include "desktop/tray_menu.h"

#include "base/log.h"
#include "base/text.h"

namespace tavik::desktop {
namespace {

constexpr Logger logger{"tavik_lib::tray"};

struct Colour {
    std::string_view rgb;
    int alpha = 255;
};
constexpr Colour plain{"#6e7681"};
// For entries with nothing to act on or not yet filled; alpha 115 comes out as an opacity of
// 0.451.
constexpr Colour faint{"#6e7681", 115};
constexpr Colour amber{"#d97706"};
constexpr Colour red{"#dc2626"};

// Strokes on a grid of 16 by 16.
namespace glyph {
constexpr std::string_view window = "M2 3h12v10H2zM2 6h12";
constexpr std::string_view padlock = "M3.5 7.5h9V14h-9zM5.5 7.5V4.5a2.5 2.5 0 0 1 5 0v3";
constexpr std::string_view padlock_open = "M3.5 7.5h9V14h-9zM5.5 7.5V4.5a2.5 2.5 0 0 1 4.9-.7";
constexpr std::string_view folder = "M1.5 3.5h4.5l1.5 2h7v7.5h-13z";
constexpr std::string_view folder_locked =
    "M7.5 13h-6V3.5h4.5l1.5 2h7v3M9.5 10.5h5V14h-5zM10.5 10.5v-1a1.5 1.5 0 0 1 3 0v1";
constexpr std::string_view circled_check = "M2 8a6 6 0 1 0 12 0A6 6 0 1 0 2 8M5.5 8.2l1.8 1.8 3.2-3.6";
constexpr std::string_view bell = "M3 11.5l1.3-2V7a3.7 3.7 0 0 1 7.4 0v2.5l1.3 2zM7 14h2M1.5 5l1.5-2.5M14.5 5L13 2.5";
constexpr std::string_view shield_checked =
    "M8 1.5l5.5 2V8c0 3-2.5 5.5-5.5 6.5C5 13.5 2.5 11 2.5 8V3.5zM5.5 8l1.8 1.8 3.2-3.5";
constexpr std::string_view shield_struck = "M8 1.5l5.5 2V8c0 3-2.5 5.5-5.5 6.5C5 13.5 2.5 11 2.5 8V3.5zM1.5 1.5l13 13";
constexpr std::string_view arrow_down = "M8 2v9M4.5 7.5L8 11l3.5-3.5M3 14h10";
constexpr std::string_view reload = "M13.5 8a5.5 5.5 0 1 1-1.8-4.1l1.8 1.6M13.5 2v3.5H10";
constexpr std::string_view restart = "M8 1.5V8M4.5 3.8a5.5 5.5 0 1 0 7 0";
constexpr std::string_view door = "M7 2.5H2.5v11H7M6.5 8H14M11 5l3 3-3 3";
}  // namespace glyph

// Dividing by 255.0 keeps the fraction, where an integer division would give 0 for any alpha below
// 255. The strokes are inserted as they are, so they must not contain a quotation mark.
std::string tray_menu_icon(std::string_view strokes, Colour colour = plain) {
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><path d="{}" fill="none" )"
                       R"(stroke="{}" opacity="{:.3f}" stroke-width="1.4" stroke-linecap="round" )"
                       R"(stroke-linejoin="round"/></svg>)",
                       strokes, colour.rgb, colour.alpha / 255.0);
}

// The first line is fixed; the others appear only when they apply, so a quiet state has a tooltip
// of one line.
std::string tray_tooltip_text(bool ai_disabled, size_t pending) {
    std::string text = "Tavik · AI 凭据金库";
    if (ai_disabled) text += "\n⛔ AI 能力已禁用";
    if (pending > 0) text += fmt::format("\n⚠️ {} 个待审批", pending);
    return text;
}

platform::TrayItem approval_item(size_t pending) {
    // The final false disables the item, so the approval branch of on_tray_event is meant for a
    // count above zero.
    if (pending == 0) return {"approval", "无待处理审批", tray_menu_icon(glyph::circled_check, faint), false};
    return {"approval", fmt::format("{} 个待处理审批 — 点击查看", pending), tray_menu_icon(glyph::bell, amber)};
}

platform::TrayItem ai_item(bool disabled) {
    if (disabled) return {"ai_toggle", "AI 能力：已全部禁用", tray_menu_icon(glyph::shield_struck, red)};
    return {"ai_toggle", "AI 能力：正常", tray_menu_icon(glyph::shield_checked)};
}

// Keeps folder ids apart from the fixed item ids: a folder with the id "quit" becomes "fl:quit"
// and cannot end the program.
constexpr std::string_view folder_item_prefix = "fl:";

// Tells three cases apart: folders not read yet, folders read but none there, which disables the
// item, and a list, which becomes child items in the given order.
platform::TrayItem folder_submenu(const std::optional<std::vector<TrayFolder>>& folders) {
    const std::string id = "folder_lock_menu";
    if (!folders) return {id, "加密文件夹", tray_menu_icon(glyph::folder, faint)};
    if (folders->empty()) return {id, "加密文件夹（无）", tray_menu_icon(glyph::folder, faint), false};

    platform::TrayItem submenu{id};
    size_t unlocked = 0;
    for (const auto& each : *folders) {
        const auto item_id = fmt::format("{}{}", folder_item_prefix, each.id);
        const auto label = folder_menu_label(each.display_name);
        if (each.unlocked) {
            ++unlocked;
            submenu.children.push_back(
                {item_id, fmt::format("{}（已解锁）", label), tray_menu_icon(glyph::padlock_open, amber)});
        } else {
            submenu.children.push_back({item_id, label, tray_menu_icon(glyph::padlock)});
        }
    }
    // The label and icon depend on the count made in the loop: with three folders and one
    // unlocked, the label says 1 and the icon is amber; with none unlocked, it says that all are
    // locked and the icon is plain.
    submenu.label = unlocked > 0 ? fmt::format("加密文件夹（{} 个已解锁）", unlocked) : "加密文件夹（全部已锁定）";
    submenu.icon_svg = tray_menu_icon(glyph::folder, unlocked > 0 ? amber : plain);
    return submenu;
}

}  // namespace

std::string folder_menu_label(std::string_view display_name) {
    return ellipsize(display_name, 24);
}

TrayMenu::TrayMenu(platform::Tray& tray, MainWindow& main_window, const Events& events)
    : tray_(tray), main_window_(main_window), events_(events) {
    // The connections are kept as members, and both callbacks capture `this`, so the object must
    // stay at one address.
    item_listening_ = tray_.item_chosen.connect([this](const std::string& id) { on_tray_event(id); });
    click_listening_ = tray_.clicked.connect([this] {
        // A click toggles: a window out of view is recalled, one in view is minimized.
        if (!main_window_.in_view()) return main_window_.recall("托盘左键");
        main_window_.perform(platform::WindowAction::Minimize);
    });
}

void TrayMenu::show() {
    std::lock_guard lock(mutex_);
    // Must be set before publish(), which does nothing while it is false.
    shown_ = true;
    publish();
    logger.info("系统托盘初始化完成");
}

void TrayMenu::set_pending_approvals(size_t count) {
    std::lock_guard lock(mutex_);
    pending_approvals_ = count;
    publish();
}

void TrayMenu::ai_state_label_refresh(bool disabled) {
    std::lock_guard lock(mutex_);
    ai_disabled_ = disabled;
    publish();
}

void TrayMenu::set_update_item(std::optional<UpdateItem> item) {
    std::lock_guard lock(mutex_);
    // An unchanged item returns early, so repeated reports of the same text do not rebuild the
    // menu.
    if (update_item_ == item) return;
    update_item_ = std::move(item);
    publish();
}

void TrayMenu::set_folders(std::vector<TrayFolder> folders) {
    if (!folders.empty()) {
        // Counted and logged before the list is moved into folders_, and outside the lock, since
        // only the argument is read.
        const auto unlocked = std::ranges::count_if(folders, &TrayFolder::unlocked);
        logger.info("托盘文件夹菜单已刷新: {} 项（{} 个已解锁）", folders.size(), unlocked);
    }
    std::lock_guard lock(mutex_);
    folders_ = std::move(folders);
    publish();
}

// The caller must hold mutex_, as this reads the stored state without locking. tray_.show() runs
// under that lock too, so it must not call a setter of this class on the same thread: std::mutex
// is not recursive.
void TrayMenu::publish() {
    if (!shown_) return;
    const platform::TrayItem separator;
    std::vector<platform::TrayItem> menu = {
        {"show", "显示主窗口", tray_menu_icon(glyph::window)},
        {"applock_lock", "立即锁定", tray_menu_icon(glyph::padlock)},
        folder_submenu(folders_),
        {"folder_lock_all", "锁定全部加密文件夹", tray_menu_icon(glyph::folder_locked)},
        approval_item(pending_approvals_),
        separator,
        ai_item(ai_disabled_),
        separator,
    };
    // Inserted at this point so that it follows the last separator and precedes the reload item;
    // without an update the separator is followed directly by reload.
    if (update_item_) {
        menu.push_back(
            {"update_status", update_item_->text, tray_menu_icon(glyph::arrow_down), update_item_->clickable});
    }
    menu.insert(menu.end(), {
                                {"reload_ui", "重新加载界面", tray_menu_icon(glyph::reload)},
                                {"restart", "重启应用", tray_menu_icon(glyph::restart)},
                                {"quit", "退出", tray_menu_icon(glyph::door)},
                            });
    tray_.show({.tooltip = tray_tooltip_text(ai_disabled_, pending_approvals_), .menu = std::move(menu)});
}

void TrayMenu::on_tray_event(const std::string& id) {
    const auto show_main_from_tray = [this] { main_window_.recall("托盘菜单"); };
    if (id == "show") {
        show_main_from_tray();
    } else if (id == "applock_lock") {
        lock_chosen.emit();
    } else if (id == "folder_lock_all") {
        lock_folders_chosen.emit();
    } else if (id == "approval") {
        // An unset callback is tested first, because calling an empty std::function throws. If it
        // is unset or opened no window, the main window comes up instead, so the choice has a
        // visible result.
        if (!focus_pending_approval || !focus_pending_approval()) show_main_from_tray();
    } else if (id == "ai_toggle") {
        toggle_ai();
    } else if (id == "update_status") {
        // The window is recalled before the signal, so it has been asked for by the time listeners
        // act.
        show_main_from_tray();
        update_chosen.emit();
    } else if (id == "reload_ui") {
        show_main_from_tray();
        reload_chosen.emit();
    } else if (id == "restart") {
        restart_chosen.emit();
    } else if (id == "quit") {
        quit_chosen.emit();
    } else if (id.starts_with(folder_item_prefix)) {
        // Listeners get the bare id: "fl:7" is emitted as "7". An id that matches no branch is
        // ignored.
        folder_chosen.emit(id.substr(folder_item_prefix.size()));
    }
}

void TrayMenu::toggle_ai() {
    if (!set_ai_disabled) return logger.warn("AppState 尚未初始化，托盘 AI 开关忽略");
    // The lock covers only the read of the flag. It has to be released before
    // ai_state_label_refresh below, which locks the same mutex and would otherwise deadlock.
    std::unique_lock lock(mutex_);
    const bool disabled = !ai_disabled_;
    lock.unlock();

    // Storing comes first: on failure neither the event nor the label changes, so the menu keeps
    // showing the state that was in force.
    if (const auto stored = set_ai_disabled(disabled); !stored) {
        return logger.warn("托盘切换 AI 开关失败: {}", stored.error());
    }
    events_.emit("vault://ai-kill-switch-changed", disabled);
    ai_state_label_refresh(disabled);
}

}  // namespace tavik::desktop
