#include "store/migrations.h"

namespace tavik::store {
namespace {

Status run_step(Database& db, const MigrationStep& step) {
    schema_logger.info("数据库迁移: v{} -> v{}{}", step.version - 1, step.version,
                       step.note.empty() ? "" : fmt::format("（{}）", step.note));
    TRY(step.run ? step.run(db) : db.execute_batch(step.sql));
    return db.execute_batch(fmt::format("PRAGMA user_version = {}", step.version));
}

Result<bool> is_there(Database& db, std::string_view leaves) {
    const auto dot = leaves.find('.');
    const auto found = dot == std::string_view::npos
                           ? db.query_one<int>("SELECT 1 FROM sqlite_master WHERE name = ?1", {leaves})
                           : db.query_one<int>("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2",
                                               {leaves.substr(0, dot), leaves.substr(dot + 1)});
    return TRY(found).has_value();
}

/// The newest step that the file shows it has been through, or `recorded` when it shows none newer. A step that
/// changes rows can't be run twice: it would undo what a person did since (a tool granted under a name that the step
/// once rewrote, an address marked to be taken as it is), so a number set back must not send the file through it again.
/// A step that leaves nothing is told by the next one that does.
Result<int> version_shown(Database& db, std::span<const MigrationStep> steps, int recorded) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (step->version <= recorded) break;
        if (!step->leaves.empty() && TRY(is_there(db, step->leaves))) return step->version;
    }
    return recorded;
}

}  // namespace

Status run_migrations(Database& db, std::span<const MigrationStep> steps) {
    const int supported = steps.back().version;
    const int recorded = TRY(db.query_one<int>("PRAGMA user_version")).value_or(0);
    if (recorded > supported)
        return custom_error("数据库版本({})高于应用支持的版本({}), 请升级应用", recorded, supported);

    const int current = TRY(version_shown(db, steps, recorded));
    if (current > recorded) {
        schema_logger.warn("数据库记录的版本 v{} 低于它已有的结构 v{}: 已做过的迁移不再重做", recorded, current);
        TRY(db.execute_batch(fmt::format("PRAGMA user_version = {}", current)));
    }
    for (const auto& step : steps) {
        if (step.version > current) TRY(db.transaction([&] { return run_step(db, step); }));
    }
    schema_logger.info("数据库迁移完成, 当前版本: {}", supported);
    return {};
}

}  // namespace tavik::store
