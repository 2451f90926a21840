#include "browser/passwords/passwords.h"

namespace tavik::browser {

void register_password_commands(CommandTable& table, Passwords& pw) {
    // Prompts and the never-save list.
    table.sync("browser_pw_prompts", {}, [&] { return pw.prompts(); });
    table.sync("browser_pw_save", {"id", "account"},
               [&](std::string id, std::optional<std::string> account) { return pw.save_prompt(id, account); });
    table.sync("browser_pw_update", {"id"}, [&](std::string id) { return pw.update_prompt(id); });
    table.sync("browser_pw_dismiss", {"id", "never"},
               [&](std::string id, bool never) { return pw.dismiss_prompt(id, never); });
    table.sync("browser_pw_never_list", {}, [&] { return pw.never_list(); });
    table.sync("browser_pw_never_remove", {"site"}, [&](std::string site) { return pw.never_remove(site); });

    // Matching and fill.
    table.sync("browser_match_credentials", {"originUrl"},
               [&](std::string origin) { return pw.match_credentials(origin); });
    table.sync("browser_search_credentials", {"originUrl", "query"},
               [&](std::string origin, std::string query) { return pw.search_credentials(origin, query); });
    table.sync("browser_fill", {"credId", "allowCrossEnv"},
               [&](CallingWindow caller, std::string id, std::optional<bool> cross) {
                   return pw.fill(caller, id, cross.value_or(false));
               });
    table.sync("browser_fill_totp", {"credId", "allowCrossEnv"},
               [&](CallingWindow caller, std::string id, std::optional<bool> cross) {
                   return pw.fill_totp(caller, id, cross.value_or(false));
               });
    table.sync("browser_fill_selected", {"request"},
               [&](CallingWindow caller, FillRequest request) { return pw.fill_selected(caller, request); });
    table.sync("browser_fill_generated", {"request"},
               [&](CallingWindow caller, FillGeneratedRequest request) { return pw.fill_generated(caller, request); });
    table.async("browser_password_rules", {"tabId", "pageUrl"}, [&](CallingWindow caller, TabId tab, std::string page) {
        return pw.password_rules(caller, tab, page);
    });

    // The save bubble.
    table.async("browser_pw_bubble_show", {"anchor", "payload", "activate"},
                [&](CallingWindow caller, Anchor anchor, Json payload, std::optional<bool> activate) {
                    return pw.show_bubble(caller, anchor, payload, activate);
                });
    table.async("browser_pw_bubble_present", {"height"},
                [&](CallingWindow caller, double height) { return pw.present_bubble(caller, height); });
    table.sync("browser_pw_bubble_hide", {}, [&](CallingWindow caller) { return pw.hide_bubble_for(caller); });
    table.sync("browser_pw_bubble_payload", {}, [&](CallingWindow caller) { return pw.bubble_payload(caller); });
}

}  // namespace tavik::browser
