// The whole program with a script in the place of the person. See docs/testing.md for the protocol.

#include <fcntl.h>
#include <glib.h>

#include <csignal>
#include <iostream>

#include "app/application.h"
#include "app/embedded_pages.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "desktop/headless.h"
#include "desktop/main_window.h"
#include "driver/evaluation.h"
#include "driver/file_keyring.h"
#include "driver/refusing_windows.h"

namespace tavik::test {
namespace {

constexpr std::string_view usage = R"(Usage: tavik-driver [OPTION]...
Runs Tavik in $HOME, driven by one JSON object a line on standard input.

  --service NAME=URL       the base address of an outside service, listed below
  --verifier accept|deny   how the system's user verification answers; unavailable without this
  --update-key BASE64      the minisign public key, in base64, that update packages must be signed with
  --windows                real windows and pages on the current display; without it they are only recorded
  --health-pings FIRST,EVERY  when the webview health watch pings the page first and how often then, in
                           milliseconds (20000,10000)
  --delay-start MS         with --windows, waits that long between the main window's page beginning to load and
                           the set-up, as a slow keyring would
  --refuse-windows PREFIX  with --windows, fails to open any window whose label begins with PREFIX, as a desktop
                           that can't make one
  --tray                   with --windows, the real tray icon on the session bus, shown where a watcher takes it;
                           {"tray": true} or false follows each change
  --help                   this text
)";

/// How often a real tray is looked at.
constexpr auto tray_look = 20ms;

/// Leaves only the proxy variables, so that the developer's desktop has no say in a test.
struct NoProxyPreferences final : platform::ProxyPreferences {
    std::optional<std::string> configured_proxy() const override { return std::nullopt; }
};

struct Options {
    net::ServiceAddresses services;
    // Three states: accept, deny, and unavailable when empty.
    std::optional<bool> verifier_accepts;
    bool windows = false;
    desktop::HealthTiming health_timing;
    Duration start_delay{};
    std::optional<std::string> refused_windows;
    bool tray = false;
    bool help = false;
};

void print_help() {
    std::cout << usage << "\nServices:\n";
    const net::ServiceAddresses defaults;
    for (const auto& [name, address] : net::named_services)
        std::cout << fmt::format("  {:<25}{}\n", name, defaults.*address);
}

// Writes through the member pointer that the table of names gives, the same table that the help
// lists. Slashes at the address's end are cut off. A missing equals sign and an unknown name both
// run through the loop to the one error.
Status set_service(net::ServiceAddresses& services, std::string_view assignment) {
    const auto sides = split_once(assignment, "=");
    for (const auto& [name, address] : net::named_services) {
        if (!sides || sides->first != name) continue;
        services.*address = strip_end(sides->second, "/");
        return {};
    }
    return custom_error("--service takes NAME=URL, with a name that --help lists");
}

Result<desktop::HealthTiming> health_timing_of(std::string_view text) {
    const auto refusal = custom_error("--health-pings takes two counts of milliseconds, such as 500,200");
    const auto sides = split_once(text, ",");
    if (!sides) return refusal;
    const auto first = parse_number<uint32_t>(sides->first);
    const auto period = parse_number<uint32_t>(sides->second);
    // With "500,200" the first ping comes after 500 ms and the others every 200 ms. The first may
    // be 0, the period may not.
    if (!first || !period || *period == 0) return refusal;
    return desktop::HealthTiming{.first_ping = std::chrono::milliseconds(*first),
                                 .period = std::chrono::milliseconds(*period)};
}

Result<Options> parse_options(std::span<char*> args) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view name = args[i];
        // Moves the index on, so the loop doesn't read the value as an option. At the end of the
        // arguments it gives an empty text, which is left to the option to judge.
        const auto take_value = [&] { return std::string_view(++i < args.size() ? args[i] : ""); };
        if (name == "--help") {
            options.help = true;
        } else if (name == "--windows") {
            options.windows = true;
        } else if (name == "--tray") {
            options.tray = true;
        } else if (name == "--service") {
            TRY(set_service(options.services, take_value()));
        } else if (name == "--update-key") {
            options.services.update_public_key = take_value();
        } else if (name == "--health-pings") {
            options.health_timing = TRY(health_timing_of(take_value()));
        } else if (name == "--delay-start") {
            const auto milliseconds = parse_number<uint32_t>(take_value());
            if (!milliseconds) return custom_error("--delay-start takes a count of milliseconds");
            options.start_delay = std::chrono::milliseconds(*milliseconds);
        } else if (name == "--refuse-windows") {
            options.refused_windows = std::string(take_value());
            // An empty beginning would fit every label.
            if (options.refused_windows->empty()) return custom_error("--refuse-windows takes a label's beginning");
        } else if (name == "--verifier") {
            const auto answer = take_value();
            if (!is_one_of(answer, {"accept", "deny"})) return custom_error("--verifier takes accept or deny");
            options.verifier_accepts = answer == "accept";
        } else {
            return custom_error("unknown option {}", name);
        }
    }
    return options;
}

