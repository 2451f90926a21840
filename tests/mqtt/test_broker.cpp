#include "mqtt/test_broker.h"

#include <pwd.h>

#include <ranges>

#include "support/results.h"

namespace tavik::test {

TestBroker::TestBroker(BrokerOptions options) {
    run(std::move(options));
}

void TestBroker::restart(BrokerOptions options) {
    end();
    run(std::move(options));
}

void TestBroker::run(BrokerOptions options) {
    login_ = std::move(options.login);
    start(
        [&]() -> ProcessSpec {
            // As root it would become another user, who can't read the test's files.
            // Each subscription taken is logged to a file, which the broker flushes at every line and appends to at a
            // restart.
            auto settings = fmt::format(
                "listener {} 127.0.0.1\nuser {}\npersistence false\nlog_type error\nlog_type subscribe\nlog_dest stderr\n"
                "log_dest file {}\n",
                port(), getpwuid(geteuid())->pw_name, log_path().native());
            settings += fmt::format("allow_anonymous {}\n", login_ ? "false" : "true");
            if (options.identity) {
                settings += fmt::format("certfile {}\nkeyfile {}\n", options.identity->certificate.native(),
                                        options.identity->key.native());
            }
            if (login_) {
                const auto passwords = folder_.path() / "passwords";
                must(write_file_atomically(passwords, ""));
                const auto made = must(run_process(
                    {.program = "mosquitto_passwd", .args = {"-b", passwords, login_->user, login_->password}}));
                if (!made.status.success()) throw std::runtime_error("mosquitto_passwd: " + made.err);
                settings += fmt::format("password_file {}\n", passwords.native());
            }
            if (options.refused_topic) {
                // Rules before any "user" line are everyone's; a topic is denied unless a rule grants it.
                const auto rules = folder_.path() / "acl";
                must(write_file_atomically(rules,
                                           fmt::format("topic deny {}\ntopic readwrite #\n", *options.refused_topic)));
                settings += fmt::format("acl_file {}\n", rules.native());
            }
            const auto path = folder_.path() / "mosquitto.conf";
            must(write_file_atomically(path, settings));
            return {.program = "/usr/sbin/mosquitto", .args = {"-c", path}};
        },
        Stdio::Inherit);
}

std::string TestBroker::profile(std::string_view more) const {
    return fmt::format(R"({{"host": "127.0.0.1", "port": {}{}}})", port(), more);
}

void TestBroker::publish(std::string_view topic, std::string payload, bool retain) const {
    std::vector<std::string> args{"-h", "127.0.0.1", "-p", std::to_string(port()), "-t", std::string(topic),
                                  "-s", "-q",        "1"};
    if (retain) args.push_back("-r");
    if (login_) args.insert(args.end(), {"-u", login_->user, "-P", login_->password});
    const auto sent = must(run_process({.program = "mosquitto_pub", .args = args}, {.input = std::move(payload)}));
    if (!sent.status.success()) throw std::runtime_error("mosquitto_pub: " + sent.err);
}

size_t TestBroker::subscriptions_taken(std::optional<std::string_view> filter) const {
    // Until its first subscription the broker may not have made the file.
    const auto log = read_file(log_path()).value_or("");
    size_t taken = 0;
    for (const auto line : std::views::split(std::string_view(log), '\n')) {
        // "<time>: <client id> <QoS> <filter>", the filter to the line's end; errors are other lines.
        const std::string_view text(line.begin(), line.end());
        const auto client = text.find(": ");
        if (client == std::string_view::npos) continue;
        const auto qos = text.find(' ', client + 2);
        if (qos == std::string_view::npos || text.size() < qos + 3 || text[qos + 2] != ' ' || text[qos + 1] < '0' ||
            text[qos + 1] > '2')
            continue;
        if (!filter || text.substr(qos + 3) == *filter) ++taken;
    }
    return taken;
}

}  // namespace tavik::test
