// What the program's children inherit of it: its page processes start from threads that are not ours, through a
// library that closes none of our descriptors, so each descriptor must be close-on-exec from the moment it opens.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <map>
#include <set>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "e2e/browser_pages.h"

namespace tavik::test {
namespace {

constexpr std::string_view page_html = "<!doctype html><title>page</title><p>page</p>";

/// What each descriptor of the process names ("socket:[123]", a path, "pipe:[4]"), by number.
std::map<int, std::string> descriptors_of(ProcessId process) {
    std::map<int, std::string> found;
    std::error_code failed;
    for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", process), failed)) {
        const auto target = fs::read_symlink(entry.path(), failed);
        if (!failed) found.emplace(std::stoi(entry.path().filename()), target.native());
    }
    return found;
}

std::set<std::string> sockets_of(ProcessId process) {
    std::set<std::string> sockets;
    for (const auto& [number, target] : descriptors_of(process)) {
        if (target.starts_with("socket:")) sockets.insert(target);
    }
    return sockets;
}

struct TcpSocket {
    uint16_t port = 0;  ///< Its own end's.
    bool listening = false;

    std::string text() const { return fmt::format("port {} {}", port, listening ? "listening" : "connected"); }
};

/// The TCP sockets of the process's network, by their "socket:[inode]".
std::map<std::string, TcpSocket> tcp_sockets(ProcessId process) {
    std::map<std::string, TcpSocket> found;
    for (const auto* table : {"tcp", "tcp6"}) {
        const auto text = read_file(fmt::format("/proc/{}/net/{}", process, table)).value_or("");
        for (const auto line : split(text, "\n")) {
            // sl local_address rem_address st … inode
            const auto fields = split_whitespace(line);
            if (fields.size() < 10 || fields[0] == "sl") continue;
            const auto local = std::string(fields[1]);
            found[fmt::format("socket:[{}]", fields[9])] = {
                static_cast<uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)), fields[3] == "0A"};
        }
    }
    return found;
}

/// The program's own TCP sockets: those it listens on and those it accepted from them.
struct ProgramSockets {
    std::set<uint16_t> listening;
    size_t accepted = 0;
};

ProgramSockets program_sockets(ProcessId process) {
    const auto tcp = tcp_sockets(process);
    std::vector<TcpSocket> held;
    for (const auto& socket : sockets_of(process)) {
        if (tcp.contains(socket)) held.push_back(tcp.at(socket));
    }
    ProgramSockets found;
    for (const auto& socket : held) {
        if (socket.listening) found.listening.insert(socket.port);
    }
    for (const auto& socket : held) found.accepted += !socket.listening && found.listening.contains(socket.port);
    return found;
}

UniqueFd connect_to(uint16_t port) {
    UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    if (connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        must(Status(os_error(errno)));
    }
    return client;
}

/// The unix sockets whose other end the same process holds, as "socket:[inode]", from the kernel's table.
std::set<std::string> pairs_within(ProcessId process) {
    const auto ours = sockets_of(process);
    const auto table = must(run_process({.program = "ss", .args = {"-x", "-a", "-n"}})).out;
    std::set<std::string> pairs;
    for (const auto line : split(table, "\n")) {
        // u_str ESTAB 0 0 * 288280 * 288281: an unnamed socket, its inode, its peer's.
        const auto fields = split_whitespace(line);
        if (fields.size() < 8 || fields[0] != "u_str" || fields[4] != "*") continue;
        const auto local = fmt::format("socket:[{}]", fields[5]);
        const auto peer = fmt::format("socket:[{}]", fields[7]);
        if (ours.contains(local) && ours.contains(peer)) pairs.insert(local);
    }
    return pairs;
}

/// Why a library's descriptor may lack close-on-exec, for those that it opens and keeps and that no hook lets us open.
std::optional<std::string_view> known_library_descriptor(const std::string& target,
                                                         const std::set<std::string>& pairs) {
    if (pairs.contains(target)) {
        return "libcurl 7.88 makes each multi handle's wake-up pair with socketpair() and no SOCK_CLOEXEC; "
               "both ends are ours, so a child that holds them reaches nobody";
    }
    if (target == "/dev/urandom") return "JavaScriptCore's random source opens it without O_CLOEXEC";
    if (is_one_of(target, {"/proc/meminfo", "/proc/zoneinfo"}) ||
        (target.starts_with("/proc/") && target.ends_with("/cgroup")) || target.starts_with("/sys/fs/cgroup/")) {
        return "WebKit's memory-pressure monitor keeps these open with fopen() and no \"e\"";
    }
    return std::nullopt;
}

