#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "base/record.h"
#include "base/user_folders.h"
#include "crypto/secret.h"
#include "mcp/http_server.h"

namespace tavik::mcp {

/// Where the bridge and the hook scripts learn the server's port and the per-install token.
fs::path endpoint_file_path(const UserFolders& folders);

struct McpEndpointInfo {
    bool running = false;
    std::optional<std::string> url;  ///< Absent if the server never started.
    uint32_t restarts = 0;
    std::optional<std::string> last_error;  ///< Kept after a recovery.
    std::string entry_name = "tavik";
};
TAVIK_CAMEL_RECORD(McpEndpointInfo, running, url, restarts, last_error, entry_name)

struct PortRange {
    uint16_t first = 8421;
    uint16_t last = 8520;
};

/// The pauses between attempts to bring the server back.
class Backoff {
public:
    std::chrono::seconds next();
    /// A server that stayed up for a while starts again with the shortest pause.
    std::chrono::seconds next_after_serving(Duration served);

private:
    size_t attempt_ = 0;
};

/// Keeps an HTTP server on the first free loopback port of a range, and the endpoint file true.
class McpServer {
public:
    using Routes = std::function<HttpResponse(const HttpRequest&, const Secret& install_token)>;

    /// `cut_off` answers a call that has not ended when the exit's wait is over.
    McpServer(Routes routes, const UserFolders& folders, const Clock& clock, PortRange ports = {},
              HttpHandler cut_off = {})
        : routes_(std::move(routes)),
          cut_off_(std::move(cut_off)),
          endpoint_file_(endpoint_file_path(folders)),
          clock_(clock),
          ports_(ports) {}

    /// Returns once the port is open and the endpoint file written. A failure is logged: the rest of the program
    /// works without the server.
    void start(Result<Secret> install_token);
    /// Takes no new request, tells the calls in progress to stop, and returns once each has sent its answer: an agent
    /// learns how its call ended, whether it stopped or finished. A call that has not ended within the server's wait
    /// at exit is answered as cut off and left to its thread.
    void stop() { supervisor_ = {}; }
    /// After `stop`: how many calls it left to their threads, which may still use whatever the calls use.
    size_t calls_left_behind() const { return left_behind_; }

    McpEndpointInfo info() const;
    /// The one that this server checks, which a reset does not change.
    Result<Secret> install_token() const;

private:
    Result<Listener> bind_mcp_listener() const;
    Status write_endpoint_file(uint16_t port) const;
    void supervise(std::stop_token stop, Listener listener);
    /// Nothing once `stop` has fired.
    std::optional<Listener> rebind(Backoff& backoff, std::stop_token stop);
    void note_serving(uint16_t port);
    void note_failure(const AppError& error, bool was_serving);

    const Routes routes_;
    const HttpHandler cut_off_;
    const fs::path endpoint_file_;
    const Clock& clock_;
    const PortRange ports_;
    Secret token_;  ///< Set before anything can read it.

    mutable std::mutex mutex_;
    McpEndpointInfo info_;
    /// Written by the supervisor before it ends.
    std::atomic<size_t> left_behind_ = 0;
    std::jthread supervisor_;
};

}  // namespace tavik::mcp
