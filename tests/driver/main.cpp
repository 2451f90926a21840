// The whole program with a script in the place of the person. See docs/testing.md for the protocol.

#include <csignal>
#include <iostream>

#include "app/application.h"
#include "base/log.h"
#include "base/text.h"
#include "desktop/headless.h"
#include "driver/file_keyring.h"

namespace tavik::test {
namespace {

constexpr std::string_view usage = R"(Usage: tavik-driver [OPTION]...
Runs Tavik in $HOME, driven by one JSON object a line on standard input.

  --verifier accept|deny   how the system's user verification answers; unavailable without this
  --help                   this text
)";

struct Options {
    std::optional<bool> verifier_accepts;
    bool help = false;
};

Result<Options> parse_options(std::span<char*> args) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view name = args[i];
        const auto take_value = [&] { return std::string_view(++i < args.size() ? args[i] : ""); };
        if (name == "--help") {
            options.help = true;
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

void print(const Json& message) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << dump_json(message) << std::endl;
}

Reply reply_to(Json id) {
    return [id = std::move(id)](Answer answer) {
        print(
            {{"id", id}, {"ok", answer.has_value()}, {answer ? "value" : "error", answer ? *answer : answer.error()}});
    };
}

void serve(const app::Application& application, std::string_view line) {
    const auto request = parse_json(line);
    if (!request) return reply_to(nullptr)(tl::unexpected(Json(request.error().text)));

    const auto reply = reply_to(member(*request, "id"));
    const auto command = string_at(*request, "invoke");
    if (!command) return reply(tl::unexpected(Json("a request needs \"invoke\"")));
    application.invoke({*command, member(*request, "args"), string_at(*request, "window").value_or("main")}, reply);
}

Status run(const Options& options) {
    const auto folders = TRY(UserFolders::from_environment());
    start_logging({.console = stderr, .file = folders.app_logs() / "Tavik.log"});

    const SystemClock clock;
    FileKeyring keyring(folders.home / "test-keyring.json");
    HeadlessPlatform platform;
    platform.verifier.accepts.set(options.verifier_accepts);

    Events events;
    events.emitted.connect([](const Event& event) { print({{"event", event.name}, {"payload", event.payload}}); });
    platform.windows.opened.connect([](const std::string& label) { print({{"opened", label}}); });
    platform.windows.window_event.connect([](const std::string& label, platform::WindowEvent event) {
        if (event == platform::WindowEvent::Destroyed) print({{"closed", label}});
    });

    const auto application = TRY(app::Application::start({folders, clock, keyring, platform.services(), events}));
    print({{"ready", true}});
    for (std::string line; std::getline(std::cin, line);) {
        if (!is_blank(line)) serve(*application, line);
    }
    return {};
}

}  // namespace
}  // namespace tavik::test

int main(int argc, char** argv) {
    using namespace tavik::test;
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);

    const auto options = parse_options({argv + 1, argv + argc});
    if (options && options->help) {
        std::cout << usage;
        return 0;
    }
    const auto outcome = options.and_then(run);
    if (!outcome) std::cerr << "tavik-driver: " << outcome.error().message() << '\n';
    return outcome ? 0 : 1;
}