// Called from several threads, so the lock keeps each message whole on its line. The flush by endl
// matters too: output to a pipe is otherwise held back, and the test at the other end would wait.
void print(const Json& message) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << dump_json(message) << std::endl;
}

// Binds the request's id to its answer, which may come later and from another thread. The outcome
// picks the key: "value" beside a true "ok", "error" beside a false one.
Reply reply_to(Json id) {
    return [id = std::move(id)](Answer answer) {
        print(
            {{"id", id}, {"ok", answer.has_value()}, {answer ? "value" : "error", answer ? *answer : answer.error()}});
    };
}

/// Fills the main loop with short pieces of work for that long, as a program that is busy with its agents does: it
/// still turns, but everything that it carries waits its turn.
void keep_main_loop_busy(Duration span) {
    constexpr int queued = 100;
    // Static because the callback captures nothing, and because pieces still queued when this
    // function returns go on counting down.
    static std::atomic<int> waiting = 0;
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        // With 100 pieces of 5 ms each, about half a second of work lies ahead of anything new,
        // while the queue can't grow without end.
        if (waiting >= queued) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        ++waiting;
        // May be called from any thread; the piece runs on the main loop. The default priority
        // makes it compete with ordinary events, where an idle one would give way to them.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](void*) -> gboolean {
                // Spins instead of sleeping in the loop's thread, for 5 ms, and then returns so
                // that the loop turns.
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
                while (std::chrono::steady_clock::now() < end) {
                }
                --waiting;
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
    }
}

/// A tab's page or a popup's, which the browser shows rather than our own windows.
bool is_web_page(std::string_view label) {
    return label.starts_with("tavik-browser-") || label.starts_with("tavik-popup-");
}

/// `real` is null without --windows.
void serve(const app::Application& application, platform::LinuxDesktop* real, TaskPool& evaluations,
           std::string_view line) {
    // Handles one line of input and sees that it gets an answer. The keys are tried in order, so a
    // request with both "eval" and "invoke" is an evaluation. Scripts and the busy loop run on the
    // pool, so that the reader goes on to the next line; answers may therefore come out of order
    // and are told apart by their id.
    const auto request = parse_json(line);
    // Without a parsed request there is no id to repeat, so the error goes out under null.
    if (!request) return reply_to(nullptr)(tl::unexpected(Json(request.error().text)));

    const auto reply = reply_to(member(*request, "id"));
    const auto window = string_at(*request, "window").value_or("main");
    if (const auto script = string_at(*request, "eval")) {
        if (!real) return reply(tl::unexpected(Json("\"eval\" needs --windows")));
        if (is_web_page(window)) {
            // A web page's script, as its own scripts run: no bridge to our commands is there to wait for.
            evaluations.spawn([=](std::stop_token) {
                auto value = real->services().tab_pages.run_script(window, platform::ScriptWorld::Page, *script);
                reply(value ? Answer(std::move(*value)) : tl::unexpected(Json(value.error().text)));
            });
            return;
        }
        // The lambda copies what it needs, as the request and its parts are gone once this
        // function has returned.
        evaluations.spawn([=](std::stop_token stop) { reply(evaluate(*real, window, *script, stop)); });
    } else if (const auto command = string_at(*request, "invoke")) {
        application.invoke({*command, member(*request, "args"), window}, reply);
    } else if (const auto busy_ms = uint_at(*request, "busy_main_loop")) {
        if (!real) return reply(tl::unexpected(Json("\"busy_main_loop\" needs --windows")));
        evaluations.spawn([=](std::stop_token) {
            keep_main_loop_busy(std::chrono::milliseconds(*busy_ms));
            reply(Json());
        });
    } else if (has_member(*request, "commands")) {
        reply(to_json(application.commands()));
    } else {
        reply(tl::unexpected(Json("a request needs \"invoke\", \"eval\", \"busy_main_loop\" or \"commands\"")));
    }
}

platform::DesktopServices services_of(HeadlessPlatform& headless, platform::LinuxDesktop* real,
                                      std::optional<RefusingWindows>& refusing, bool real_tray) {
    // Without real windows everything is headless. With them, notifications, opener, user
    // verification and login item stay headless still, so a test can't reach those of the machine,
    // and the tray does too unless it was asked for.
    if (!real) return headless.services();
    const auto shown = real->services();
    // The refusing windows wrap the real ones and take their place when there are any. The
    // services refer to them, so the caller keeps them alive.
    platform::Windows& windows = refusing ? *refusing : shown.windows;
    platform::Tray& tray = real_tray ? shown.tray : headless.tray;
    return {windows,           tray,
            shown.clipboard,   headless.notifications,
            shown.dialogs,     headless.opener,
            headless.verifier, headless.login_item,
            shown.session,     shown.tab_pages};
}

