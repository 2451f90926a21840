#pragma once

#include "commands/command_table.h"
#include "llm/presets.h"
#include "llm/profiles.h"

namespace tavik::llm {

/// The language-model client's commands for the pages. They act for the user, so they don't pass the gate.
void register_llm_commands(CommandTable& table, const PresetTable& presets, ProfileStore& profiles);

}  // namespace tavik::llm
