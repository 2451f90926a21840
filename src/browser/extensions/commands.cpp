#include "browser/extensions/extensions.h"
#include "browser/windows.h"

namespace tavik::browser::extensions {

Extensions::Extensions(ExtensionNeeds needs) : needs_(std::move(needs)) {
    removals_.spawn([this](std::stop_token) { tidy_extension_folders(); });
    // A profile's first page of the run brings its extensions into step.
    page_listening_ = needs_.tabs->page_created().connect([this](const std::string& env) {
        if (!in_sync(env)) sync_env_extensions(env, std::nullopt);
    });
}

Extensions::~Extensions() {
    page_listening_.disconnect();
    removals_.stop();
}

void register_extension_commands(CommandTable& table, Extensions& extensions) {
    // The engine here cannot run browser extensions; the page says so, and installing still works.
    table.sync("browser_ext_supported", {}, [] { return false; });
    table.async("browser_ext_inspect", {"input", "lang"}, [&](ExtInput input, std::string lang, std::stop_token stop) {
        return extensions.inspect(input, lang, stop);
    });
    table.sync("browser_ext_cancel", {"token"}, [&](std::string token) -> Status {
        extensions.cancel(token);
        return {};
    });
    table.async("browser_ext_install", {"token", "envs", "acceptRisk"},
                [&](std::string token, std::vector<std::string> envs, bool accept_risk) {
                    return extensions.install(token, envs, accept_risk);
                });
    table.sync("browser_ext_list", {}, [&] { return extensions.list(); });
    table.sync("browser_ext_set_envs", {"id", "envs"},
               [&](std::string id, std::vector<std::string> envs) { return extensions.set_envs(id, envs); });
    table.sync("browser_ext_uninstall", {"id"}, [&](std::string id) { return extensions.uninstall(id); });
    table.async("browser_ext_open_page", {"id", "page"},
                [&](std::string id, std::string page, CallingWindow caller) -> Status {
                    const auto window = TRY(check_browser_window_label(caller));
                    return extensions.open_page(window, id, page);
                });
}

}  // namespace tavik::browser::extensions
