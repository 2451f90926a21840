#pragma once

#include <functional>
#include <mutex>

#include "base/signals.h"
#include "commands/events.h"
#include "desktop/main_window.h"
#include "platform/tray.h"

namespace tavik::desktop {

/// The tray's update item: its text and whether it can be chosen.
struct UpdateItem {
    std::string text;
    bool clickable = false;
    bool operator==(const UpdateItem&) const = default;
};

/// A folder as the tray's folder submenu shows it.
struct TrayFolder {
    std::string id;
    std::string display_name;
    bool unlocked = false;
};

/// A folder's name in the submenu: its first 24 characters, and "…" when there are more.
std::string folder_menu_label(std::string_view display_name);

/// The tray's icon, tooltip and menu.
class TrayMenu {
public:
    TrayMenu(platform::Tray& tray, MainWindow& main_window, const Events& events);

    /// Until then, the two calls below are only remembered.
    void show();

    void set_pending_approvals(size_t count);
    void ai_state_label_refresh(bool disabled);
    /// None takes the item out of the menu; otherwise it stands right above "重新加载界面".
    void set_update_item(std::optional<UpdateItem> item);
    /// The folder submenu's items, in this order; none disables it.
    void set_folders(std::vector<TrayFolder> folders);

    /// The gate's part in the menu, to be set before the menu is shown. The first is false when it opened no window.
    std::function<bool()> focus_pending_approval;
    std::function<Status(bool disabled)> set_ai_disabled;

    Signal<> lock_chosen;
    Signal<> lock_folders_chosen;
    Signal<> update_chosen;
    Signal<> reload_chosen;
    Signal<> restart_chosen;
    Signal<> quit_chosen;
    /// The id of the folder whose item was chosen.
    Signal<const std::string&> folder_chosen;

private:
    void on_tray_event(const std::string& id);
    void toggle_ai();
    void publish();

    platform::Tray& tray_;
    MainWindow& main_window_;
    const Events& events_;

    std::mutex mutex_;
    bool shown_ = false;
    bool ai_disabled_ = false;
    size_t pending_approvals_ = 0;
    std::optional<UpdateItem> update_item_;
    /// None until the first refresh, which reads the folders.
    std::optional<std::vector<TrayFolder>> folders_;
    Connection item_listening_;
    Connection click_listening_;
};

}  // namespace tavik::desktop
