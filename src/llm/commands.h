#pragma once

#include "commands/command_table.h"
#include "llm/presets.h"

namespace tavik::llm {

/// The language-model client's commands for the pages.
void register_llm_commands(CommandTable& table, const PresetTable& presets);

}  // namespace tavik::llm
