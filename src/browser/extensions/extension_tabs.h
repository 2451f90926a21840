#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/signals.h"
#include "browser/tab.h"
#include "browser/tab_closer.h"

namespace tavik::platform {
class TabPages;
}

namespace tavik::browser::extensions {

/// What the extensions ask of the browser's tabs.
class ExtensionTabs {
public:
    virtual ~ExtensionTabs() = default;

    /// Heard with the environment as a tab's page is made in its profile.
    virtual Signal<std::string>& page_created() = 0;
    /// Whether a tab of the environment has its page, and the environment's profile is open.
    virtual bool shows_pages_of(const std::string& env) = 0;
    /// Closes the tabs of these environments whose address starts with `prefix`.
    virtual void close_tabs_at(const std::vector<std::string>& envs, std::string_view prefix) = 0;
    virtual std::string window_env(const std::string& window) = 0;
};

/// The extensions' view of the browser's tabs: short reads of the registry, the tabs' page events, and tabs closed
/// as the user would.
class BrowserExtensionTabs final : public ExtensionTabs {
public:
    BrowserExtensionTabs(TabRegistry& registry, TabTable& tabs, TabCloser& closer, platform::TabPages& pages)
        : registry_(registry), tabs_(tabs), closer_(closer), pages_(pages) {}

    Signal<std::string>& page_created() override;
    bool shows_pages_of(const std::string& env) override;
    void close_tabs_at(const std::vector<std::string>& envs, std::string_view prefix) override;
    std::string window_env(const std::string& window) override;

private:
    TabRegistry& registry_;
    TabTable& tabs_;
    TabCloser& closer_;
    platform::TabPages& pages_;
};

}  // namespace tavik::browser::extensions
