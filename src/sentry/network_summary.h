#pragma once

#include <map>
#include <mutex>

#include "base/clock.h"
#include "base/record.h"
#include "platform/process_activity.h"

namespace tavik::sentry {

struct IoDeltaView {
    uint64_t read_bytes = 0;
    uint64_t write_bytes = 0;
    uint64_t other_bytes = 0;
    uint64_t elapsed_ms = 0;
};
TAVIK_CAMEL_RECORD(IoDeltaView, read_bytes, write_bytes, other_bytes, elapsed_ms)

struct ProcessNetSummary {
    uint32_t pid = 0;
    /// Distinct remote endpoints, of which `remote_addrs` names the first few.
    uint64_t public_connections = 0;
    std::vector<std::string> remote_addrs;
    std::optional<IoDeltaView> io_delta;
    bool covers_ipv6 = false;
    bool covers_udp = false;
};
TAVIK_CAMEL_RECORD(ProcessNetSummary, pid, public_connections, remote_addrs, io_delta, covers_ipv6, covers_udp)

/// Which processes talk to the Internet, and how much they have read and written since the last look.
class NetworkSummary {
public:
    NetworkSummary(const platform::ProcessActivity& activity, const Clock& clock)
        : activity_(activity), clock_(clock) {}

    std::vector<ProcessNetSummary> take();

private:
    struct ProcessIoSample {
        platform::IoCounters counters;
        Duration taken_at;
    };

    static std::optional<IoDeltaView> difference(const ProcessIoSample& before, const ProcessIoSample& after);

    const platform::ProcessActivity& activity_;
    const Clock& clock_;

    std::mutex mutex_;
    std::map<uint32_t, ProcessIoSample> samples_;
};

}  // namespace tavik::sentry
