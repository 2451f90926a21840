#pragma once

#include "maintenance/live_tests/probe.h"

namespace tavik::maintenance {

Result<TestOutcome> probe_maven_central(const ProbeContext& context, const Secret& value);
Result<TestOutcome> probe_cargo_registry(const ProbeContext& context, const Secret& value);

}  // namespace tavik::maintenance
