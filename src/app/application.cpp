#include "app/application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/tool_registry.h"
#include "archive/commands.h"
#include "base/lifecycle.h"
#include "base/product.h"
#include "base/scheduler.h"
#include "base/staging_folders.h"
#include "browser_proxy/browser_proxy.h"
#include "desktop/default_browser.h"
#include "desktop/proxy_settings.h"
#include "desktop/shell.h"
#include "file_lock/single_file_lock.h"
#include "folder_lock/commands.h"
#include "folder_lock/desktop_watch.h"
#include "folder_lock/folder_access.h"
#include "folder_lock/mount/fuse_mounter.h"
#include "folder_lock/tray.h"
#include "forges/github/tools.h"
#include "forges/gitlab/tools.h"
#include "forges/hosting/tools.h"
#include "gate/desktop_presenter.h"
#include "gate/gate_service.h"
#include "git/tools.h"
#include "llm/commands.h"
#include "mail/mail.h"
#include "mail/smtp/outbox.h"
#include "maintenance/ai_classify.h"
#include "maintenance/capability_trial.h"
#include "maintenance/diagnostics.h"
#include "maintenance/live_tests/storage_probe.h"
#include "maintenance/maintenance.h"
#include "maintenance/watchers/cos_usage_watcher.h"
#include "mcp/chat_tools.h"
#include "mcp/mcp_service.h"
#include "mqtt/broker_probe.h"
#include "mqtt/mqtt.h"
#include "mqtt/tools/tools.h"
#include "net/http_client.h"
#include "platform/linux/procfs_activity.h"
#include "platform/linux/xdg_default_browser.h"
#include "platform/user_documents.h"
#include "sentry/sentry.h"
#include "share/feature.h"
#include "storage/commands.h"
#include "storage/tools/tools.h"
#include "tools/credentials/health.h"
#include "tools/credentials/key_files.h"
#include "tools/credentials/passwords.h"
#include "tools/credentials/viewer.h"
#include "tools/http/http_request.h"
#include "tools/inspection/inspection.h"
#include "tools/publishing/tools.h"
#include "tools/signing/signing.h"
#include "tools/system/system_info.h"
#include "updater/commands.h"
#include "updater/install.h"
#include "updater/packaging.h"
#include "updater/tray.h"
#include "vault/vault_service.h"
#include "web_browser/web_browser.h"
#include "workspaces/commands.h"
#include "workspaces/tools.h"

namespace tavik::app {
namespace {

constexpr auto looks_at_exit = std::chrono::seconds(1);
/// A healthy volume saves in moments; one whose cipher folder lies on a share that stopped answering never does.
constexpr auto sealing_at_exit = std::chrono::seconds(10);
/// As long as an agent's call is given: a page's command that goes on regardless (a large file's encryption) ends
/// within it.
constexpr auto commands_at_exit = std::chrono::seconds(15);

constexpr const char* sweeper_name = "tavik-sweep";

/// Beside the program where it was built, in its library folder where it was installed.
std::optional<fs::path> sweeping_program() {
    const auto programs = own_executable();
    if (!programs) return std::nullopt;
    const auto folder = programs->parent_path();
    for (const auto& path : {folder / sweeper_name, folder.parent_path() / "lib/tavik" / sweeper_name}) {
        if (is_file(path)) return path;
    }
    return std::nullopt;
}

/// What a run that died left in its staging folders goes, once this run is up: on a thread of its own, since a tree
/// may be large and a parent may lie on a share that doesn't answer.
void sweep_staging(const StagingRecords& records, std::stop_token stop) {
    constexpr Logger logger{"tavik_lib::staging"};
    set_thread_name("tavik-staging");
    const auto sweeper = sweeping_program();
    if (!sweeper) return logger.warn("缺少 {}，上次中断的运行留下的临时目录这次没有清理", sweeper_name);
    const auto swept = records.sweep_apart(*sweeper, std::move(stop));
    for (const auto& folder : swept.removed) logger.info("已删除上次中断的运行留下的临时目录 {}", folder);
    for (const auto& failure : swept.failures) logger.warn("清理上次中断的运行留下的临时目录失败: {}", failure);
    if (!swept.cut_short) logger.info("上次中断的运行留下的临时目录清理完毕，删除了 {} 个", swept.removed.size());
}

}  // namespace

/// Members stand in the order of the layers, so each is built after what it needs and goes before it.
struct Application::Features {
    Features(Surroundings surroundings, std::unique_ptr<vault::VaultService> opened)
        : world(std::move(surroundings)), vault(std::move(opened)) {}

