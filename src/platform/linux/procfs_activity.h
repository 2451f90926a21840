#pragma once

#include "platform/process_activity.h"

namespace tavik::platform {

/// Sockets of other users' processes have no owner that can be told, and are left out.
class ProcfsActivity final : public ProcessActivity {
public:
    std::vector<TcpConnection> tcp_connections() const override;
    std::optional<IoCounters> io_counters(uint32_t pid) const override;
};

}  // namespace tavik::platform
