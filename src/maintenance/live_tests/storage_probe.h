#pragma once

#include "maintenance/live_tests/probe.h"

namespace tavik::maintenance {

/// Lists one key of the default bucket, or the account's buckets when there is none.
Result<TestOutcome> probe_s3_compatible(const ProbeContext& context, const Secret& value);

}  // namespace tavik::maintenance