    ~Features() {
        // The driver ends here; `tavik` has done this already.
        if (!duties_done && !end_duties()) end_at_once(world.exit.wait().code);
        // No task may outlive the features that it uses.
        pool.stop();
        command_worker.stop();
    }

    bool end_duties() {
        duties_done = true;
        // A sweep under way ends at once: what it didn't come to goes at a later start.
        sweeping.request_stop();
        // First, while every tab and window is still there.
        browser.stop();
        // Before anything that agents' calls use goes: no call comes in while the rest ends, and each one under way
        // ends, stopped or finished, with its answer sent.
        mcp.server.stop();
        // Before anything else that may wait: whichever way the exit then goes, every folder is off its path and has
        // saved what it accepted, a call or a command left behind notwithstanding.
        const bool sealed = folder_auto_lock.lock_at_exit(sealing_at_exit);
        lifecycle.exiting.emit();
        const auto left_behind = mcp.server.calls_left_behind();
        const auto commands_left = stop_commands();
        // Every call that reached the gate leaves its row, one that the exit answered as cancelled too.
        if (const auto rows = gate.capability_gate.record_cut_off(); rows > 0) {
            Logger{"tavik_lib"}.warn("退出时为 {} 个没有结束的调用写下了审计记录", rows);
        }
        // A look at a disk that answers is done in moments.
        const bool looks_ended = gate::LocalPaths::looks_end_within(looks_at_exit);
        if (left_behind == 0 && commands_left == 0 && looks_ended && sealed) return true;
        Logger{"tavik_lib"}.error(
            "退出时仍有 {} 个调用、{} 个页面命令没有结束（已答复为已取消）{}{}：不再等它们，程序就此结束", left_behind,
            commands_left, looks_ended ? "" : "，还有路径检查卡在没有响应的文件系统里",
            sealed ? "" : "，还有文件夹的锁定没有完成");
        return false;
    }

    /// The pages' commands and the background rounds are told to stop and given a while; a command still running
    /// then is answered as cancelled. How many were.
    size_t stop_commands() {
        const auto deadline = std::chrono::steady_clock::now() + commands_at_exit;
        const auto left = [&] {
            return std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
        };
        // Both are told at once, so that neither waits for the other's stop.
        std::jthread serial([&] { (void)command_worker.stop_within(left()); });
        const bool pool_ended = pool.stop_within(left());
        serial.join();
        const bool serial_ended = command_worker.stop_within(Duration::zero());
        if (pool_ended && serial_ended) return 0;
        const auto names = commands.cut_off();
        if (names.empty()) {
            Logger{"tavik_lib"}.error("退出时仍有后台任务没有结束");
        } else {
            Logger{"tavik_lib"}.error("退出时这些页面命令没有结束，已答复为已取消: {}", join(names, ", "));
        }
        // A task that isn't a page's command holds the exit as much.
        return std::max<size_t>(names.size(), 1);
    }

    bool duties_done = false;

    Status start() {
        llm_profiles.self_check();
        browser.start(scheduler);
        listening.push_back(lifecycle.locked.connect([this] { browser.lock(); }));
        browser_proxy.start(scheduler);
        browser_proxy.local_proxies().ensure_local_proxy();
        register_commands();
        attach_mcp();
        attach_maintenance();
        attach_mqtt();
        attach_mail();
        listening.push_back(lifecycle.exiting.connect([this] { browser_proxy.stop(); }));
        listening.push_back(gate::connect_tray(shell.tray, gate.approvals, gate.kill_switch));
        TRY(gate.start(builtin_tools()));
        lifecycle.started.emit();
        TRY(shell.start());
        sweeping = std::jthread([this](std::stop_token stop) { sweep_staging(staging_records, stop); });
        return {};
    }

