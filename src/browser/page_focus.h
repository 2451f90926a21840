#pragma once

#include <map>
#include <mutex>
#include <set>

#include "base/signals.h"
#include "base/tasks.h"
#include "browser/registry.h"
#include "browser/windows.h"
#include "commands/command_table.h"
#include "commands/events.h"
#include "platform/tab_pages.h"
#include "platform/windows.h"

// The keyboard and fullscreen between a browser window's own page and its tabs' pages: which of them holds the
// keyboard and gets it back, the shortcuts pressed in a tab's page, and who fills the screen.
namespace tavik::browser {

/// What fullscreen's changes ask of the layout: every window's pages placed again.
class PagesLayout {
public:
    virtual void layout_window() = 0;

protected:
    ~PagesLayout() = default;
};

/// Hears the tabs' pages take and lose the keyboard, ask for fullscreen and press shortcuts. Its locks, each taken
/// alone and never under the registry's, are held for its own memory only.
class PageFocus final : public WindowFocus {
public:
    PageFocus(TabRegistry& registry, platform::TabPages& pages, platform::Windows& windows, const Events& events,
              TaskPool& pool, PagesLayout& layout);
    PageFocus(const PageFocus&) = delete;

    /// Gives the keyboard to `target`'s page, or back to the window's own page, as the window's focus memory says.
    void focus_active_tab(const std::string& window, std::optional<TabId> target, std::optional<TabId> active);
    /// The window's page that takes the keyboard: its active tab, when that is shown and has a page.
    std::optional<TabId> focus_target(const std::string& window);
    /// Keyboard to the window's focus target, if it has one.
    void focus_page(const std::string& window) override;
    /// The tab's page, which its window now shows, takes the keyboard next: the window's focus memory says so.
    void remember_focus(const std::string& window, TabId id);
    /// Keyboard to the window's own page: no page of it holds focus or gets it back.
    void focus_window_page(const std::string& window);
    /// Ends the tab's page fullscreen; the window stays fullscreen only when its own page asked for it.
    void exit_page_fullscreen(TabId id) override;
    /// The window's own page asks for the window to fill the screen, or no longer.
    void set_fullscreen_by_interface(const std::string& window, bool on);
    /// Forgets what the window's own page asked of fullscreen, as the window closes.
    void forget_window_fullscreen(const std::string& window) override;
    /// Forgets the tab in every window's focus memory.
    void forget_tab_focus(TabId id) override;
    /// The window's own page has the keyboard: no page of it holds focus or gets it back.
    void forget_window_focus(const std::string& window) override;

private:
    struct FocusMemory {
        std::optional<TabId> focused_tab;
        std::optional<TabId> seen_active;
        std::optional<TabId> restore_tab;
    };

    void on_page_event(const platform::PageEvent& event);
    void on_page_focused(TabId id);
    void on_page_focus_lost(TabId id);
    bool on_page_key(const platform::PageKeyPress& press);
    void on_page_fullscreen(TabId id, bool entered);
    bool interface_wants_fullscreen(const std::string& window);
    /// Fills the screen with the window, or no longer.
    void set_window_fullscreen(const std::string& window, bool on);

    TabRegistry& registry_;
    platform::TabPages& pages_;
    platform::Windows& windows_;
    const Events& events_;
    TaskPool& pool_;
    PagesLayout& layout_;
    std::mutex fullscreen_mutex_;
    /// Windows whose own page asked for fullscreen.
    std::set<std::string> shell_fullscreen_windows_;
    std::mutex focus_mutex_;
    std::map<std::string, FocusMemory> window_focus_memory_;
    // Last, so that the pages stop asking before the rest goes.
    Connection page_listening_;
    Connection key_answering_;
};

/// The keyboard and fullscreen that a browser window's own page asks for.
void register_page_focus_commands(CommandTable& table, PageFocus& focus);

}  // namespace tavik::browser
