#pragma once

#include "base/files.h"
#include "commands/command_table.h"

namespace tavik::desktop {

/// What a page may ask about the machine and its files.
void register_system_commands(CommandTable& table, const fs::path& app_data);

}  // namespace tavik::desktop
