#pragma once

#include "base/clock.h"
#include "store/database.h"

namespace tavik::maintenance {

struct FolderRecord {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;
    int64_t sort_order = 0;
    int64_t created_at = 0;
    int64_t updated_at = 0;
};
TAVIK_RECORD(FolderRecord, id, name, parent_id, sort_order, created_at, updated_at)

struct CreateFolderInput {
    std::string name;
    std::optional<std::string> parent_id;
    std::optional<int64_t> sort_order;
};
TAVIK_RECORD(CreateFolderInput, name, parent_id, sort_order)

/// What is not given stays as it is; a null parent is the top level.
struct UpdateFolderInput {
    std::optional<std::string> name;
    ThreeState<std::string> parent_id;
    std::optional<int64_t> sort_order;
};
TAVIK_RECORD(UpdateFolderInput, name, parent_id, sort_order)

/// The tree in which credentials are filed. Names are unique among siblings; each change is one transaction.
class Folders {
public:
    using Parent = std::optional<std::string>;

    struct Removal {
        int64_t folders = 0;
        int64_t unfiled_credentials = 0;
    };

    Folders(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

    Result<std::vector<FolderRecord>> list() const;
    Result<FolderRecord> create(const CreateFolderInput& input);
    Result<FolderRecord> update(const std::string& id, const UpdateFolderInput& input);
    /// `ids` must be exactly the folders of that level. Returns how many there are.
    Result<size_t> reorder(const Parent& parent, const std::vector<std::string>& ids);
    /// Removes the folder and all below it. Their credentials stay, in no folder.
    Result<Removal> remove(const std::string& id);

    /// The id of the folder with that name and parent; if it has to be made, `created` goes up by one.
    Result<std::string> find_or_create(const CreateFolderInput& input, uint64_t& created);

    /// False when there is no such credential.
    Result<bool> move_credential(std::string_view credential_id, const std::optional<std::string>& folder_id);

private:
    Result<std::optional<FolderRecord>> find(std::string_view id) const;
    Result<FolderRecord> existing(std::string_view id) const;
    Result<std::optional<std::string>> id_of(const Parent& parent, std::string_view name) const;
    /// The folder itself and everything below it.
    Result<std::vector<std::string>> subtree(std::string_view id) const;

    Status check_parent_folder(const Parent& parent) const;
    Status check_place(const FolderRecord& folder) const;
    Status check_name_is_free(const FolderRecord& folder) const;

    store::Database& db_;
    const Clock& clock_;
};

}  // namespace tavik::maintenance
