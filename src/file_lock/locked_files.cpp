/*
 * Keeps the ledger of single encrypted files in the table `locked_files`. The three row queries
 * share one column list in the order of LockedFile's fields, whose last two columns are
 * placeholders until refresh_locked_file_paths works them out from the state and the disk. Lookups
 * return a row unrefreshed; list and register_file refresh it. Forgetting a row only stamps
 * `deleted_at`, and the queries and updates here pass over stamped rows.
 */
#include "file_lock/locked_files.h"

namespace tavik::file_lock {
namespace {

// Rows written before states existed were all encrypted, and any unknown state reads so.
#define LOCKED_FILE_COLUMNS                                                                                    \
    "SELECT id, cipher_path, original_name, parent_dir, size_bytes, format_version, "                          \
    "CASE state WHEN 'decrypted' THEN 'decrypted' ELSE 'encrypted' END, coalesce(created_at, ''), '', 0 FROM " \
    "locked_files "
constexpr std::string_view by_id = LOCKED_FILE_COLUMNS "WHERE id = ?1 AND deleted_at IS NULL";
constexpr std::string_view by_cipher_path = LOCKED_FILE_COLUMNS "WHERE cipher_path = ?1 AND deleted_at IS NULL";
// SQLite sorts NULL below everything else, so rows without a creation time come last.
constexpr std::string_view live_newest_first = LOCKED_FILE_COLUMNS "WHERE deleted_at IS NULL ORDER BY created_at DESC";
#undef LOCKED_FILE_COLUMNS

}  // namespace

// Built from the folder and name noted at encryption: "/a" and "b.txt" give "/a/b.txt".
fs::path decrypted_path_of(const LockedFile& file) {
    return fs::path(file.parent_dir) / file.original_name;
}

void refresh_locked_file_paths(LockedFile& file) {
    file.current_path = file.state == LockedFileState::Encrypted ? file.cipher_path : decrypted_path_of(file).string();
    // True only for this moment: a file that is moved later leaves the flag stale until the next
    // refresh.
    file.missing = !path_exists(file.current_path);
}

Result<std::optional<LockedFile>> LockedFiles::load(std::string_view id) const {
    return db_.query_one<LockedFile>(by_id, {id});
}

Result<std::optional<LockedFile>> LockedFiles::find_by_cipher_path(std::string_view path) const {
    return db_.query_one<LockedFile>(by_cipher_path, {path});
}

Result<std::vector<LockedFile>> LockedFiles::list() const {
    auto files = TRY(db_.query<LockedFile>(live_newest_first));
    for (auto& file : files) refresh_locked_file_paths(file);
    return files;
}

Result<bool> LockedFiles::set_state(std::string_view id, LockedFileState state, uint64_t size) {
    const auto changed =
        TRY(db_.execute("UPDATE locked_files SET state = ?2, size_bytes = ?3\n"
                        "WHERE id = ?1 AND deleted_at IS NULL",
                        {id, std::string(enum_name(state)), static_cast<int64_t>(size)}));
    // An unknown or forgotten id changes no row, which is false and not an error.
    return changed > 0;
}

Result<LockedFile> LockedFiles::register_file(const LockedFile& fresh) {
    std::string id = fresh.id;
    // A live row of the same container keeps its id, name, folder and creation time, and takes
    // only state and size from `fresh`. A forgotten row isn't found, so its container goes to the
    // insert.
    if (const auto existing = TRY(find_by_cipher_path(fresh.cipher_path))) {
        id = existing->id;
        TRY(set_state(id, fresh.state, fresh.size_bytes));
    } else {
        TRY(db_.execute(
            "INSERT INTO locked_files (id, cipher_path, original_name, parent_dir, size_bytes, "
            "format_version, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            {fresh.id, fresh.cipher_path, fresh.original_name, fresh.parent_dir, static_cast<int64_t>(fresh.size_bytes),
             int64_t{fresh.format_version}, std::string(enum_name(fresh.state))}));
    }
    // Reading the row back brings its creation time, which the insert doesn't set. If the row is
    // gone by now, the caller's record stands in.
    auto stored = TRY(load(id)).value_or(fresh);
    refresh_locked_file_paths(stored);
    return stored;
}

Result<uint64_t> LockedFiles::count_encrypted() const {
    const auto count = TRY(
        db_.query_one<int64_t>("SELECT count(*) FROM locked_files WHERE deleted_at IS NULL AND state = 'encrypted'"));
    return static_cast<uint64_t>(count.value_or(0));
}

// Forgetting an unknown or already forgotten id succeeds and changes nothing, so the first
// deletion time stays.
Status LockedFiles::forget(std::string_view id) {
    TRY(
        db_.execute("UPDATE locked_files SET deleted_at = datetime('now','localtime') "
                    "WHERE id = ?1 AND deleted_at IS NULL",
                    {id}));
    return {};
}

}  // namespace tavik::file_lock
