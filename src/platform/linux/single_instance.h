#pragma once

#include "platform/linux/bus.h"
#include "platform/session.h"

namespace tavik::platform {

/// Takes the program's name on the bus; later launches then reach `on_launch`, on the main loop.
/// False when another process holds the name: it has been given `launch`.
Result<bool> claim_instance_name(const Bus& bus, const Launch& launch, std::function<void(Launch)> on_launch);
void release_instance_name(const Bus& bus);

}  // namespace tavik::platform
