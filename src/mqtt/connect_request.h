#pragma once

#include "mqtt/codec.h"
#include "mqtt/profile.h"

namespace tavik::mqtt {

/// The CONNECT for a profile: its client id, else a fresh "tavik-" one each time; its credentials when it has a user
/// name; always a clean session.
ConnectPacket connect_request(const MqttProfile& profile, uint16_t keep_alive_secs);

}  // namespace tavik::mqtt
