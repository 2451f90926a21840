/*
 * Takes the process from its signal settings to its exit code. The free `run` finds the folders,
 * sets up the crash log and connects the desktop, then gives the desktop two callbacks: one runs
 * `Program::run`, the other asks it to end. `Program::run` claims the instance, opens the log
 * file, serves until an exit is wished for, and only then starts a successor if the wish says so.
 * A failure to start goes to stderr, and to the crash log once there is one.
 */
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "app/application.h"
#include "app/embedded_pages.h"
#include "base/log.h"
#include "desktop/crash_log.h"
#include "desktop/main_window.h"
#include "platform/linux/gsettings_proxy.h"
#include "platform/linux/secret_service.h"
#include "platform/linux/terminal_signals.h"

namespace tavik::app {
namespace {

constexpr Logger logger{"tavik_lib"};
constexpr Logger restart_logger{"tavik_lib::shared::restart"};

constexpr int failure_code = 1;

void print_start_failure(const AppError& error) {
    std::fputs(fmt::format("Tavik 启动失败: {}\n", error).c_str(), stderr);
}

// Gives back the exit code, so that a caller can report and leave in one statement.
int fail_to_start(const AppError& error, const desktop::CrashLog& crash_log) {
    logger.error("应用启动失败: {}", error);
    crash_log.append("STARTUP_FAILED", error.message());
    print_start_failure(error);
    return failure_code;
}

/// The database, MCP, mail and the browser proxy share one table of descriptors, and the soft limit is often far
/// below what the system allows.
void raise_descriptor_limit() {
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == descriptors.rlim_max) return;
    // A process may raise its soft limit up to the hard one without privileges: 1024 of 4096
    // becomes 4096. If that fails, the old limit stays and the start goes on.
    descriptors.rlim_cur = descriptors.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0) logger.warn("无法提高可打开文件数上限: {}", std::strerror(errno));
}

// Takes the result of the lookup, not a path, so that a program that could not be located is
// reported the same way as one that could not be spawned.
Status start_again(const Result<fs::path>& located) {
    auto program = TRY_OR(located, custom_error("无法定位 Tavik 可执行文件：{}", error.text)).native();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Closes descriptor 3 and all above it in the child, which would otherwise hold on to files
    // and sockets of this process.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The array needs writable characters, so `program` is a mutable string. The new process gets
    // its own path and none of the arguments this one was given.
    char* arguments[] = {program.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so `failed` is what gets turned into text, not
    // errno.
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return custom_error("拉起新进程失败：{}\n\n路径：{}", os_error(failed).value().text, program);
    restart_logger.info("重启：新进程已拉起 pid={}（{}）", pid, program);
    return {};
}

/// The program's life, on a thread beside the desktop's main loop.
class Program {
public:
    Program(platform::LinuxDesktop& desktop, UserFolders folders, platform::Launch launch, desktop::CrashLog crash_log)
        : desktop_(desktop),
          folders_(std::move(folders)),
          launch_(std::move(launch)),
          crash_log_(std::move(crash_log)) {}

    int run() {
        const auto first = desktop_.claim_instance(launch_);
        if (!first) return explain(first.error());
        // A claim that comes back false isn't an error: this process ends with 0 before it opens
        // the log file.
        if (!*first) return 0;

        start_logging({.file = folders_.app_logs() / "Tavik.log"});
        const auto wish = serve();
        // Before a restart, or the new process would hand over to this one.
        desktop_.release_instance();
        if (!wish) {
            crash_log_.append(
                "PANIC", fmt::format("Failed to setup app: error encountered during setup hook: {}", wish.error()));
            print_start_failure(wish.error());
            return failure_code;
        }
        if (wish->restart) restart();
        return wish->code;
    }

    // Ends nothing itself: `serve` waits on `exit_` and does the ending on the program's thread.
    void terminate() { exit_.request_exit(); }

private:
    Result<desktop::ExitRequest::Wish> serve() {
        // These four stand before the application, so that they are destroyed after it and it can
        // use them to its end.
        const SystemClock clock;
        platform::SecretServiceKeyring keyring;
        const platform::GSettingsProxy proxy_preferences;
        Events events;
        // The web engine starts and the main window's page loads while the vault opens; the page learns whether the
        // app is locked only once the window is there.
        desktop_.services().windows.prepare(desktop::main_label);
        const auto application = TRY(Application::start({.folders = folders_,
                                                         .clock = clock,
                                                         .keyring = keyring,
                                                         .proxy_preferences = proxy_preferences,
                                                         .desktop = desktop_.services(),
                                                         .events = events,
                                                         .exit = exit_,
                                                         .launch = launch_}));
        // Reached only when the application has started. The signals stop again before its duties
        // end.
        desktop_.start_signals();
        desktop_.watch_session();
        const auto wish = exit_.wait();
        desktop_.stop_signals();
        // `end_now` doesn't return, so in this case the application's destructor never runs.
        if (!application->end_duties()) end_now(wish);
        return wish;
    }

    /// What `run` does after the application is gone, without destroying it.
    [[noreturn]] void end_now(const desktop::ExitRequest::Wish& wish) {
        desktop_.release_instance();
        if (wish.restart) restart();
        end_at_once(wish.code);
    }

    int explain(const AppError& error) {
        const int code = fail_to_start(error, crash_log_);
        show_error("Tavik 启动失败", fmt::format("{}\n\n详细信息已写入：\n{}", error, crash_log_.path()));
        return code;
    }

    // A successor that can't be started doesn't change the exit code. The instance is already
    // released by now, so this process tells the user and ends all the same.
    void restart() {
        const auto started = start_again(executable_);
        if (started) return;
        const auto& message = started.error().text;
        restart_logger.error("重启应用失败: {}", message);
        crash_log_.append("RESTART_FAILED", message);
        show_error("Tavik 重启失败", fmt::format("{}\n\n应用即将退出，请手动重新启动 Tavik。", message));
    }

    void show_error(const std::string& caption, const std::string& text) {
        desktop_.services().dialogs.show_error(caption, text);
    }

    platform::LinuxDesktop& desktop_;
    const UserFolders folders_;
    const platform::Launch launch_;
    const desktop::CrashLog crash_log_;
    /// Asked now, because an upgrade may replace the file while the program runs.
    const Result<fs::path> executable_ = own_executable();
    // `serve` hands this to the application and then waits on it, so the application's wishes and
    // the desktop's `terminate` meet here.
    desktop::ExitRequest exit_;
};

int run(std::vector<std::string> arguments) {
    raise_descriptor_limit();
    const auto folders = UserFolders::from_environment();
    if (!folders) {
        print_start_failure(folders.error());
        return failure_code;
    }
    const desktop::CrashLog crash_log(folders->app_data());
    // Stands before the desktop is connected, so that it covers that step too.
    crash_log.record_crashes();

    const auto desktop = connect_desktop(*folders);
    if (!desktop) return fail_to_start(desktop.error(), crash_log);

    // With an error code, a working folder that no longer exists gives an empty path instead of an
    // exception.
    std::error_code no_folder;
    Program program(**desktop, *folders, {std::move(arguments), fs::current_path(no_folder)}, crash_log);
    // Set by the first callback and read once the desktop's `run` has returned.
    int code = 0;
    (*desktop)->run([&] { code = program.run(); }, [&] { program.terminate(); });
    return code;
}

}  // namespace
}  // namespace tavik::app

int main(int argc, char** argv) {
    // A write to a closed pipe or socket then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    tavik::platform::hold_terminal_signals();
    return tavik::app::run({argv, argv + argc});
}
