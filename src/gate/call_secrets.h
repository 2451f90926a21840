#pragma once

#include "gate/tool.h"

namespace tavik::gate {

/// What the call has been given and what anyone was given lately, prepared for `mask_secret_occurrences`, with which
/// the gate masks every answer. A tool quotes through `ExecContext::quote` instead.
std::vector<std::string> collect_call_secrets(const ExecContext& call, const vault::LeakWatch& leak_watch);

void redact_json_value(Json& value, std::span<const std::string> secrets);

/// Runs a tool and masks its answer or its error. No approval is asked and no audit row written.
Result<ToolOutput> run_builtin(const Builtin& tool, ExecContext& call, const Json& args,
                               const vault::LeakWatch& leak_watch);

}  // namespace tavik::gate