/// The program serving: a page shown through its browser proxy, an HTTP request of its own done, a client waiting on
/// each of its listeners, and then a page process started while all of that is open.
class ServingProgram : public BrowserPages {
protected:
    void SetUp() override {
        site.on("GET", "/*", Reply{.body = std::string(page_html), .headers = {{"Content-Type", "text/html"}}});
        const Json manifest = {{"version", "0.0.1"}, {"platforms", Json::object()}};
        mirror.on("GET", "/r2/latest.json", Reply::json(manifest));
        driver.emplace(home,
                       std::vector<std::string>{"--windows", "--service", "update-r2=" + mirror.url("/r2"), "--service",
                                                "update-gitee=" + mirror.url("/gitee")},
                       screen.environment());
        open_loaded(site.url("/first"));
        // Answered or not, it was a request of libcurl's, whose connection may stay for the next.
        (void)driver->invoke("updater_check", {{"autoDownload", false}});
        ASSERT_FALSE(mirror.requests_for("/r2/latest.json").empty()) << "the program made no request of its own";
        // A client of each of its listeners, which the program has accepted and holds: the browser proxy waits for
        // its head, the MCP server for its request.
        const auto listening = program_sockets(program()).listening;
        for (const auto port : listening) clients.push_back(connect_to(port));
        ASSERT_TRUE(eventually([&] { return program_sockets(program()).accepted >= listening.size(); }))
            << "the program did not accept its clients";
        open_loaded(site.url("/second"));
    }

    pid_t program() const { return driver->pid(); }

    std::set<ProcessId> children() const {
        auto family = collect_process_tree(read_process_children(), static_cast<ProcessId>(program()));
        family.erase(static_cast<ProcessId>(program()));
        return family;
    }

    HttpServer site;
    HttpServer mirror;
    std::vector<UniqueFd> clients;
};

TEST_F(ServingProgram, StartsChildrenThatHoldNoneOfItsListenersOrConnections) {
    const auto ours = sockets_of(program());
    const auto tcp = tcp_sockets(program());
    const auto held = program_sockets(program());
    std::cout << "listening on " << held.listening.size() << " ports, " << held.accepted << " connections accepted\n";
    // The browser proxy's and the MCP server's at least, so that the comparison below has something to find.
    ASSERT_GE(held.listening.size(), 2U);
    ASSERT_GE(held.accepted, 1U);

    const auto pairs = pairs_within(program());
    size_t page_processes = 0;
    for (const auto child : children()) {
        const auto name = process_name(child).value_or("?");
        page_processes += name.starts_with("WebKitWebProces");
        std::string listing;
        std::vector<std::string> shared;
        for (const auto& [number, target] : descriptors_of(child)) {
            listing += fmt::format(" {}={}", number, target);
            if (!ours.contains(target)) continue;
            if (const auto reason = known_library_descriptor(target, pairs)) {
                std::cout << name << " " << child << " holds " << target << ": " << *reason << "\n";
                continue;
            }
            shared.push_back(fmt::format("{} {}", target, tcp.contains(target) ? tcp.at(target).text() : "not TCP"));
        }
        std::cout << name << " " << child << ":" << listing << "\n";
        EXPECT_TRUE(shared.empty()) << name << " " << child << " holds sockets of the program: " << join(shared, ", ");
    }
    EXPECT_GE(page_processes, 1U) << "no page process was started";
}

/// Every descriptor above the standard streams, whoever opened it: ours, a library's, the engine's.
TEST_F(ServingProgram, HoldsEveryDescriptorCloseOnExec) {
    std::vector<std::string> inheritable;
    size_t checked = 0;
    const auto targets = descriptors_of(program());
    const auto pairs = pairs_within(program());
    for (const auto& [number, target] : targets) {
        if (number <= STDERR_FILENO) continue;
        const auto info = read_file(fmt::format("/proc/{}/fdinfo/{}", program(), number));
        if (!info) continue;  // Closed meanwhile.
        const auto at = info->find("flags:");
        ASSERT_NE(at, std::string::npos) << *info;
        const auto flags = std::stoul(info->substr(at + 6), nullptr, 8);
        ++checked;
        if ((flags & O_CLOEXEC) != 0) continue;
        if (const auto reason = known_library_descriptor(target, pairs)) {
            std::cout << number << "=" << target << ": " << *reason << "\n";
        } else {
            inheritable.push_back(fmt::format("{}={}", number, target));
        }
    }
    std::cout << "descriptors checked: " << checked << "\n";
    EXPECT_GE(checked, 10U);
    EXPECT_TRUE(inheritable.empty()) << "inherited by every child: " << join(inheritable, " ");
}

}  // namespace
}  // namespace tavik::test
