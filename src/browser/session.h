#pragma once

#include <functional>
#include <set>

#include "browser/registry.h"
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

}  // namespace tavik::browser
