#include "browser/extensions/extension_tabs.h"
#include "platform/tab_pages.h"

namespace tavik::browser::extensions {

Signal<std::string>& BrowserExtensionTabs::page_created() {
    return tabs_.page_created;
}

bool BrowserExtensionTabs::shows_pages_of(const std::string& env) {
    std::vector<std::string> labels;
    {
        auto state = registry_.lock();
        for (const auto& strip : state->strips) {
            if (strip.env != env) continue;
            for (const auto& tab : strip.tabs) labels.push_back(tab_page_label(tab.id));
        }
    }
    // The pages answer on the main loop, which reads the tabs too: asked with the registry let go.
    const bool has_page = std::ranges::any_of(labels, [&](const std::string& label) { return pages_.has_page(label); });
    return has_page && pages_.has_profile(env);
}

void BrowserExtensionTabs::close_tabs_at(const std::vector<std::string>& envs, std::string_view prefix) {
    std::vector<TabId> doomed;
    {
        auto state = registry_.lock();
        for (const auto& strip : state->strips) {
            if (std::find(envs.begin(), envs.end(), strip.env) == envs.end()) continue;
            for (const auto& tab : strip.tabs) {
                if (tab.url.starts_with(prefix)) doomed.push_back(tab.id);
            }
        }
    }
    for (const auto id : doomed) (void)closer_.close_tab(id);
}

std::string BrowserExtensionTabs::window_env(const std::string& window) {
    return registry_.lock()->window_env(window);
}

}  // namespace tavik::browser::extensions
