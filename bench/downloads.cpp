// A large file that a page downloads, from nginx on loopback through its environment's own listener, beside curl
// fetching it through the same listener.

#include <fstream>

#include "bench.h"
#include "support/driver.h"
#include "support/programs.h"
#include "support/proxy_servers.h"
#include "support/results.h"
#include "support/virtual_screen.h"

namespace tavik::bench {
namespace {

/// The loopback ports that the process listens on, from its own sockets and the kernel's table of them.
std::vector<uint16_t> listening_ports(pid_t pid) {
    std::set<std::string> sockets;
    for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
        // A descriptor can close between the listing and this read. With an error code the link
        // then comes back empty and fails the prefix test, where the throwing form would end the
        // run.
        std::error_code gone;
        const auto target = fs::read_symlink(entry.path(), gone).string();
        // The prefix has 8 characters and the closing bracket is one more: "socket:[12345]" is 14
        // long, so 5 characters from the eighth on leave the inode "12345".
        if (target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
    }
    std::vector<uint16_t> ports;
    std::ifstream table(fmt::format("/proc/{}/net/tcp", pid));
    std::string line;
    // The table's first line holds column headings.
    std::getline(table, line);
    constexpr std::string_view listening = "0A";
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state != listening || !sockets.contains(inode) || !local.starts_with("0100007F:")) continue;
        ports.push_back(static_cast<uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
    }
    return ports;
}

// Nothing means that curl did not run to success. A fetched file that cannot be read back gives an
// empty text instead, so a caller that only needs the transfer tests for presence, not for
// content.
std::optional<std::string> curl_through(uint16_t port, const std::string& url, const fs::path& out) {
    // With --fail an HTTP error becomes a failed exit, so an error page never passes for the file.
    const auto done = run_process({.program = "curl",
                                   .args = {"--silent", "--fail", "--noproxy", "", "--proxy",
                                            fmt::format("http://127.0.0.1:{}", port), "-o", out.string(), url}},
                                  {.timeout = 600s});
    if (!done || !done->status.success()) return std::nullopt;
    return read_file(out, 1 << 10).value_or("");
}

/// The one of the program's listeners that carries the default environment's pages: it serves as their proxy.
uint16_t environment_listener(pid_t pid, const std::string& probe_url, const fs::path& scratch) {
    for (const auto port : listening_ports(pid)) {
        // A listener that is no proxy gives nothing or another text, and both differ from the
        // probe file's content.
        if (curl_through(port, probe_url, scratch) == "probe\n") return port;
    }
    throw std::runtime_error("no listener of the program carries the pages");
}

}  // namespace

std::vector<Figure> measure_downloads(const Sizes& sizes) {
    const TempHome home;
    const test::VirtualScreen screen(home);
    random_file(home, sizes.transfer_bytes, fs::path("site") / "big.bin");
    test::must(write_file_atomically(home / "site/index.html", "<!doctype html><title>files</title><p>files</p>"));
    test::must(write_file_atomically(home / "site/probe.txt", "probe\n"));
    const test::FileServer nginx(home / "site");
    // Declared after the screen and the server, the driver is destroyed before them.
    const test::Driver driver(home, {"--windows"}, screen.environment());

    const uint64_t tab = driver.call("browser_tab_new", {{"url", nginx.url("/")}});
    const auto page = fmt::format("tavik-browser-{}", tab);
    const auto deadline = Clock::now() + 60s;
    // A request without a result counts as null, which differs from the address, so the loop asks
    // again until the deadline.
    while (driver.request({{"eval", "location.href"}, {"window", page}}).value_or(Json()) != nginx.url("/")) {
        if (Clock::now() > deadline) throw std::runtime_error("the page never loaded");
    }
    const auto port = environment_listener(driver.pid(), nginx.url("/probe.txt"), home / "probe.out");

    const double megabytes = static_cast<double>(sizes.transfer_bytes) / (1 << 20);
    const auto downloaded = home / "Downloads" / "big.bin";
    // Each round's download is a new one.
    std::set<uint64_t> ended_ids;
    const auto page_download = [&] {
        // A file left by an earlier round would otherwise satisfy the size check below.
        fs::remove(downloaded);
        const auto taken = seconds_of([&] {
            (void)driver.request(
                {{"eval", fmt::format("location.href = '{}'; ''", nginx.url("/big.bin"))}, {"window", page}});
            const auto ended = driver.await([&](const Json& message) {
                if (message.value("event", "") != "browser://downloads") return false;
                const auto& items = message["payload"]["items"];
                // The insertion comes last, so an id is recorded only once its download has ended.
                // If round one ended with id 7, a later event that still shows 7 is refused, and
                // the wait goes on for a new id. Any state but "downloading" ends the wait; the
                // check after it rejects failures.
                return !items.empty() && items[0]["name"] == "big.bin" && items[0]["state"] != "downloading" &&
                       ended_ids.insert(items[0]["id"].get<uint64_t>()).second;
            });
            if (ended["payload"]["items"][0]["state"] != "completed")
                throw std::runtime_error(fmt::format("the download ended: {}", dump_json(ended)));
        });
        if (fs::file_size(downloaded) != sizes.transfer_bytes) throw std::runtime_error("the download was cut short");
        return megabytes / taken;
    };
    const auto curl = [&] {
        fs::remove(home / "curl.out");
        const auto taken = seconds_of([&] {
            if (!curl_through(port, nginx.url("/big.bin"), home / "curl.out")) throw std::runtime_error("curl failed");
        });
        if (fs::file_size(home / "curl.out") != sizes.transfer_bytes) throw std::runtime_error("curl was cut short");
        return megabytes / taken;
    };

    Rounds rounds;
    // Both callables return MiB per second, not seconds: 256 MiB in 2 s count as 128.
    for (int round = 0; round < sizes.rounds; ++round) rounds.add(round, page_download, curl);
    Figure figure{
        .what = fmt::format("browser: a {:.0f} MiB download of a page through its environment's listener", megabytes),
        .unit = "MiB/s",
        .goal = 0.9,
        .higher_is_better = true,
        .note = "yardstick: curl from the same nginx through the same listener, beside each round"};
    rounds.into(figure);
    return {figure};
}

}  // namespace tavik::bench
