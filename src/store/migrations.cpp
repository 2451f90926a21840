#include "store/migrations.h"

namespace tavik::store {
namespace {

Status run_step(Database& db, const MigrationStep& step) {
    schema_logger.info("数据库迁移: v{} -> v{}{}", step.version - 1, step.version,
                       step.note.empty() ? "" : fmt::format("（{}）", step.note));
    TRY(step.run ? step.run(db) : db.execute_batch(step.sql));
    return db.execute_batch(fmt::format("PRAGMA user_version = {}", step.version));
}

}  // namespace

Status run_migrations(Database& db, std::span<const MigrationStep> steps) {
    const int supported = steps.back().version;
    const int current = TRY(db.query_one<int>("PRAGMA user_version")).value_or(0);
    if (current > supported)
        return custom_error("数据库版本({})高于应用支持的版本({}), 请升级应用", current, supported);

    for (const auto& step : steps) {
        if (step.version > current) TRY(db.transaction([&] { return run_step(db, step); }));
    }
    schema_logger.info("数据库迁移完成, 当前版本: {}", supported);
    return {};
}

}  // namespace tavik::store
