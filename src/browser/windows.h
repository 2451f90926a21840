#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "base/signals.h"
#include "base/tasks.h"
#include "browser/registry.h"
#include "browser/session.h"
#include "commands/command_table.h"
#include "commands/events.h"
#include "desktop/lock_flag.h"
#include "platform/tab_pages.h"
#include "platform/windows.h"

// Detached browser windows: their placement, their strips, and where their tabs go back to.
namespace tavik::browser {

/// A new detached window's size (logical) and, where it is known, its outer corner (physical).
struct NewWindowPlacement {
    std::optional<platform::Point> corner;
    platform::Size size;
};

/// 0: the new window shows and is given the focus; 1: it only shows; 2: it stays hidden.
enum class FocusMode { Take, Keep, Hidden };

inline constexpr int default_window_width = 1200;
inline constexpr int default_window_height = 800;

inline constexpr std::string_view return_error_event = "browser://return-error";
inline constexpr int min_window_width = 640;
inline constexpr int min_window_height = 420;

/// With the registry locked: the window's strips and its entry are gone, and the addresses they held join the
/// recently-closed lists of `main`. The ids of the tabs that had a page. Nothing happens to `main`.
std::vector<TabId> drop_window_strips(TabsState& state, const std::string& label);

/// Where a tab that left `main` goes back to: right before its old right neighbour, else right after its old left
/// one, else its old index; none (the end) when it has no spot or `main` has no strip of its environment.
std::optional<size_t> return_index(const TabsState& state, TabId id);

/// The placement rule on what the desktop told: cascaded from the source window, or under the pointer.
NewWindowPlacement place_new_window(const std::optional<platform::WindowState>& source, bool at_cursor,
                                    std::optional<platform::Point> cursor,
                                    const std::vector<platform::Monitor>& monitors);

/// Whether a drop at `point` (physical) is on the window's tab strip or within a strip's height of it: a drag that
/// ends there stays in the strip.
bool near_strip(const platform::WindowState& window, const TabDropArea& area, platform::Point point);

/// Where a drop at `point` (physical) lands in a window's tab strip: the index among its tabs, or none when the
/// point is outside the strip.
std::optional<size_t> drop_index(const platform::WindowState& window, const TabDropArea& area, platform::Point point,
                                 TabId dragged);

/// The caller's label when it is `main` or a detached browser window's; the browser refuses every other window.
Result<std::string> check_browser_window_label(const CallingWindow& caller);
/// The caller's window, when the app is unlocked and the caller is a browser window.
Result<std::string> unlocked_browser_window(const desktop::LockFlag& lock, const CallingWindow& caller);

/// What moving tabs between windows asks of the tabs' side: their activation, layout and snapshot.
class WindowTabs {
public:
    virtual void layout_window() = 0;
    virtual void emit_tabs_changed() = 0;
    virtual Status activate_tab(TabId id) = 0;

protected:
    ~WindowTabs() = default;
};

/// What moving tabs between windows asks of the windows' keyboard and fullscreen memory.
class WindowFocus {
public:
    virtual void focus_page(const std::string& window) = 0;
    virtual void forget_tab_focus(TabId id) = 0;
    virtual void forget_window_focus(const std::string& window) = 0;
    virtual void forget_window_fullscreen(const std::string& window) = 0;
    virtual void exit_page_fullscreen(TabId id) = 0;

protected:
    ~WindowFocus() = default;
};

/// The browser's windows: detached ones with their labels, placement and closing, tabs moved and dragged between
/// windows, and the tabs of a closing window going back to `main`.
class Windows {
public:
    Windows(platform::Windows& windows, platform::TabPages& pages, TabRegistry& registry, Session& session,
            WindowTabs& tabs, WindowFocus& focus, TaskPool& pool, const Events& events)
        : windows_(windows),
          pages_(pages),
          registry_(registry),
          session_(session),
          tabs_(tabs),
          focus_(focus),
          pool_(pool),
          events_(events) {}
    Windows(const Windows&) = delete;

    /// "browser-<n>", from a counter that never hands out a number twice in a run.
    std::string next_label();
    /// Where a new window for a tab of `source` opens: cascaded from it, or under the pointer.
    NewWindowPlacement new_window_placement(const std::string& source, bool at_cursor);
    /// A window of our own page for the window entry `label`, which must exist already.
    Status create(const std::string& label, platform::Size size, std::optional<platform::Point> corner, bool maximize,
                  FocusMode focus);
    /// Forgets the window's side state and destroys it; never `main`.
    void close(const std::string& label);
    /// The page area's owner: a window that has a label of ours, un-minimised, shown, focused and raised.
    void bring_to_front(const std::string& label);

    /// The label of the window that holds the tab afterwards.
    Result<std::string> tab_to_new_window(TabId id, bool at_cursor);
    /// Moves the tab and its page; at the end of the target's strip when there is no index.
    Status move_tab_into_window(TabId id, const std::string& window, std::optional<size_t> index);
    /// Puts the detached window's tabs back where they came from in `main`, then closes it; returns at once.
    void spawn_return(const std::string& label);
    /// Ends a tab's drag from its strip: into the strip of the browser window under the pointer, or a new window.
    Result<std::string> finish_tab_drag(TabId id, const std::string& caller);
    /// The tab bar of a window, for a drag that ends over it; none forgets it.
    void set_drop_area(const std::string& window, std::optional<TabDropArea> area);
    std::optional<TabDropArea> drop_area(const std::string& window);

    /// On the main window's first focus: the detached windows that the session restored open.
    void spawn_restore();
    /// Follows detached windows' closes, moves and sizes, and the main window's first focus.
    void watch();

private:
    void restore_windows();
    Status return_window_tabs(const std::string& label);
    void on_window_event(const std::string& label, platform::WindowEvent event);
    void record_window_place(const std::string& label);

    platform::Windows& windows_;
    platform::TabPages& pages_;
    TabRegistry& registry_;
    Session& session_;
    WindowTabs& tabs_;
    WindowFocus& focus_;
    TaskPool& pool_;
    const Events& events_;
    std::atomic<uint64_t> label_counter_ = 1;
    std::mutex drop_areas_mutex_;
    std::map<std::string, TabDropArea> drop_areas_;
    Connection window_listening_;
};

void register_window_commands(CommandTable& table, Windows& windows, const desktop::LockFlag& app_lock);

}  // namespace tavik::browser
