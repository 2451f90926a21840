#pragma once

#include "base/record.h"

namespace tavik::maintenance {

/// What an import does with a credential whose name the vault already has.
enum class DuplicateMode { Skip, Rename, Overwrite };
TAVIK_ENUM(DuplicateMode, "skip_duplicates", "rename_duplicates", "overwrite_duplicates")

}  // namespace tavik::maintenance
