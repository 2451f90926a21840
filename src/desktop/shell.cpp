/*
 * Builds the desktop parts around the services it is given and wires them to each other.
 * Construction registers the commands and connects the signals; start() must follow to create the
 * main window, show the tray and begin the watches. A page's call arrives through a signal, enters
 * invoke() and goes either to the shell's own command table or to the shared one. The reveal
 * window and the app lock are single objects handed to several parts, so that a proof of identity
 * or a lock reaches them together.
 */
#include "desktop/shell.h"

#include "base/log.h"
#include "desktop/shell_commands.h"
#include "desktop/system_commands.h"
#include "desktop/window_access.h"

namespace tavik::desktop {
namespace {

constexpr Logger logger{"tavik_lib"};

}  // namespace

// Members are built in the order shell.h declares them, whatever order this list has, so a part
// must be declared after the ones it receives: reveal_window before app_lock, main_window before
// tray, shell_worker_ before shell_commands_. `needs` is copied, not moved, because the later
// initialisers still read it.
Shell::Shell(Needs needs)
    : needs_(needs),
      interface_settings(needs.app_data),
      reveal_window(needs.clock),
      app_lock(needs.settings, lock_flag, reveal_window, needs.lifecycle, needs.events, needs.clock),
      clipboard(needs.desktop.clipboard, needs.scheduler),
      main_window(needs.desktop.windows, needs.desktop.tray, needs.app_data, needs.clock, needs.scheduler),
      tray(needs.desktop.tray, main_window, needs.events),
      notices(needs.desktop.windows, needs.desktop.notifications, main_window, interface_settings, lock_flag,
              needs.events, needs.clock, needs.scheduler),
      auto_lock_(app_lock, reveal_window, main_window, notices, needs.desktop.notifications, needs.events, needs.clock),
      lock_gate_(lock_flag, main_window, needs.clock, needs.scheduler),
      reveal_auth_(reveal_window, app_lock, needs.desktop.verifier, needs.audit),
      health_(main_window, needs.desktop.notifications, needs.events, needs.clock, needs.scheduler,
              needs.health_timing),
      launches_(needs.launch, needs.desktop.windows, main_window, needs.events, needs.scheduler),
      autostart_(needs.desktop.login_item, own_executable(), needs.settings, notices, needs.events, needs.clock,
                 needs.scheduler),
      shell_commands_(shell_worker_, needs.pool) {
    register_commands();
    connect_signals();
}

Status Shell::start() {
    // A failure returns here, before the tray or a watch has started. The window is created first
    // but presented last, once the rest is running.
    TRY(main_window.create());
    tray.show();
    auto_lock_.start_idle_check(needs_.scheduler);
    health_.start();
    autostart_.self_heal();
    present_first_window();
    return {};
}

void Shell::invoke(Invocation call, Reply reply) const {
    // The two tables do not overlap in use: is_shell_command alone decides which one a call goes
    // to. A shell command must also be permitted to the calling window, and a refused one is still
    // answered, with an error, so the page is not left waiting.
    if (!is_shell_command(call.command)) return needs_.commands.invoke(std::move(call), std::move(reply));
    if (window_may_call(call.window, call.command)) return shell_commands_.invoke(std::move(call), std::move(reply));
    reply(tl::unexpected(Json(fmt::format("Command {} not allowed by ACL", call.command))));
}

std::vector<CommandSignature> Shell::signatures() const {
    auto all = needs_.commands.signatures();
    std::ranges::move(shell_commands_.signatures(), std::back_inserter(all));
    return all;
}

void Shell::register_commands() {
    // Handlers may keep references, so they are given what needs_ holds, which lives as long as
    // the shell, and not the constructor's parameter.
    auto& commands = needs_.commands;
    // The gate sits on the shared table; shell commands are checked by window_may_call in invoke()
    // instead.
    commands.set_gate([this](const Invocation& call) { return lock_gate_.admit(call); });
    register_system_commands(commands, needs_.app_data);
    register_launch_commands(commands, launches_);
    register_app_lock_commands(commands, app_lock);
    commands.sync("applock_bump_activity", {}, [this] { auto_lock_.bump_activity(); });
    register_reveal_auth_commands(commands, reveal_auth_);
    register_notice_commands(commands, notices);
    register_health_commands(commands, health_);
    register_autostart_commands(commands, shell_commands_, autostart_);

    register_window_commands(shell_commands_, needs_.desktop.windows);
    register_dialog_commands(shell_commands_, needs_.desktop.dialogs);
    register_opener_commands(shell_commands_, needs_.desktop.opener);
    register_notification_commands(shell_commands_, needs_.desktop.notifications);
    register_store_commands(shell_commands_, interface_settings, needs_.events);
    register_process_commands(shell_commands_, needs_.exit);
}

void Shell::connect_signals() {
    auto& windows = needs_.desktop.windows;
    // `windows` is itself a reference, so the capture refers to the service and stays valid after
    // this function returns.
    listening_.push_back(needs_.events.emitted.connect(
        [&windows](const Event& event) { windows.send(event.window, event.name, event.payload); }));
    listening_.push_back(windows.page_called.connect([this](const platform::PageCall& call) {
        invoke({call.command, call.args, call.window}, call.reply);
    }));
    listening_.push_back(windows.window_event.connect([this](const std::string& label, platform::WindowEvent event) {
        // Other windows close without involving the shell.
        if (label != main_label) return;
        if (event == platform::WindowEvent::CloseRequested) on_main_window_close();
        if (event == platform::WindowEvent::Destroyed) on_main_window_destroyed();
    }));

    auto& session = needs_.desktop.session;
    listening_.push_back(session.locked.connect([this] { auto_lock_.on_session_lock(); }));
    listening_.push_back(session.launched_again.connect(
        [this](const platform::Launch& launch) { launches_.on_second_instance(launch); }));

    listening_.push_back(tray.lock_chosen.connect([this] { auto_lock_.on_tray_lock(); }));
    listening_.push_back(tray.reload_chosen.connect([this] { health_.reload_main_webview(); }));
    listening_.push_back(tray.restart_chosen.connect([this] { needs_.exit.request_restart(); }));
    listening_.push_back(tray.quit_chosen.connect([this] { needs_.exit.request_exit(); }));

    // An unlock counts as activity, through the same call as the page's applock_bump_activity
    // command.
    listening_.push_back(needs_.lifecycle.unlocked.connect([this] { auto_lock_.bump_activity(); }));
    listening_.push_back(needs_.lifecycle.exiting.connect([this] { main_window.save_memory(); }));
}

// An unset setting, or a value other than "exit" and "minimize", matches neither comparison and
// ends at the close dialog.
void Shell::on_main_window_close() {
    const auto behaviour = as_string(interface_settings.get("closeBehavior"));
    if (behaviour == "exit") return needs_.exit.request_exit();
    if (behaviour == "minimize") return main_window.put_away();
    health_.show_close_dialog();
}

void Shell::on_main_window_destroyed() {
    // Ours goes only with the program: another program destroyed it, which is a close that asks nothing. It goes out
    // of the way as after the close dialog that no page answered, or the program ends as its close would end it.
    const auto behaviour = as_string(interface_settings.get("closeBehavior"));
    logger.warn("主窗口被外部销毁，按关闭处理（closeBehavior={}）", behaviour.value_or("ask"));
    if (behaviour == "exit") return needs_.exit.request_exit();
    // The destroyed window is replaced before put_away() acts on it. If that fails, the program
    // exits rather than run on without a main window.
    if (const auto made = main_window.create(); !made) {
        logger.error("主窗口被外部销毁后无法重建，应用退出: {}", made.error());
        return needs_.exit.request_exit();
    }
    main_window.put_away();
}

void Shell::present_first_window() {
    // This call opens a window as well as answering, so it stands on its own line, where no
    // short-circuit can skip it.
    const bool for_verb = launches_.open_cold_start_window();
    // Only the exact value "false" shows the window after a login start. A missing setting gives
    // "", which differs from "false", so the window stays hidden.
    const bool for_login =
        launches_.started_by_login_item() && needs_.settings.get_or("app.start_minimized", "") != "false";
    if (for_verb) {
        logger.info("外壳冷启动：主窗口保持隐藏，只显示动作子窗口");
    } else if (for_login) {
        logger.info("开机自启拉起 + 自启收托盘已开启：主窗口保持隐藏");
    }
    main_window.present(for_verb || for_login);
}

}  // namespace tavik::desktop