// Of the window events, opening and destruction alone are printed.
void report_window_event(const std::string& label, platform::WindowEvent event) {
    if (event == platform::WindowEvent::Opened) print({{"opened", label}});
    if (event == platform::WindowEvent::Destroyed) print({{"closed", label}});
}

Result<int> drive(const Options& options, const UserFolders& folders, platform::LinuxDesktop* real,
                  desktop::ExitRequest& exit) {
    const SystemClock clock;
    const NoProxyPreferences proxy_preferences;
    // Lies in the home folder, so a later run with the same $HOME finds the keys again.
    FileKeyring keyring(folders.home / "test-keyring.json");
    HeadlessPlatform headless;
    headless.verifier.accepts.set(options.verifier_accepts);
    std::optional<RefusingWindows> refusing;
    if (real && options.refused_windows) refusing.emplace(real->services().windows, *options.refused_windows);
    const auto services = services_of(headless, real, refusing, options.tray);

    Events events;
    // Windows that the set-up opens are reported too: restored browser windows may open before it has returned.
    const auto window_listening = services.windows.window_event.connect(report_window_event);
    if (real) {
        // The page begins to load before the wait, and the application starts after it. Without
        // the option the delay is zero.
        services.windows.prepare(desktop::main_label);
        std::this_thread::sleep_for(options.start_delay);
    }
    const auto application = TRY(app::Application::start({.folders = folders,
                                                          .clock = clock,
                                                          .keyring = keyring,
                                                          .proxy_preferences = proxy_preferences,
                                                          .services = options.services,
                                                          .desktop = services,
                                                          .events = events,
                                                          .exit = exit,
                                                          .health_timing = options.health_timing}));
    // Connected once the start has succeeded, so events from the start itself aren't printed,
    // whereas windows opened by then are. The ready line comes after this, and from there on
    // events are reported.
    const auto event_listening = events.emitted.connect([](const Event& event) {
        print({{"event", event.name}, {"payload", event.payload}});
    });
    print({{"ready", true}});
    if (real) {
        real->start_signals();
        // What the test's screen and buses report: the clipboard, and a screen saver or udisks if it starts one.
        real->watch_session();
    }

    // With the real tray, each time a watcher takes the icon or lets it go: a test knows which closing it meets.
    const std::jthread tray_watch([&](std::stop_token stop) {
        // Ends at once unless the tray is a real one.
        if (!real || !options.tray) return;
        // Begins with the icon taken as not shown, so the first line can only be a true, and after
        // that a line comes for each change seen.
        for (bool shown = false; sleep_for(tray_look, stop);) {
            if (services.tray.shown() == shown) continue;
            shown = !shown;
            print({{"tray", shown}});
        }
    });
    TaskPool evaluations("driver-eval");
    // Declared last and so stopped and joined first, while the pool, the application and the
    // services that it uses still exist.
    const std::jthread reader([&](std::stop_token stop) {
        // Reads from a duplicate, so that closing it leaves standard input itself open. The flag
        // keeps the duplicate from programs that are started.
        PipeReader input(UniqueFd(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)));
        // A read error and the end of the input both become an empty line value and end the loop.
        while (const auto line = input.read_line(std::nullopt, stop).value_or(std::nullopt)) {
            if (!is_blank(*line)) serve(*application, real, evaluations, *line);
        }
        // Closing the driver's standard input is thus a way to end the program.
        exit.request_exit();
    });
    // Holds this thread until someone asks for the exit. The signals stop next, before the locals
    // above are destroyed in reverse order.
    const auto wish = exit.wait();
    if (real) real->stop_signals();
    return wish.code;
}

Result<int> run(const Options& options) {
    const auto folders = TRY(UserFolders::from_environment());
    // The console log goes to standard error, as standard output carries the protocol.
    start_logging({.console = stderr, .file = folders.app_logs() / "Tavik.log"});
    desktop::ExitRequest exit;
    if (!options.windows) return drive(options, folders, nullptr, exit);

    auto* real = TRY(app::connect_desktop(folders));
    Result<int> outcome;
    // The second function merely asks for the exit. Since drive waits on the same request, it then
    // returns and takes its things down in the usual order. The outcome is read after run has
    // returned.
    real->run([&] { outcome = drive(options, folders, real, exit); }, [&] { exit.request_exit(); });
    return outcome;
}

}  // namespace
}  // namespace tavik::test

int main(int argc, char** argv) {
    using namespace tavik::test;
    // Writing to a pipe whose reader has gone then fails with an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);

    const auto options = parse_options({argv + 1, argv + argc});
    if (options && options->help) {
        print_help();
        return 0;
    }
    // Errors from the options and from the run meet here: either is printed and gives exit code 1.
    // Otherwise the code is the one that the exit was asked for with.
    const auto outcome = options.and_then(run);
    if (!outcome) std::cerr << "tavik-driver: " << outcome.error().message() << '\n';
    return outcome.value_or(1);
}
