#pragma once

#include "commands/command_table.h"
#include "platform/opener.h"
#include "workspaces/workspaces.h"

namespace tavik::workspaces {

/// The workspace page's commands. They act for the user, so they don't pass the gate.
void register_workspace_commands(CommandTable& table, const Workspaces& workspaces, platform::Opener& opener);

}  // namespace tavik::workspaces
