/*
 * Declares the functions that build the Maven tools around a MavenTools passed by reference.
 */
#pragma once

#include "base/text.h"
#include "tools/publishing/tools.h"

namespace tavik::tools {

gate::Builtin maven_settings_materialize(MavenTools& maven);
gate::Builtin maven_import_from_settings(MavenTools& maven);
std::vector<gate::Builtin> portal_tools(MavenTools& maven);

}  // namespace tavik::tools
