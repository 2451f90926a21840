/*
 * Reads a broker's profile from its secret and forms the endpoint that messages show.
 */
#include "mqtt/profile.h"

namespace tavik::mqtt {
namespace {

constexpr uint16_t plain_port = 1883;
constexpr uint16_t tls_port = 8883;

}  // namespace

uint16_t MqttProfile::effective_port() const {
    // A given port wins whatever `tls` says; without one, TLS gives 8883 and plain TCP 1883.
    return port.value_or(tls ? tls_port : plain_port);
}

Result<MqttProfile> parse_mqtt_profile(const Secret& value) {
    return parse_secret_record<MqttProfile>(value);
}

std::string broker_endpoint(const MqttProfile& profile) {
    return fmt::format("{}:{}", profile.host, profile.effective_port());
}

}  // namespace tavik::mqtt
