#include "maintenance/folders.h"

#include <set>

#include "base/log.h"
#include "base/random.h"
#include "base/text.h"

namespace tavik::maintenance {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::folder"};
constexpr size_t max_name_length = 100;
constexpr size_t sort_step = 10;

std::string select_folders(std::string_view rest) {
    return fmt::format("SELECT id, name, parent_id, sort_order, created_at, updated_at FROM vault_folders {}", rest);
}

Result<std::string> validate_folder_name(std::string_view given) {
    const auto name = trim(given);
    if (name.empty()) return invalid_input("文件夹名不能为空");
    if (char_count(name) > max_name_length) return invalid_input("文件夹名最长 100 个字符");
    return std::string(name);
}

Status check_is_whole_level(const std::vector<std::string>& ids, const std::vector<std::string>& level) {
    const std::set given(ids.begin(), ids.end());
    if (given.size() < ids.size()) return invalid_input("重排列表里有重复的文件夹 id");
    if (given != std::set(level.begin(), level.end())) {
        return invalid_input("重排列表与该层实际文件夹对不上（给了 {} 个，该层有 {} 个）", ids.size(), level.size());
    }
    return {};
}

}  // namespace

Result<std::vector<FolderRecord>> Folders::list() const {
    return db_.query<FolderRecord>(select_folders("ORDER BY sort_order ASC, name ASC"));
}

Result<FolderRecord> Folders::create(const CreateFolderInput& input) {
    const auto name = TRY(validate_folder_name(input.name));
    const int64_t now = clock_.unix_seconds();
    const FolderRecord folder{new_uuid(), name, input.parent_id, input.sort_order.value_or(0), now, now};
    return db_.transaction([&]() -> Result<FolderRecord> {
        TRY(check_parent_folder(folder.parent_id));
        TRY(check_name_is_free(folder));
        TRY(db_.execute(R"sql(
            INSERT INTO vault_folders (id, name, parent_id, sort_order, created_at, updated_at)
            VALUES (?1, ?2, ?3, ?4, ?5, ?5))sql",
                        {folder.id, folder.name, folder.parent_id, folder.sort_order, now}));
        logger.info("文件夹创建: id={} name={}", folder.id, folder.name);
        return folder;
    });
}

Result<FolderRecord> Folders::update(const std::string& id, const UpdateFolderInput& input) {
    return db_.transaction([&]() -> Result<FolderRecord> {
        auto folder = TRY(existing(id));
        if (input.parent_id) folder.parent_id = *input.parent_id;
        TRY(check_place(folder));
        if (input.name) folder.name = TRY(validate_folder_name(*input.name));
        TRY(check_name_is_free(folder));
        folder.sort_order = input.sort_order.value_or(folder.sort_order);
        folder.updated_at = clock_.unix_seconds();

        TRY(db_.execute(
            "UPDATE vault_folders SET name = ?2, parent_id = ?3, sort_order = ?4, updated_at = ?5 WHERE id = ?1",
            {id, folder.name, folder.parent_id, folder.sort_order, folder.updated_at}));
        logger.info("文件夹更新: id={} name={}", id, folder.name);
        return folder;
    });
}

Result<size_t> Folders::reorder(const Parent& parent, const std::vector<std::string>& ids) {
    return db_.transaction([&]() -> Result<size_t> {
        const auto level = TRY(db_.query<std::string>("SELECT id FROM vault_folders WHERE parent_id IS ?1", {parent}));
        TRY(check_is_whole_level(ids, level));
        const int64_t now = clock_.unix_seconds();
        for (size_t i = 0; i < ids.size(); ++i) {
            TRY(db_.execute("UPDATE vault_folders SET sort_order = ?2, updated_at = ?3 WHERE id = ?1",
                            {ids[i], sort_step * i, now}));
        }
        logger.info("文件夹重排: parent={} 共 {} 个", parent.value_or("None"), ids.size());
        return ids.size();
    });
}

Result<Folders::Removal> Folders::remove(const std::string& id) {
    return db_.transaction([&]() -> Result<Removal> {
        TRY(existing(id));
        const auto doomed = TRY(subtree(id));
        Removal removal{.folders = std::ssize(doomed)};
        for (const auto& folder : doomed) {
            removal.unfiled_credentials +=
                TRY(db_.execute("UPDATE vault_credentials SET folder_id = NULL WHERE folder_id = ?1", {folder}));
        }
        for (const auto& folder : doomed) TRY(db_.execute("DELETE FROM vault_folders WHERE id = ?1", {folder}));
        logger.info("文件夹删除: id={} 连带删除 {} 个文件夹, {} 条凭据移出归类", id, removal.folders,
                    removal.unfiled_credentials);
        return removal;
    });
}

Result<std::string> Folders::find_or_create(const CreateFolderInput& input, uint64_t& created) {
    if (auto id = TRY(id_of(input.parent_id, trim(input.name)))) return *id;
    auto folder = TRY(create(input));
    ++created;
    return folder.id;
}

Result<bool> Folders::move_credential(std::string_view credential_id, const std::optional<std::string>& folder_id) {
    if (folder_id && !TRY(find(*folder_id))) return not_found("目标文件夹 {} 不存在", *folder_id);
    const auto moved = TRY(
        db_.execute("UPDATE vault_credentials SET folder_id = ?2, updated_at = ?3 WHERE id = ?1 AND deleted_at IS NULL",
                    {credential_id, folder_id, clock_.unix_seconds()}));
    return moved > 0;
}

Result<std::optional<FolderRecord>> Folders::find(std::string_view id) const {
    return db_.query_one<FolderRecord>(select_folders("WHERE id = ?1"), {id});
}

Result<FolderRecord> Folders::existing(std::string_view id) const {
    auto folder = TRY(find(id));
    if (!folder) return not_found("文件夹 {} 不存在", id);
    return std::move(*folder);
}

Result<std::optional<std::string>> Folders::id_of(const Parent& parent, std::string_view name) const {
    return db_.query_one<std::string>("SELECT id FROM vault_folders WHERE parent_id IS ?1 AND name = ?2",
                                      {parent, name});
}

Result<std::vector<std::string>> Folders::subtree(std::string_view id) const {
    // UNION, unlike UNION ALL, comes to an end even if damaged data holds a cycle.
    return db_.query<std::string>(R"sql(
        WITH RECURSIVE subtree(id) AS (
            VALUES (?1) UNION SELECT child.id FROM vault_folders child JOIN subtree ON child.parent_id = subtree.id)
        SELECT id FROM subtree)sql",
                                  {id});
}

Status Folders::check_parent_folder(const Parent& parent) const {
    if (parent && !TRY(find(*parent))) return not_found("父文件夹 {} 不存在", *parent);
    return {};
}

Status Folders::check_place(const FolderRecord& folder) const {
    if (folder.parent_id == folder.id) return invalid_input("不能把文件夹移动到它自己下面");
    TRY(check_parent_folder(folder.parent_id));
    if (is_one_of(folder.parent_id, TRY(subtree(folder.id)))) {
        return invalid_input("不能把文件夹移动到它自己的子文件夹下面");
    }
    return {};
}

// The table's unique index doesn't cover the top level, where every parent is a different NULL.
Status Folders::check_name_is_free(const FolderRecord& folder) const {
    const auto holder = TRY(id_of(folder.parent_id, folder.name));
    if (holder && holder != folder.id) return invalid_input("同层已存在同名文件夹「{}」", folder.name);
    return {};
}

}  // namespace tavik::maintenance
