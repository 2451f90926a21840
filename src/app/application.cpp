#include "app/application.h"

#include "base/lifecycle.h"
#include "base/scheduler.h"
#include "desktop/notice_strip.h"
#include "desktop/reveal_window.h"
#include "desktop/secret_clipboard.h"
#include "desktop/tray_menu.h"
#include "vault/vault_service.h"

namespace tavik::app {

/// Members stand in the order of the layers, so each is built after what it needs and goes before it.
struct Application::Features {
    Features(Surroundings surroundings, std::unique_ptr<vault::VaultService> opened)
        : world(std::move(surroundings)), vault(std::move(opened)) {}

    ~Features() {
        lifecycle.exiting.emit();
        // No task may outlive the features that it uses.
        pool.stop();
        command_worker.stop();
    }

    Status start() {
        register_commands();
        lifecycle.started.emit();
        return {};
    }

    void register_commands() {
        register_vault_commands(commands, *vault, [this] { return reveal_window.require_reveal_auth(); });
    }

    const Surroundings world;
    const Clock& clock = world.clock;
    Events& events = world.events;

    Lifecycle lifecycle;
    TaskPool command_worker{"tavik-commands", 1};
    TaskPool pool{"tavik-worker"};
    Scheduler scheduler{clock, pool};
    CommandTable commands{command_worker, pool};

    const std::unique_ptr<vault::VaultService> vault;

    desktop::InterfaceSettings interface_settings{world.folders.app_data()};
    desktop::LockFlag lock_flag;
    desktop::RevealWindow reveal_window{clock};
    desktop::SecretClipboard clipboard{world.desktop.clipboard, scheduler};
    desktop::MainWindow main_window{world.desktop.windows, world.folders.app_data(), clock, scheduler};
    desktop::TrayMenu tray{world.desktop.tray, main_window, events};
    desktop::NoticeStrip notices{world.desktop.windows,
                                 world.desktop.notifications,
                                 main_window,
                                 interface_settings,
                                 lock_flag,
                                 events,
                                 clock,
                                 scheduler};
};

Result<std::unique_ptr<Application>> Application::start(Surroundings surroundings) {
    auto vault =
        TRY(vault::VaultService::start(surroundings.folders.app_data(), surroundings.keyring, surroundings.clock));
    auto features = std::make_unique<Features>(std::move(surroundings), std::move(vault));
    TRY(features->start());
    return std::unique_ptr<Application>(new Application(std::move(features)));
}

Application::Application(std::unique_ptr<Features> features) : features_(std::move(features)) {}

Application::~Application() = default;

void Application::invoke(Invocation call, Reply reply) const {
    features_->commands.invoke(std::move(call), std::move(reply));
}

}  // namespace tavik::app
