#pragma once

#include <memory>

#include "base/clock.h"
#include "base/user_folders.h"
#include "commands/command_table.h"
#include "commands/events.h"
#include "desktop/exit_request.h"
#include "desktop/webview_health.h"
#include "gate/tool.h"
#include "net/service_addresses.h"
#include "platform/desktop_services.h"
#include "platform/keyring.h"
#include "platform/proxy_preferences.h"

namespace tavik::app {

/// What the program takes from the world around it: `tavik` hands in the real things, the test driver its own.
/// They outlive the application.
struct Surroundings {
    UserFolders folders;
    const Clock& clock;
    platform::Keyring& keyring;
    const platform::ProxyPreferences& proxy_preferences;
    net::ServiceAddresses services;
    platform::DesktopServices desktop;
    Events& events;
    /// Whoever runs the program waits here, and then destroys the application.
    desktop::ExitRequest& exit;
    platform::Launch launch;
    desktop::HealthTiming health_timing = {};
};

/// The whole program: every feature, constructed and connected.
class Application {
public:
    /// On success the commands answer, and servers and background rounds run.
    static Result<std::unique_ptr<Application>> start(Surroundings surroundings);

    /// The exit path: features do their last duties, unless `end_duties` did them, then every task is stopped and
    /// waited for. When a call did not end, the process ends there, as `end_at_once` ends it.
    ~Application();

    /// The first half of the exit path: no call comes in any more, the calls under way end or are cut off, and the
    /// features do their last duties (the folders are locked, keeping every write they accepted). False when a call
    /// was cut off while its thread still ran, since that thread may use any feature and none may be destroyed, or
    /// when a look at a path, the folders' lock or a page's command outlasted its bound: the process is then to end
    /// with `end_at_once`.
    bool end_duties();

    /// A page's call. Never waits; `reply` is called once, on any thread.
    void invoke(Invocation call, Reply reply) const;
    /// Every command that `invoke` takes, with its argument keys.
    std::vector<CommandSignature> commands() const;

    /// What runs each capability, the built-in tools among them: for the review of their policies.
    std::vector<std::shared_ptr<const gate::Builtin>> tools() const;

private:
    struct Features;

    explicit Application(std::unique_ptr<Features> features);

    const std::unique_ptr<Features> features_;
};

/// Ends the process as a kill would, but with its output flushed: no destructor and no exit handler runs beside a
/// thread that nothing could stop, and every descriptor but those of files is closed first, though the kernel may keep
/// such a thread, and the files, a while.
[[noreturn]] void end_at_once(int code);

}  // namespace tavik::app
