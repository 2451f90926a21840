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

    /// Like a broker that goes down; clients see their connections end.
    void stop() { end(); }
    /// Back on the same port, as it is now told.
    void restart(BrokerOptions options);

private:
    void run(BrokerOptions options);

    std::optional<ProxyLogin> login_;
};

}  // namespace tavik::test
