/*
 * Binds the command names of the page features to the tools, context menu, zoom and permission
 * objects, which do the work. Commands that act on a window take it from the caller and check its
 * label first, so a failed check returns its error and the feature is not reached.
 */
#include "browser/page_features/page_features.h"
#include "browser/windows.h"

namespace tavik::browser {

// The names in braces are the arguments a call brings, in the order of the lambda's parameters.
// CallingWindow is not among them: the table supplies it.
void PageFeatures::register_commands(CommandTable& table) {
    table.sync("browser_get_tracking_prevention", {},
               [this] { return std::string(tracking_level_name(tools_.tracking_level())); });
    table.sync("browser_set_tracking_prevention", {"level"},
               [this](const std::string& level) { return tools_.set_tracking_level(level); });
    table.sync("browser_get_form_autofill", {}, [this] { return tools_.form_autofill(); });
    table.sync("browser_set_form_autofill", {"on"}, [this](bool on) { return tools_.set_form_autofill(on); });
    table.sync("browser_set_context_menu", {"text"},
               [this](MenuText text) { context_menu_.set_menu_text(std::move(text)); });
    // The tab may be missing; the accounts are then dropped, as there is no tab to keep them for.
    table.sync("browser_set_fill_accounts", {"tabId", "accounts"},
               [this](std::optional<TabId> tab, std::vector<FillAccount> accounts) {
                   context_menu_.set_fill_accounts(tab, std::move(accounts));
               });
    table.sync("browser_open_devtools", {}, [this](CallingWindow caller) -> Status {
        tools_.open_developer_tools(TRY(check_browser_window_label(caller)));
        return {};
    });
    table.async("browser_snapshot", {}, [this](CallingWindow caller) -> Result<std::string> {
        // Comes first, so a locked app returns the error before the window is looked at or a
        // picture taken.
        TRY(app_lock_.require_app_unlocked());
        return tools_.snapshot(TRY(check_browser_window_label(caller)));
    });

    table.sync("browser_zoom_list", {}, [this] { return zoom_.zoom_list(); });
    table.sync("browser_zoom_reset", {}, [this](CallingWindow caller) -> Result<bool> {
        return zoom_.reset_zoom(TRY(check_browser_window_label(caller)));
    });

    table.sync("browser_permission_prompts", {}, [this] { return permissions_.pending_prompts(); });
    table.sync("browser_permission_respond", {"id", "decision"},
               [this](uint64_t id, const std::string& decision) { return permissions_.answer_prompt(id, decision); });
    table.async("browser_permission_list", {}, [this](CallingWindow caller) -> Result<SiteSettings> {
        return permissions_.site_settings(TRY(check_browser_window_label(caller)));
    });
    // Unlike the prompt's answer, which goes by the prompt's id, these settings are found through
    // the calling window.
    table.async("browser_permission_set", {"items"},
                [this](std::vector<SetItem> items, CallingWindow caller) -> Status {
                    return permissions_.set_site_settings(TRY(check_browser_window_label(caller)), items);
                });
}

}  // namespace tavik::browser
