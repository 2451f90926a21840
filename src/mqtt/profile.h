#pragma once

#include "crypto/secret.h"

namespace tavik::mqtt {

/// The value of an `mqtt_broker` credential.
struct MqttProfile {
    std::string host;
    std::optional<uint16_t> port;
    bool tls = false;
    std::optional<std::string> client_id;
    /// Credentials are sent only with a user name that is not empty.
    std::optional<std::string> username;
    std::optional<Secret> password;
    /// Filters that `mqtt_publish` may publish to; none that isn't blank means every topic.
    std::vector<std::string> allow_publish_topics;
    std::optional<std::string> note;

    /// The port, else the protocol's default for the transport.
    uint16_t effective_port() const;
};
TAVIK_RECORD(MqttProfile, (host, defaulted), port, (tls, defaulted), client_id, username, password,
             (allow_publish_topics, defaulted), note)

/// The decrypted value; an error quotes none of it.
Result<MqttProfile> parse_mqtt_profile(const Secret& value);

/// "host:port", with the host as stored: how every message names the broker.
std::string broker_endpoint(const MqttProfile& profile);

}  // namespace tavik::mqtt
