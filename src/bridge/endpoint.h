#pragma once

#include <mutex>

#include "base/record.h"

namespace tavik::bridge {

struct Endpoint {
    std::string url;  ///< Empty while none is known.
    std::string token;

    bool operator==(const Endpoint&) const = default;
};
TAVIK_RECORD(Endpoint, url, token)

/// From TAVIK_MCP_URL and TAVIK_TOKEN, or else from the file that the desktop program writes.
Result<Endpoint> resolve_endpoint();

/// The desktop program may start after the bridge, or restart on another port.
class EndpointTracker {
public:
    explicit EndpointTracker(Endpoint initial) : current_(std::move(initial)) {}

    Endpoint current() const;
    /// Looks again, and keeps what it has if that fails.
    Endpoint refresh();

private:
    mutable std::mutex mutex_;
    Endpoint current_;
};

}  // namespace tavik::bridge
