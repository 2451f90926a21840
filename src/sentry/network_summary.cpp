/*
 * Joins the table of TCP connections with the I/O counters of each process, giving one summary for
 * each process that has a public IPv4 peer. The counters read in one `take` are kept in `samples_`
 * and compared in the next, so a process has no `io_delta` the first time. One that lacks a public
 * peer in some call is forgotten and starts over.
 */
#include "sentry/network_summary.h"

#include "base/text.h"

namespace tavik::sentry {
namespace {

constexpr size_t max_named_endpoints = 10;

bool is_public_ipv4(const std::array<uint8_t, 4>& address) {
    const auto [a, b, c, d] = address;
    return !(a == 0 || a == 10 || a == 127 || a >= 224 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) ||
             (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168));
}

std::map<uint32_t, std::vector<std::string>> public_endpoints(const std::vector<platform::TcpConnection>& table) {
    std::map<uint32_t, std::vector<std::string>> by_process;
    for (const auto& connection : table) {
        if (!is_public_ipv4(connection.remote_address)) continue;
        auto endpoint = fmt::format("{}:{}", fmt::join(connection.remote_address, "."), connection.remote_port);
        auto& endpoints = by_process[connection.pid];
        if (!is_one_of(endpoint, endpoints)) endpoints.push_back(std::move(endpoint));
    }
    return by_process;
}

}  // namespace

std::vector<ProcessNetSummary> NetworkSummary::take() {
    auto by_process = public_endpoints(activity_.tcp_connections());

    const std::lock_guard lock(mutex_);
    // Taking the old samples out leaves an empty map that only this call refills, so entries of
    // ended processes do not pile up.
    const auto earlier = std::exchange(samples_, {});
    std::vector<ProcessNetSummary> summaries;
    for (auto& [pid, endpoints] : by_process) {
        // The count is taken before the list is cut: 14 endpoints give a count of 14 and 10 names.
        ProcessNetSummary summary{.pid = pid, .public_connections = endpoints.size()};
        endpoints.resize(std::min(endpoints.size(), max_named_endpoints));
        summary.remote_addrs = std::move(endpoints);
        if (const auto counters = activity_.io_counters(pid)) {
            samples_[pid] = {*counters, clock_.uptime()};
            if (earlier.contains(pid)) summary.io_delta = difference(earlier.at(pid), samples_[pid]);
        }
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

std::optional<IoDeltaView> NetworkSummary::difference(const ProcessIoSample& before, const ProcessIoSample& after) {
    const auto& from = before.counters;
    const auto& to = after.counters;
    // A different start time means that the pid now belongs to another process. A counter that
    // went backwards would wrap around in the unsigned subtraction and show as a huge amount.
    if (from.started_at != to.started_at || to.read_bytes < from.read_bytes || to.write_bytes < from.write_bytes ||
        to.other_bytes < from.other_bytes) {
        return std::nullopt;
    }
    return IoDeltaView{.read_bytes = to.read_bytes - from.read_bytes,
                       .write_bytes = to.write_bytes - from.write_bytes,
                       .other_bytes = to.other_bytes - from.other_bytes,
                       .elapsed_ms = static_cast<uint64_t>((after.taken_at - before.taken_at).count())};
}

}  // namespace tavik::sentry
