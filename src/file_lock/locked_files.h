#pragma once

#include "base/record.h"
#include "store/database.h"

// The ledger of single encrypted files. A row stays while its file moves between encrypted and decrypted, and is only
// ever hidden, never removed.
namespace tavik::file_lock {

enum class LockedFileState { Encrypted, Decrypted };
TAVIK_ENUM(LockedFileState, "encrypted", "decrypted")

struct LockedFile {
    std::string id;
    std::string cipher_path;
    std::string original_name;
    std::string parent_dir;
    uint64_t size_bytes = 0;
    int32_t format_version = 1;
    LockedFileState state = LockedFileState::Encrypted;
    std::string created_at;
    std::string current_path;  ///< Not stored: where the file is now, once refreshed.
    bool missing = false;      ///< Not stored: nothing is at the current path.
};
TAVIK_CAMEL_RECORD(LockedFile, id, cipher_path, original_name, parent_dir, size_bytes, format_version, state,
                   created_at, current_path, missing)

fs::path decrypted_path_of(const LockedFile& file);
/// Sets where the file is now by its state, and whether anything is there.
void refresh_locked_file_paths(LockedFile& file);

class LockedFiles {
public:
    explicit LockedFiles(store::Database& db) : db_(db) {}

    Result<std::optional<LockedFile>> load(std::string_view id) const;
    Result<std::optional<LockedFile>> find_by_cipher_path(std::string_view path) const;
    /// Newest first, refreshed.
    Result<std::vector<LockedFile>> list() const;
    /// Whether a live row changed.
    Result<bool> set_state(std::string_view id, LockedFileState state, uint64_t size);
    /// After an encryption: a new row, or the live row of the same container back to encrypted. Refreshed.
    Result<LockedFile> register_file(const LockedFile& fresh);
    Result<uint64_t> count_encrypted() const;
    Status forget(std::string_view id);

private:
    store::Database& db_;
};

}  // namespace tavik::file_lock