    void register_commands() {
        register_proxy_commands(commands, proxy_settings);
        register_browser_proxy_commands(commands, browser_proxy);
        browser.register_commands(commands);
        desktop::register_default_browser_commands(commands, default_browser);
        default_browser.refresh();
        register_vault_commands(commands, *vault, [this] { return shell.reveal_window.require_reveal_auth(); });
        register_gate_commands(commands, gate);
        register_storage_commands(commands, user_access, storage_transport);
        attach_folder_lock();
        register_viewer_commands(commands, viewer, shell.lock_flag, shell.reveal_window);
        tools::register_signing_commands(commands);
        register_workspace_commands(commands, working_copies, world.desktop.opener);
        llm::register_llm_commands(commands, llm_presets, llm_profiles,
                                   [this] { return shell.reveal_window.require_reveal_auth(); });
        llm::register_chat_commands(commands, llm_chat, events);
        llm::register_endpoint_commands(commands, llm_endpoints);
        llm::register_history_commands(commands, chat_history);
        maintenance::register_classify_commands(commands, classifier);
        workspaces::register_commit_planner_commands(commands, commit_planner);
        updater::register_updater_commands(commands, updater);
        std::ranges::move(updater::connect_tray(shell.tray, updater, events, pool), std::back_inserter(listening));
        share::register_share_commands(commands, share);
        file_lock::register_file_lock_commands(commands, single_files);
        archive::register_archive_commands(commands, events, staging_records);
    }

    std::vector<gate::Builtin> builtin_tools() {
        return builtin_registry({
            credential_inspection_tools(inspection),
            capability_inspection_tools(inspection),
            audit_inspection_tools(inspection),
            {git_clone(git_tools), git_push(git_tools)},
            hosting_tools(hosting),
            key_file_tools(key_files),
            github_tools(github),
            password_tools(passwords),
            credential_health_tools(credential_review),
            storage_tools(object_storage),
            system_info_tools(system_info),
            gitlab_tools(forges),
            signing_tools(code_signing),
            {credential_show(vault->rows, viewer), http_request(http_tool)},
            crate_tools(crates),
            maven_tools(maven),
            workspace_tools(working_copies),
            mail_outbox.tools(),
            mail.tools(),
            mqtt::mqtt_tools(mqtt_tools),
            share::share_tools(share, local_paths),
            file_lock::file_lock_tools(single_files, local_paths),
        });
    }

    void attach_mcp() {
        register_mcp_commands(commands, mcp, http, clock, [this] { return shell.reveal_window.require_reveal_auth(); });
        mcp::register_chat_tool_commands(commands, gate, shell.lock_flag, clock);
        listening.push_back(lifecycle.started.connect([this] {
            mcp.start();
            pool.spawn([this](std::stop_token) { chat_history.migrate(); });
        }));
    }

    void attach_maintenance() {
        maintenance.register_commands(commands);
        maintenance::register_capability_trial(commands, gate.templates);
        maintenance::register_diagnostics(commands, vault->db, vault->leak_watch, mcp, clock);
        sentry.register_commands(commands);
        maintenance.live_tests().set_probe(vault::CredentialKind::S3Compatible, maintenance::probe_s3_compatible);
        maintenance.live_tests().set_probe(vault::CredentialKind::MqttBroker,
                                           [this](const maintenance::ProbeContext& context, const Secret& value) {
                                               return mqtt::probe_mqtt_broker(dialer, context, value);
                                           });
        listening.push_back(maintenance.noticed.connect(
            [this](desktop::NoticeInput notice) { shell.notices.push(std::move(notice)); }));
        listening.push_back(lifecycle.started.connect([this] {
            maintenance.start(scheduler);
            cos_usage.start(scheduler);
            sentry.start(scheduler);
        }));
    }

