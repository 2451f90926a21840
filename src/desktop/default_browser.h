#pragma once

#include "base/record.h"
#include "commands/command_table.h"
#include "platform/default_browser.h"

namespace tavik::desktop {

struct DefaultBrowserStatus {
    bool supported = true;
    bool registered = false;
    bool is_default = false;
};
TAVIK_RECORD(DefaultBrowserStatus, supported, registered, is_default)

/// The program as the desktop's web browser: its registration for the running program file, and its state.
class DefaultBrowser {
public:
    explicit DefaultBrowser(platform::BrowserRegistration& registration) : registration_(registration) {}

    /// Never fails: what can't be read counts as not registered.
    DefaultBrowserStatus status();
    Result<DefaultBrowserStatus> register_program();
    Result<DefaultBrowserStatus> unregister();
    Status open_settings();
    /// At start: a registration that names another program file is brought up to date.
    void refresh();

private:
    platform::BrowserRegistration& registration_;
};

void register_default_browser_commands(CommandTable& table, DefaultBrowser& default_browser);

}  // namespace tavik::desktop
