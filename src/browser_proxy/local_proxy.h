#pragma once

#include <memory>
#include <mutex>

#include "browser_proxy/connector.h"
#include "browser_proxy/peer_owner.h"
#include "browser_proxy/recent.h"

// The loopback proxies through which the browsing environments reach the network, one for each environment.
namespace tavik::browser_proxy {

class ProxyNetwork;
struct ProxyListener;

/// What the listeners may take together of the process's descriptors, which the database, MCP and mail share.
struct ProxyLimits {
    /// Client connections at once, over all listeners; when not given, a quarter of the descriptors that the process
    /// may open, for each relayed client takes a second one to its server.
    std::optional<size_t> connections;
    /// For a client to send its request head once it is taken.
    Duration head_time = 10s;
    /// For a client that has sent nothing to keep its place against newer clients.
    Duration first_moments = 1s;
    /// Whether the client runs as our own user. It asks the kernel, so it runs off the loop.
    std::function<bool(const SocketEnd& listener, const SocketEnd& peer)> owner_check = peer_is_own_user;
};

/// The listeners live until the program exits, and keep their ports even after their environment has gone: what
/// changes is the environment's routing entry. Only connections from our own user are taken. When every place is
/// taken, a new client takes the place of the one that has waited longest for its head, among those that stopped
/// with part of a head or sent nothing in their first moments; with none such, it waits in the listener's queue.
class LocalProxies {
public:
    LocalProxies(ProxyRouter& router, const net::Dialer& dialer, const Clock& clock, ProxyLimits limits = {});
    ~LocalProxies();

    /// The default environment's listener, which follows the program-wide rules. Started once: a start that failed
    /// is not tried again.
    std::optional<uint16_t> ensure_local_proxy();
    /// The environment's own listener, started when it has none; a failed start is tried again next time.
    std::optional<uint16_t> start_env_proxy(const std::string& env_id);
    /// Whether the default listener is listening.
    bool running() const;

    /// After a change of the program-wide rules: closes the connections whose route is no longer what it was.
    void close_changed_connections();
    /// After a change of the environment's exit.
    void disconnect_env_connections(const std::string& env_id);

    /// "default" is the default listener's; none for an environment that has no listener.
    std::shared_ptr<RecentTable> find_listener_recent(const std::string& env_id) const;
    DirectFailures& failures() { return failures_; }

    /// Ends every connection and listener; what the program's exit calls.
    void stop();

private:
    std::shared_ptr<ProxyListener> bind(std::string env_id, bool record_failures);
    std::shared_ptr<ProxyListener> find(const std::string& env_id) const;

    ProxyRouter& router_;
    const Connector connector_;
    const Clock& clock_;
    DirectFailures failures_;
    std::unique_ptr<ProxyNetwork> network_;

    mutable std::mutex mutex_;
    bool default_tried_ = false;
    std::shared_ptr<ProxyListener> default_;
    std::vector<std::shared_ptr<ProxyListener>> environments_;
};

}  // namespace tavik::browser_proxy
