#pragma once

#include "base/process.h"
#include "support/test_ca.h"

// Mail and MQTT servers that give back all that they receive: IMAP refuses each login with it, SMTP each AUTH, and
// the broker publishes it to each filter subscribed. Each counts its connections.
namespace tavik::test {

class EchoServers {
public:
    /// The mail servers' certificate names 127.0.0.1.
    explicit EchoServers(const TestCa& ca);

    /// STARTTLS, as on any port but 993.
    uint16_t imap_port() const { return imap_port_; }
    /// TLS from the first byte, as on any port but 587.
    uint16_t smtp_port() const { return smtp_port_; }
    /// In the clear.
    uint16_t mqtt_port() const { return mqtt_port_; }

    /// By service, "imap", "smtp" or "mqtt".
    std::map<std::string, size_t> connections() const;
    size_t all_connections() const;

private:
    TempFolder folder_;
    uint16_t imap_port_ = 0;
    uint16_t smtp_port_ = 0;
    uint16_t mqtt_port_ = 0;
    std::optional<ChildProcess> process_;
};

}  // namespace tavik::test
