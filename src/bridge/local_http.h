#pragma once

#include <mutex>

#include "base/polling.h"
#include "net/http_message.h"

namespace tavik::bridge {

struct PostError {
    std::string text;
    bool never_connected = false;  ///< So it is safe to try again.
};

using PostResult = tl::expected<net::HttpResponse, PostError>;

/// Just enough HTTP to post to the desktop program. It knows no TLS, which would cost most of the bridge's start-up
/// time and memory, and neither proxies nor redirects, which would take the token elsewhere.
class LocalHttp {
public:
    /// Waits as long as the answer takes. When the token fires it hangs up, which cancels the call at the other end.
    PostResult post(std::string_view url, const net::Headers& headers, std::string_view body, std::stop_token stop);

private:
    struct IdleConnection {
        std::string origin;
        UniqueFd socket;
        Deadline usable_until;
    };

    UniqueFd take_idle(const std::string& origin);

    std::mutex mutex_;
    std::vector<IdleConnection> idle_;
};

}  // namespace tavik::bridge
