#pragma once

#include "maintenance/live_tests/probe.h"

// Each asks its forge whose token this is.
namespace tavik::maintenance {

Result<TestOutcome> probe_github_token(const ProbeContext& context, const Secret& token);
Result<TestOutcome> probe_gitee_token(const ProbeContext& context, const Secret& token);
Result<TestOutcome> probe_gitcode_token(const ProbeContext& context, const Secret& token);
Result<TestOutcome> probe_gitlab_token(const ProbeContext& context, const Secret& value);

}  // namespace tavik::maintenance
