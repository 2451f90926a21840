/*
 * Declares the registration of the updater's commands in a CommandTable.
 */
#pragma once

#include "commands/command_table.h"
#include "updater/updater.h"

namespace tavik::updater {

void register_updater_commands(CommandTable& table, Updater& updater);

}  // namespace tavik::updater
