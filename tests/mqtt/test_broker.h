#pragma once

#include "support/proxy_servers.h"
#include "support/test_ca.h"

namespace tavik::test {

struct BrokerOptions {
    /// Makes the port one of TLS.
    std::optional<TestCa::Issued> identity;
    /// The one login it takes; without, anyone may connect.
    std::optional<ProxyLogin> login;
    /// A topic that nobody may read or write; everything else is open.
    std::optional<std::string> refused_topic;
};

/// mosquitto on a loopback port, with a configuration of the test's own.
class TestBroker : public ProxyProgram {
public:
    explicit TestBroker(BrokerOptions options = {});

    /// The value of an `mqtt_broker` credential for it, with further keys such as `, "tls": true`.
    std::string profile(std::string_view more = "") const;
    /// Publishes with QoS 1, as another client would.
    void publish(std::string_view topic, std::string payload, bool retain = false) const;
    /// How many subscriptions to a filter it has taken, from every client and every run on its port, or to any filter
    /// without one. A client's SUBSCRIBE is taken once counted: what is published after that reaches it, which a
    /// client's own "connected" does not promise.
    size_t subscriptions_taken(std::optional<std::string_view> filter = {}) const;

    /// Like a broker that goes down; clients see their connections end.
    void stop() { end(); }
    /// Back on the same port, as it is now told.
    void restart(BrokerOptions options);

private:
    void run(BrokerOptions options);
    fs::path log_path() const { return folder_.path() / "log"; }

    std::optional<ProxyLogin> login_;
};

}  // namespace tavik::test
