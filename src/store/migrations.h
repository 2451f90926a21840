#pragma once

#include "store/migration_steps.h"

namespace tavik::store {

/// Runs the steps that the database hasn't been through, each in a transaction of its own.
Status run_migrations(Database& db, std::span<const MigrationStep> steps = migration_steps());

}  // namespace tavik::store
