/*
 * Starts a Python script as a child process, reads the three ports it serves from the first line
 * of its output, and afterwards counts connections from a text file in the folder both share.
 */
#include "proof/echo_servers.h"

#include "base/text.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {

EchoServers::EchoServers(const TestCa& ca) : folder_(must(TempFolder::create())) {
    const auto identity = ca.issue("127.0.0.1");
    std::vector<std::string> args = {source_path("tests/proof/echo_servers.py"),
                                     "--folder",
                                     folder_.path(),
                                     "--cert",
                                     identity.certificate,
                                     "--key",
                                     identity.key};
    // Started in the body, since the arguments need the issued certificate; `process_` is declared
    // after `folder_`, so it is destroyed first.
    process_.emplace(must(ChildProcess::start({.program = "/usr/bin/python3", .args = std::move(args)},
                                              {.in = Stdio::Null, .err = Stdio::Inherit})));
    // It binds ports of its own choosing and says which once it listens on all three.
    const auto ports = process_->output().read_line(30s).value_or(std::nullopt);
    // A failed read and an absent line both arrive here as an empty optional. The order is IMAP,
    // SMTP, MQTT, and a line such as "4001 4002" converts only two numbers, so it throws.
    if (!ports || std::sscanf(ports->c_str(), "%hu %hu %hu", &imap_port_, &smtp_port_, &mqtt_port_) != 3)
        throw std::runtime_error("the echoing servers did not start listening");
}

// Reads the file afresh on each call; a service without a line in it has no entry, not a zero.
std::map<std::string, size_t> EchoServers::connections() const {
    std::map<std::string, size_t> counted;
    const auto file = folder_.path() / "connections.txt";
    if (!path_exists(file)) return counted;
    const auto lines = must(read_file(file));
    for (const auto& line : split(lines, "\n")) {
        // One line is one connection: "imap\nimap\nmqtt\n" gives imap 2 and mqtt 1, and the empty
        // piece after the last newline is skipped.
        if (!line.empty()) ++counted[std::string(line)];
    }
    return counted;
}

size_t EchoServers::all_connections() const {
    size_t all = 0;
    for (const auto& [service, count] : connections()) all += count;
    return all;
}

}  // namespace tavik::test
