#include "platform/linux/procfs_activity.h"

#include <bit>
#include <map>
#include <set>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"

namespace tavik::platform {
namespace {

constexpr size_t remote_column = 2;
constexpr size_t inode_column = 9;

using SocketOwners = std::map<std::string, std::set<uint32_t>, std::less<>>;

template <class T>
std::optional<T> parse_hex(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() ? std::optional(value) : std::nullopt;
}

/// By inode. A socket that was inherited has several owners.
SocketOwners socket_owners() {
    SocketOwners owners;
    for (const auto pid : running_process_ids()) {
        for (const auto& descriptor : list_folder(fmt::format("/proc/{}/fd", pid)).value_or(std::vector<fs::path>())) {
            std::error_code gone;
            const auto target = fs::read_symlink(descriptor, gone);
            if (const auto inode = strip_prefix(target.native(), "socket:[")) {
                owners[std::string(strip_end(*inode, "]"))].insert(pid);
            }
        }
    }
    return owners;
}

/// "0100007F:1F90": the address's bytes as they lie in memory, then the port as a number.
std::optional<TcpConnection> parse_remote(std::string_view text) {
    const auto sides = split_once(text, ":");
    if (!sides) return std::nullopt;
    const auto address = parse_hex<uint32_t>(sides->first);
    const auto port = parse_hex<uint16_t>(sides->second);
    if (!address || !port) return std::nullopt;
    return TcpConnection{.remote_address = std::bit_cast<std::array<uint8_t, 4>>(*address), .remote_port = *port};
}

std::optional<uint64_t> counter(std::string_view table, std::string_view label) {
    for (const auto line : split_lines(table)) {
        if (const auto value = strip_prefix(line, label)) return parse_number<uint64_t>(trim(*value));
    }
    return std::nullopt;
}

}  // namespace

std::vector<TcpConnection> ProcfsActivity::tcp_connections() const {
    const auto table = read_file("/proc/net/tcp").value_or("");
    const auto owners = socket_owners();
    std::vector<TcpConnection> connections;
    for (const auto line : split_lines(table)) {
        const auto columns = split_whitespace(line);
        if (columns.size() <= inode_column) continue;
        auto connection = parse_remote(columns[remote_column]);
        const auto found = owners.find(columns[inode_column]);
        if (!connection || found == owners.end()) continue;
        for (const uint32_t pid : found->second) {
            connection->pid = pid;
            connections.push_back(*connection);
        }
    }
    return connections;
}

std::optional<IoCounters> ProcfsActivity::io_counters(uint32_t pid) const {
    const auto io = read_file(fmt::format("/proc/{}/io", pid)).value_or("");
    const auto read = counter(io, "rchar:");
    const auto written = counter(io, "wchar:");
    const auto started_at = start_time_in_stat(read_file(fmt::format("/proc/{}/stat", pid)).value_or(""));
    if (!read || !written || !started_at) return std::nullopt;
    return IoCounters{.started_at = *started_at, .read_bytes = *read, .write_bytes = *written};
}

}  // namespace tavik::platform
