#pragma once

#include <atomic>
#include <functional>
#include <set>

#include "base/tasks.h"
#include "browser/registry.h"
#include "browser_proxy/environments.h"
#include "store/settings.h"

// The saved session: what of the registry outlives the run, and how it is rebuilt asleep.
namespace tavik::browser {

inline constexpr std::string_view session_key = "browser.session";
inline constexpr std::string_view restore_tabs_key = "browser.restore_tabs";

/// On unless the stored text is exactly "false"; a failed read counts as absent.
bool restore_tabs_enabled(const store::Settings& settings);

SavedEnv save_strip(const TabStrip& strip);
/// None while private mode is on: nothing of it is ever written.
std::optional<SavedSession> capture_session(const TabsState& state);

bool is_known_env(const std::set<std::string>& known, std::string_view env);
/// Replaces the strip (window, saved id) with the saved tabs, asleep; false, and nothing changed, when no tab has an
/// address that can be opened.
bool rebuild_strip(TabsState& state, const std::string& window, const SavedEnv& saved);

struct RestoredSession {
    size_t tabs = 0;
    /// Detached window entries that wait for their windows.
    size_t windows = 0;
};
/// `next_label` hands out detached-window labels; a window that restores nothing spends its label all the same.
RestoredSession apply_session(TabsState& state, const SavedSession& saved, const std::set<std::string>& known,
                              const std::function<std::string()>& next_label);

/// The session as a whole: brought back at start, saved on request, and saved soon after a change.
class Session {
public:
    /// `next_window_label` hands out the labels of the detached windows that the restore brings back.
    Session(store::Settings& settings, TabRegistry& registry, const browser_proxy::BrowserEnvs& environments,
            TaskPool& pool, std::function<std::string()> next_window_label)
        : settings_(settings),
          registry_(registry),
          environments_(environments),
          pool_(pool),
          next_window_label_(std::move(next_window_label)) {}
    Session(const Session&) = delete;

    /// At start: brings back the saved tabs asleep, then allows saves.
    void restore();
    Status save();
    /// At most one save waits at a time; changes made while it waits go into it.
    void schedule_save();
    /// Clears the mark that restored detached windows wait for the main window; true when it was set.
    bool take_windows_to_restore() { return windows_to_restore_.exchange(false); }

private:
    void restore_saved_tabs();

    store::Settings& settings_;
    TabRegistry& registry_;
    const browser_proxy::BrowserEnvs& environments_;
    TaskPool& pool_;
    std::function<std::string()> next_window_label_;
    std::atomic<bool> save_enabled_ = false;
    std::atomic<bool> save_pending_ = false;
    std::atomic<bool> windows_to_restore_ = false;
};

}  // namespace tavik::browser
