/*
 * Builds the CONNECT packet for a profile, making up a client id when the profile's is blank.
 */
#include "mqtt/connect_request.h"

#include "base/random.h"
#include "base/text.h"

namespace tavik::mqtt {
namespace {

constexpr size_t random_id_digits = 12;

// Twelve of the UUID's 32 hex digits make an id of 18 characters, within the 23 that each MQTT
// 3.1.1 broker must accept.
std::string fresh_client_id() {
    auto digits = new_uuid();
    std::erase(digits, '-');
    return "tavik-" + digits.substr(0, random_id_digits);
}

}  // namespace

ConnectPacket connect_request(const MqttProfile& profile, uint16_t keep_alive_secs) {
    ConnectPacket packet{.keep_alive_secs = keep_alive_secs, .clean_session = true};
    packet.client_id = non_blank(profile.client_id).value_or(fresh_client_id());
    if (profile.username && !profile.username->empty()) {
        packet.username = profile.username;
        packet.password = profile.password.value_or(Secret());
    }
    return packet;
}

}  // namespace tavik::mqtt