    void attach_folder_lock() {
        // Before any mount, the one at start included: each takes the sinks as they are then.
        fuse_mounter.set_audit_sinks(
            {.denied = [this](std::string_view id,
                              const folder_lock::DenialEvent& event) { report_to_audit(id, event); },
             .accessed = [this](std::string_view id,
                                const folder_lock::AccessEvent& event) { report_to_audit(id, event); },
             .bait = &folder_bait_files});
        // Begun before any command: a run that the last exit cut off can be resumed once it reads as failed; a
        // folder that was mounted is locked, or mounted again, and never while the app itself is locked. The start
        // waits for no cipher folder, which may lie on a share that stopped answering.
        folder_lock.begin_reconcile(!shell.lock_flag.is_set(), [this](const folder_lock::StartReconcile& done) {
            folder_lock::report_reconcile(done, events);
            folder_tray.refresh();
        });
        folder_tray.refresh();
        folder_lock::register_folder_lock_commands(commands, folder_lock, vault->settings, events);
        // The screen lock closes them through the app lock, as its policy says.
        listening.push_back(
            folder_lock::close_folders_on_app_lock(shell.app_lock, folder_auto_lock, lifecycle, events));
        folder_desktop_watch.connect(world.desktop.session);
        folder_desktop_watch.register_commands(commands);
        folder_access.register_commands(commands);
        listening.push_back(folder_access.audit_log().noticed.connect(
            [this](desktop::NoticeInput notice) { shell.notices.push(std::move(notice)); }));
        listening.push_back(lifecycle.started.connect([this] { folder_access.start(); }));
        // After the folders above are unmounted: what their volumes reported is recorded before the program ends.
        listening.push_back(lifecycle.exiting.connect([this] { folder_access.stop(); }));
        listening.push_back(lifecycle.started.connect([this] { start_idle_lock(); }));
    }

    template <class Event>
    void report_to_audit(std::string_view folder_id, Event event) {
        event.folder_id = std::string(folder_id);
        folder_audit_channel.send(std::move(event));
    }

    void start_idle_lock() {
        constexpr auto first_check = std::chrono::seconds(90);
        constexpr auto check_period = std::chrono::seconds(60);
        Logger{"tavik_lib::services::folder_lock::service"}.info("文件夹空闲自动锁定任务已启动（首次检查在 {}s 后）",
                                                                 first_check.count());
        scheduler.every(first_check, check_period, [this](std::stop_token) {
            const auto idle = folder_lock.lock_idle_folders();
            if (idle.locked.empty()) return;
            events.emit(std::string(folder_lock::refresh_event));
            const auto count = idle.locked.size();
            const auto title = fmt::format("{} 个加密文件夹因闲置 {} 分钟已自动锁定", count, idle.minutes);
            std::vector<std::string> names;
            for (const auto& folder : idle.locked) names.push_back(folder.display_name);
            shell.notices.push(
                {.text = count == 1 ? fmt::format("「{}」因闲置 {} 分钟已自动锁定", names[0], idle.minutes) : title,
                 .sub = count == 1 ? std::nullopt : std::optional<std::string>(join(names, "、")),
                 .route = "/folder-lock",
                 .key = "folder-lock-idle",
                 .icon = desktop::NoticeIcon::Lock});
        });
    }

    void attach_mqtt() {
        mqtt.register_commands(commands);
        listening.push_back(
            vault->credentials.edited.connect([this](const std::string& id) { mqtt.credential_changed(id); }));
        listening.push_back(vault->credentials.removed.connect(
            [this](const std::string& id, vault::CredentialKind kind) { mqtt.credential_removed(id, kind); }));
        listening.push_back(lifecycle.started.connect([this] { mqtt.start(scheduler); }));
        // The connections close and what arrived last is still stored, before the pool stops.
        listening.push_back(lifecycle.exiting.connect([this] { mqtt.stop(); }));
    }

    void attach_mail() {
        mail.register_commands(commands);
        mail_outbox.register_commands(commands);
        listening.push_back(mail_outbox.scheduled().sent.connect([this](size_t count) {
            shell.notices.push({.text = fmt::format("已按计划发送 {} 封邮件", count),
                                .route = "/mail",
                                .key = "mail",
                                .icon = desktop::NoticeIcon::Mail});
        }));
        listening.push_back(lifecycle.started.connect([this] {
            mail.start(scheduler);
            mail_outbox.start(scheduler);
        }));
    }

    const Surroundings world;
    const Clock& clock = world.clock;
    Events& events = world.events;
    // Nothing from outside is placed in our own folders, whose notes a start acts on.
    const StagingRecords staging_records{world.folders.app_data() / "staging",
                                         {world.folders.app_data(), world.folders.app_home()}};

