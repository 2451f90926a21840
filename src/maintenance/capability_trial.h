#pragma once

#include "commands/command_table.h"
#include "gate/http_template/http_template.h"

namespace tavik::maintenance {

/// `vault_test_capability` runs an unsaved HTTP template once and shows what an agent would get. The person asked for
/// it, so the gate is not passed: no kill switch, approval or audit row. The access chain and the masking still apply.
void register_capability_trial(CommandTable& table, const gate::HttpTemplates& templates);

}  // namespace tavik::maintenance
