#pragma once

#include "gate/tool.h"
#include "workspaces/workspaces.h"

namespace tavik::workspaces {

/// The agents' tools on registered working copies, in the registry's order of their names.
std::vector<gate::Builtin> workspace_tools(const Workspaces& workspaces);

std::vector<gate::Builtin> local_workspace_tools(const Workspaces& workspaces);
std::vector<gate::Builtin> remote_workspace_tools(const Workspaces& workspaces);

/// The schema property that names the workspace.
Json workspace_property();

}  // namespace tavik::workspaces