    Lifecycle lifecycle;
    TaskPool command_worker{"tavik-commands", 1};
    TaskPool pool{"tavik-worker"};
    Scheduler scheduler{clock, pool};
    CommandTable commands{command_worker, pool};

    net::AppProxy proxy;
    const net::HttpClient http{proxy};
    const net::Dialer dialer{proxy};
    net::Downloader downloader{http};

    const std::unique_ptr<vault::VaultService> vault;
    desktop::ProxySettingsService proxy_settings{vault->settings, world.proxy_preferences, proxy};

    desktop::Shell shell{{world.desktop, world.launch, world.exit, world.folders.app_data(), vault->settings,
                          vault->audit, commands, events, lifecycle, clock, pool, scheduler, world.health_timing}};

    gate::DesktopPresenter presenter{world.desktop.windows, shell.main_window, shell.notices, shell.tray};
    gate::GateService gate{*vault, http, presenter, events, scheduler, clock};
    const gate::LocalPaths local_paths{world.folders};
    mcp::McpService mcp{world.folders, world.keyring, *vault, gate, clock};

    const tools::Inspection inspection{vault->rows, gate.store, gate.executors, gate.audit, clock};
    tools::KeyFiles key_files{vault->rows, vault->credentials, vault->access, local_paths,
                              tools::CompareAttempts{clock}};
    tools::CredentialViewer viewer{world.desktop.windows, events, clock};
    const tools::Passwords passwords{vault->rows, vault->access, shell.clipboard, clock};
    const tools::CredentialReview credential_review{vault->rows, gate.audit, clock};
    const tools::HttpTool http_tool{vault->access, http};
    tools::CodeSigning code_signing{vault->rows, vault->credentials, vault->access, local_paths,
                                    world.services.signing_vendor};
    const forges::Forges forges{vault->access, http, world.services};
    const forges::github::GitHub github{forges, local_paths, downloader, clock};
    const tools::SystemInfo system_info{world.folders, vault->rows, gate.store, gate.kill_switch, mcp.tokens};
    const forges::Hosting hosting{forges, vault->rows};
    tools::CrateTools crates{
        vault->access, http, proxy, world.services, world.folders.home, environment_variable("PATH").value_or("")};
    tools::MavenTools maven{vault->access,  vault->rows, vault->credentials, http,
                            world.services, local_paths, scheduler,          world.folders.home};
    const git::GitTools git_tools{vault->db, vault->access, proxy, local_paths, clock};
    const workspaces::Workspaces working_copies{git_tools};

    const vault::UserAccess user_access{vault->rows, vault->encryption, vault->leak_watch, clock};
    const storage::Transport storage_transport{http, downloader, clock};
    const storage::CosMonitor cos_monitor{http, clock};
    const storage::StorageTools object_storage{vault->access, storage_transport, cos_monitor, local_paths};
    // Before the mounter, which reports into them until its last mount is gone.
    folder_lock::AuditChannel folder_audit_channel;
    folder_lock::BaitFiles folder_bait_files;
    folder_lock::mount::FuseMounter fuse_mounter{vault->db};
    folder_lock::FolderLockService folder_lock{vault->db,
                                               vault->encryption,
                                               {world.folders.app_data(), world.folders.data / "keyrings"},
                                               clock,
                                               &fuse_mounter};
    const folder_lock::FolderTray folder_tray{shell.tray, folder_lock, shell.notices, events, pool};
    folder_lock::FolderAutoLock folder_auto_lock{folder_lock, shell.notices, events, scheduler};
    folder_lock::DesktopWatch folder_desktop_watch{{folder_lock, folder_auto_lock, vault->settings,
                                                    folder_audit_channel, world.desktop.clipboard, shell.notices,
                                                    events}};
    folder_lock::FolderAccess folder_access{{vault->db, folder_lock.ledger(), vault->settings, events, fuse_mounter,
                                             folder_audit_channel, folder_bait_files, world.desktop.opener}};

