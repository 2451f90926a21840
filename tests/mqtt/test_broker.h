#pragma once

#include "support/proxy_servers.h"
#include "support/test_ca.h"

namespace tavik::test {

struct BrokerOptions {
    /// Makes the port one of TLS.
    std::optional<TestCa::Issued> identity;
    /// The one login it takes; without, anyone may connect.
    std::optional<ProxyLogin> login;
};

/// mosquitto on a loopback port, with a configuration of the test's own.
class TestBroker : public ProxyProgram {
public:
    explicit TestBroker(BrokerOptions options = {});

    /// The value of an `mqtt_broker` credential for it, with further keys such as `, "tls": true`.
    std::string profile(std::string_view more = "") const;
    /// Publishes with QoS 1, as another client would.
    void publish(std::string_view topic, std::string payload, bool retain = false) const;

private:
    std::optional<ProxyLogin> login_;
};

}  // namespace tavik::test
