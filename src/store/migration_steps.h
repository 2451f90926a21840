#pragma once

#include <span>

#include "base/log.h"
#include "store/database.h"

namespace tavik::store {

inline constexpr Logger schema_logger{"tavik_lib::database::schema"};

/// Brings the schema from `version - 1` to `version`, with statements or with code.
struct MigrationStep {
    int version;
    std::string_view note;
    /// What this step alone makes, a table, index or trigger by its name or a column as `table.column`: found in a
    /// file, it shows that the step ran there, whatever version the file says it is at. Empty for a step that only
    /// changes rows.
    std::string_view leaves;
    std::string_view sql;
    Status (*run)(Database&) = nullptr;
};

std::span<const MigrationStep> migration_steps();

}  // namespace tavik::store
