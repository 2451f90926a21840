/*
 * Declares the factories that turn a shared CrateTools into tools.
 */
#pragma once

#include "tools/publishing/tools.h"

namespace tavik::tools {

gate::Builtin crates_info(CrateTools& crates);
gate::Builtin crates_publish(CrateTools& crates);

}  // namespace tavik::tools
