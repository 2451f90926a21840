#pragma once

#include "gate/tool.h"

namespace tavik::app {

/// The tools of all families, in their fixed order.
std::vector<gate::Builtin> builtin_registry(std::vector<std::vector<gate::Builtin>> families);

}  // namespace tavik::app
