#pragma once

#include "tools/publishing/tools.h"

namespace tavik::tools {

/// "&" first, so that nothing is escaped twice.
std::string xml_escape(std::string_view text);

gate::Builtin maven_settings_materialize(MavenTools& maven);
gate::Builtin maven_import_from_settings(MavenTools& maven);
std::vector<gate::Builtin> portal_tools(MavenTools& maven);

}  // namespace tavik::tools
