#pragma once

#include "base/signals.h"
#include "base/user_folders.h"
#include "desktop/auto_lock.h"
#include "desktop/autostart.h"
#include "desktop/exit_request.h"
#include "desktop/launches.h"
#include "desktop/lock_gate.h"
#include "desktop/reveal_auth.h"
#include "desktop/secret_clipboard.h"
#include "desktop/tray_menu.h"
#include "desktop/webview_health.h"
#include "platform/desktop_services.h"

namespace tavik::desktop {

/// Tavik as a desktop program: the parts of this folder, connected to each other and to the desktop.
class Shell {
public:
    struct Needs {
        platform::DesktopServices desktop;
        platform::Launch launch;
        ExitRequest& exit;
        fs::path app_data;
        store::Settings& settings;
        store::AuditWriter& audit;
        CommandTable& commands;
        Events& events;
        Lifecycle& lifecycle;
        const Clock& clock;
        TaskPool& pool;
        Scheduler& scheduler;
        HealthTiming health_timing = {};
    };

    /// Registers its commands, and puts the lock gate in front of everyone's.
    explicit Shell(Needs needs);
    ~Shell() { shell_worker_.stop(); }

    /// Once every command is registered: the tray, the watches and the first window.
    Status start();

    /// Where every call from a page enters. Never waits.
    void invoke(Invocation call, Reply reply) const;
    /// Every command that `invoke` takes.
    std::vector<CommandSignature> signatures() const;

private:
    const Needs needs_;

public:
    // What other features use.
    InterfaceSettings interface_settings;
    LockFlag lock_flag;
    RevealWindow reveal_window;
    AppLock app_lock;
    SecretClipboard clipboard;
    MainWindow main_window;
    TrayMenu tray;
    NoticeStrip notices;

private:
    void register_commands();
    void connect_signals();
    void on_main_window_close();
    void on_main_window_destroyed();
    void present_first_window();

    AutoLock auto_lock_;
    LockGate lock_gate_;
    RevealAuth reveal_auth_;
    WebviewHealth health_;
    Launches launches_;
    Autostart autostart_;
    /// A worker of their own keeps a window's controls alive behind a slow command.
    TaskPool shell_worker_{"tavik-shell", 1};
    CommandTable shell_commands_;
    std::vector<Connection> listening_;
};

}  // namespace tavik::desktop
