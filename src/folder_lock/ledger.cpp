#include "folder_lock/ledger.h"

#include "base/text.h"

namespace tavik::folder_lock {
namespace {

constexpr std::string_view columns =
    "mode, state, policy_mode, exclude_rules, decoy_enabled, id, display_name, mount_point, cipher_root, key_salt, "
    "format_version, size_bytes, file_count, recovery_exported_at, last_unlocked_at, created_at, updated_at";

Result<LockedFolder> read_row(store::Row& row) {
    LockedFolder folder;
    folder.mode = row.next<std::string>() == "mount" ? LockMode::Mount : LockMode::Archive;
    const auto state = row.next<std::string>();
    folder.state = enum_from_name<LockedFolderState>(state).value_or(LockedFolderState::Error);
    folder.policy_mode = row.next<std::string>() == "allowlist" ? PolicyMode::Allowlist : PolicyMode::Off;
    if (const auto rules = row.next<std::optional<std::string>>()) {
        folder.exclude_rules = parse_record<std::vector<ExcludeRule>>(*rules).value_or(std::vector<ExcludeRule>{});
    }
    folder.decoy_enabled = row.next<int64_t>() != 0;
    folder.id = row.next<std::string>();
    folder.display_name = row.next<std::string>();
    folder.mount_point = row.next<std::string>();
    folder.cipher_root = row.next<std::string>();
    folder.key_salt = row.next<std::string>();
    const auto version = row.next<int64_t>();
    folder.size_bytes = row.next<int64_t>();
    folder.file_count = row.next<int64_t>();
    folder.recovery_exported_at = row.next<std::optional<std::string>>();
    folder.last_unlocked_at = row.next<std::optional<std::string>>();
    folder.created_at = row.next<std::string>();
    folder.updated_at = row.next<std::string>();
    if (version < std::numeric_limits<int32_t>::min() || version > std::numeric_limits<int32_t>::max()) {
        return database_error("format_version 超出 32 位: {}", version);
    }
    folder.format_version = static_cast<int32_t>(version);
    return folder;
}

Result<std::vector<LockedFolder>> select(store::Database& db, std::string_view where, const store::Params& params) {
    const auto rows = TRY(db.query(fmt::format("SELECT {} FROM locked_folders WHERE {}", columns, where), params,
                                   [](store::Row& row) { return read_row(row); }));
    std::vector<LockedFolder> folders;
    for (const auto& row : rows) folders.push_back(TRY(row));
    return folders;
}

}  // namespace

bool excluded_by(std::string_view folder_name, const std::vector<ExcludeRule>& rules) {
    return std::ranges::any_of(rules, [&](const ExcludeRule& rule) {
        return rule.enabled && ascii_lower(rule.pattern) == ascii_lower(folder_name);
    });
}

std::string exclude_rules_to_json(const std::vector<ExcludeRule>& rules) {
    return dump_record(rules);
}

Status ensure_not_processing(const LockedFolder& folder) {
    if (folder.state != LockedFolderState::Processing) return {};
    return invalid_input("「{}」正在处理中，请等当前操作完成", folder.display_name);
}

Result<std::vector<LockedFolder>> FolderLedger::list() const {
    return select(db_, "deleted_at IS NULL ORDER BY created_at DESC, rowid DESC", {});
}

Result<std::optional<LockedFolder>> FolderLedger::load(std::string_view id) const {
    auto rows = TRY(select(db_, "id = ?1 AND deleted_at IS NULL", {id}));
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

Result<LockedFolder> FolderLedger::get(std::string_view id) const {
    auto folder = TRY(load(id));
    if (!folder) return not_found("加锁记录不存在: {}", id);
    return std::move(*folder);
}

Result<std::optional<LockedFolder>> FolderLedger::find_by_mount_point(std::string_view mount_point) const {
    auto rows = TRY(select(db_, "mount_point = ?1 AND deleted_at IS NULL", {mount_point}));
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

Status FolderLedger::insert(const LockedFolder& folder) {
    TRY(db_.execute(
        "INSERT INTO locked_folders (id, display_name, mount_point, cipher_root, mode, key_salt, format_version, "
        "state, policy_mode, exclude_rules, decoy_enabled, size_bytes, file_count, recovery_exported_at, "
        "last_unlocked_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        {folder.id, folder.display_name, folder.mount_point, folder.cipher_root, folder.mode,
         store::Blob{folder.key_salt}, folder.format_version, folder.state, folder.policy_mode,
         exclude_rules_to_json(folder.exclude_rules), folder.decoy_enabled ? 1 : 0, folder.size_bytes,
         folder.file_count, folder.recovery_exported_at, folder.last_unlocked_at}));
    changed.emit();
    return {};
}

Status FolderLedger::set_state(std::string_view id, LockedFolderState state) {
    TRY(
        db_.execute("UPDATE locked_folders SET state = ?1, updated_at = datetime('now','localtime'), "
                    "last_unlocked_at = CASE WHEN ?1 = 'unlocked' THEN datetime('now','localtime') "
                    "ELSE last_unlocked_at END WHERE id = ?2 AND deleted_at IS NULL",
                    {state, id}));
    changed.emit();
    return {};
}

Result<bool> FolderLedger::change_state(std::string_view id, std::span<const LockedFolderState> from,
                                        LockedFolderState to) {
    std::vector<std::string> names;
    for (const auto state : from) names.emplace_back(enum_name(state));
    const auto rows = TRY(db_.execute(
        "UPDATE locked_folders SET state = ?1, updated_at = datetime('now','localtime'), "
        "last_unlocked_at = CASE WHEN ?1 = 'unlocked' THEN datetime('now','localtime') ELSE last_unlocked_at END "
        "WHERE id = ?2 AND deleted_at IS NULL AND state IN (SELECT value FROM json_each(?3))",
        {to, id, names}));
    if (rows > 0) changed.emit();
    return rows > 0;
}

Status FolderLedger::update_stats(std::string_view id, int64_t file_count, int64_t size_bytes) {
    TRY(
        db_.execute("UPDATE locked_folders\n             SET file_count = ?1, size_bytes = ?2, updated_at = "
                    "datetime('now','localtime')\n             WHERE id = ?3 AND deleted_at IS NULL",
                    {file_count, size_bytes, id}));
    return {};
}

Status FolderLedger::update_policy(std::string_view id, PolicyMode policy, const std::vector<ExcludeRule>& rules,
                                   bool decoys) {
    TRY(
        db_.execute("UPDATE locked_folders SET policy_mode = ?1, exclude_rules = ?2, decoy_enabled = ?3, "
                    "updated_at = datetime('now','localtime') WHERE id = ?4 AND deleted_at IS NULL",
                    {policy, exclude_rules_to_json(rules), decoys ? 1 : 0, id}));
    return {};
}

Result<bool> FolderLedger::soft_delete(std::string_view id) {
    const auto marked = TRY(db_.execute("UPDATE locked_folders SET deleted_at = datetime('now','localtime'), "
                                        "updated_at = datetime('now','localtime') WHERE id = ?1 AND deleted_at IS NULL",
                                        {id})) > 0;
    if (marked) changed.emit();
    return marked;
}

}  // namespace tavik::folder_lock