    maintenance::Maintenance maintenance{{*vault, shell.reveal_window, shell.clipboard, shell.interface_settings, http,
                                          world.services, world.folders.home, clock}};
    maintenance::CosUsageWatcher cos_usage{user_access, cos_monitor, shell.interface_settings, maintenance.noticed};
    platform::ProcfsActivity processes;
    const llm::PresetTable llm_presets{world.services};
    llm::ProfileStore llm_profiles{vault->db, vault->settings, vault->encryption, clock};
    const llm::ChatExchange llm_chat{http, llm_profiles, llm_presets, world.services};
    const llm::EndpointCheck llm_endpoints{http, llm_profiles, llm_presets, world.services, llm_chat};
    maintenance::Folders classifier_folders{vault->db, clock};
    const maintenance::Classifier classifier{llm_chat, vault->rows, vault->encryption, vault->credentials,
                                             classifier_folders};
    const workspaces::CommitPlanner commit_planner{working_copies, llm_chat, llm_profiles, llm_presets};
    llm::ChatHistory chat_history{
        vault->db,
        {.entries = [this] { return shell.interface_settings.read(); },
         .remove = [this](const std::vector<std::string>& keys) { return shell.interface_settings.remove_all(keys); }}};
    sentry::Sentry sentry{vault->db, shell.interface_settings, processes, world.folders, clock};
    mqtt::Mqtt mqtt{vault->db, vault->settings, user_access, dialer, clock, pool};
    const mqtt::MqttTools mqtt_tools{vault->access, vault->rows, mqtt.cache(), dialer, clock};
    const mail::MailLogin mail_login{
        {vault->rows, user_access, vault->credentials, vault->settings, http, world.services, clock, vault->access}};
    mail::Mail mail{{.db = vault->db,
                     .settings = vault->settings,
                     .credentials = vault->credentials,
                     .credential_rows = vault->rows,
                     .secrets = mail_login.secrets(),
                     .dialer = dialer,
                     .http = http,
                     .services = world.services,
                     .interface_settings = shell.interface_settings,
                     .events = events,
                     .notify = [this](desktop::NoticeInput notice) { shell.notices.push(std::move(notice)); },
                     .clock = clock,
                     .pool = pool,
                     .imap = {.quoter = &mail_login.background_quoter()}}};
    mail::Outbox mail_outbox{{mail.store(), mail_login, dialer, world.desktop.opener, events, clock}};
    encrypted_files::FileLockKeys file_lock_keys{vault->db, vault->encryption};
    share::Share share{
        .db = vault->db,
        .encryption = vault->encryption,
        .keys = file_lock_keys,
        .clock = clock,
        .events = events,
        .copy_secret = [this](const Secret& text) { return shell.clipboard.copy_secret_to_clipboard(text); },
        .documents_folder = platform::user_documents_folder,
        .web_unlock_page = world.services.web_unlock,
        .staging = staging_records};
    file_lock::SingleFileLock single_files{vault->db, file_lock_keys, world.folders.app_data(), world.desktop.opener,
                                           events,    staging_records};

    const updater::UpdateSettings update_settings = read_update_settings();
    const std::optional<updater::Installer> installer = make_installer();
    updater::Updater updater{{.endpoints = update_settings.endpoints,
                              .public_key = update_settings.public_key,
                              .cache_folder = world.folders.cache / product_identifier / "updates",
                              .running_version = std::string(product_version()),
                              .install = install_hook()},
                             http,
                             clock,
                             pool,
                             events};

    static std::optional<fs::path> install_root() {
        const auto executable = own_executable();
        return executable ? updater::install_root_of(*executable) : std::nullopt;
    }

    /// The packager's, where the install tree has them; the built-in ones otherwise.
    updater::UpdateSettings read_update_settings() const {
        updater::UpdateSettings built_in{{{"R2", world.services.update_r2}, {"Gitee", world.services.update_gitee}},
                                         world.services.update_public_key};
        auto settings = updater::update_settings(install_root(), built_in);
        if (settings) return std::move(*settings);
        Logger{"tavik_lib::updater"}.warn("[updater] 安装目录里的更新配置读不了，改用内置的：{}",
                                          settings.error().text);
        return built_in;
    }

    /// None for a program that runs from outside an install tree, such as the driver.
    std::optional<updater::Installer> make_installer() const {
        const auto root = install_root();
        if (!root) return std::nullopt;
        return updater::Installer(*root, update_settings.public_key, [this] { world.exit.request_restart(); });
    }

