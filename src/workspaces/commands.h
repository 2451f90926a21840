#pragma once

#include "commands/command_table.h"
#include "platform/opener.h"
#include "workspaces/commit_planner.h"

namespace tavik::workspaces {

/// The workspace page's commands. They act for the user, so they don't pass the gate.
void register_workspace_commands(CommandTable& table, const Workspaces& workspaces, platform::Opener& opener);

/// The model's grouping of a working copy's changes into commits.
void register_commit_planner_commands(CommandTable& table, const CommitPlanner& planner);

}  // namespace tavik::workspaces
