#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavik::platform {

struct TcpConnection {
    uint32_t pid = 0;
    std::array<uint8_t, 4> remote_address{};
    uint16_t remote_port = 0;
};

/// What a process has moved since it started.
struct IoCounters {
    /// Tells the process from a later one with the same id.
    uint64_t started_at = 0;
    uint64_t read_bytes = 0;
    uint64_t write_bytes = 0;
    /// Zero where the system keeps no such count.
    uint64_t other_bytes = 0;
};

/// What local processes are doing, as far as the user may see it.
class ProcessActivity {
public:
    virtual ~ProcessActivity() = default;

    /// IPv4 only, in any state; none when the table can't be read.
    virtual std::vector<TcpConnection> tcp_connections() const = 0;
    virtual std::optional<IoCounters> io_counters(uint32_t pid) const = 0;
};

}  // namespace tavik::platform