    updater::InstallPackage install_hook() const {
        if (!installer) return {};
        return [this](const fs::path& package, std::string_view signature) {
            return installer->install(package, signature);
        };
    }
    browser_proxy::BrowserProxyService browser_proxy{
        {vault->db,
         vault->settings,
         vault->encryption,
         http,
         dialer,
         {world.services.exit_ip_info, world.services.exit_trace, world.services.exit_test_page},
         clock,
         [this] { return net::detect_system_proxy(world.proxy_preferences); }}};
    browser::WebBrowser browser{
        {.db = vault->db,
         .settings = vault->settings,
         .encryption = vault->encryption,
         .rows = vault->rows,
         .credentials = vault->credentials,
         .audit = vault->audit,
         .pages = world.desktop.tab_pages,
         .windows = world.desktop.windows,
         .proxy = browser_proxy,
         .app_lock = shell.lock_flag,
         .events = events,
         .pool = pool,
         .clock = clock,
         .http = http,
         .services = world.services,
         .chat = llm_chat,
         .folders = classifier_folders,
         .app_data = world.folders.app_data(),
         .config_folder = world.folders.config,
         .download_desktop = {.opener = &world.desktop.opener,
                              .dialogs = &world.desktop.dialogs,
                              .system_folder = platform::user_downloads_folder(),
                              .own_folders = {world.folders.app_data(), world.folders.app_home()}}}};
    platform::XdgDefaultBrowser browser_registration{world.folders.data, world.folders.config};
    desktop::DefaultBrowser default_browser{browser_registration};
    // Last, so that no listener of the features outlives them: each ends before what it uses.
    std::vector<Connection> listening;
    /// Last, so that it ends first.
    std::jthread sweeping;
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

bool Application::end_duties() {
    return features_->end_duties();
}

namespace {

/// Every descriptor but those of files and folders. Closing a file on a share that stopped answering waits for the
/// share, which would hold back every descriptor after it; what must go at once (the window's connection, the
/// instance's name, the output, the listeners, our mounts' connections) is no file. The kernel closes the files as the
/// process ends. Neither a path nor an allocation is used: a thread left behind may hold the allocator's lock.
void close_all_but_files() {
    const int listing = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        ::close_range(0, ~0U, 0);
        return;
    }
    // As getdents64 writes them: inode, offset, record length, type, then the name.
    constexpr size_t length_at = 16;
    constexpr size_t name_at = 19;
    alignas(8) char entries[4096];
    for (;;) {
        const auto read = ::syscall(SYS_getdents64, listing, entries, sizeof entries);
        if (read <= 0) break;
        for (long at = 0; at < read;) {
            const char* entry = entries + at;
            unsigned short length = 0;
            std::memcpy(&length, entry + length_at, sizeof length);
            at += length;
            const char* name = entry + name_at;
            int fd = 0;
            bool number = name[0] != '\0';
            for (const char* digit = name; *digit != '\0'; ++digit) {
                if (*digit < '0' || *digit > '9') number = false;
                fd = fd * 10 + (*digit - '0');
            }
            if (!number || fd == listing) continue;
            // What the kernel kept: a file on a share isn't asked.
            struct statx kind {};
            if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &kind) == 0 &&
                (S_ISREG(kind.stx_mode) || S_ISDIR(kind.stx_mode))) {
                continue;
            }
            ::close(fd);
        }
    }
    ::close(listing);
}

}  // namespace

void end_at_once(int code) {
    std::fflush(nullptr);
    // A thread that the kernel holds keeps the process, and with it its files, until it lets go: the window, the
    // instance's name and the output to whoever waits for it go now.
    close_all_but_files();
    std::_Exit(code);
}

std::vector<std::shared_ptr<const gate::Builtin>> Application::tools() const {
    return features_->gate.executors.all();
}

void Application::invoke(Invocation call, Reply reply) const {
    features_->shell.invoke(std::move(call), std::move(reply));
}

std::vector<CommandSignature> Application::commands() const {
    return features_->shell.signatures();
}

}  // namespace tavik::app
