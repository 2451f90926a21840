#pragma once

#include "commands/command_table.h"
#include "commands/events.h"

namespace tavik::archive {

void register_archive_commands(CommandTable& table, const Events& events);

}  // namespace tavik::archive
