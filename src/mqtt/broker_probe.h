#pragma once

#include "maintenance/live_tests/probe.h"
#include "net/stream.h"

namespace tavik::mqtt {

/// The live test of an `mqtt_broker` credential: connects, and disconnects at once.
Result<maintenance::TestOutcome> probe_mqtt_broker(const net::Dialer& dialer, const maintenance::ProbeContext& context,
                                                   const Secret& value);

}  // namespace tavik::mqtt
