#pragma once

#include <functional>
#include <map>
#include <stop_token>

#include "base/clock.h"
#include "base/staging_folders.h"
#include "encrypted_files/keys.h"
#include "file_lock/locked_files.h"
#include "gate/local_paths.h"
#include "share/contacts.h"
#include "share/ledger.h"
#include "share/pack_format.h"
#include "store/audit.h"

// Making a pack from files, folders and single encrypted files. Folders are zipped first into a private folder beside
// the pack, encrypted files are decrypted as they are read, and the pack is written under a name of its own that
// takes the destination's name only once it is complete. Whatever is left over is removed on every path.
namespace tavik::share {

enum class ShareItemKind { Path, Record };
TAVIK_ENUM(ShareItemKind, "path", "record")

struct ShareItemInput {
    ShareItemKind kind = ShareItemKind::Path;
    std::string value;
};
TAVIK_RECORD(ShareItemInput, kind, value)

struct SharePackRequest {
    std::vector<ShareItemInput> items;
    Secret passphrase;
    std::string dest;
    std::vector<std::string> recipient_ids;
    std::optional<std::string> note;
    std::optional<std::string> recipient_note;  ///< For the ledger and the audit row alone.
    std::optional<std::string> password_hint;
    std::optional<std::string> expires_at;  ///< Copied as given; nothing checks it.
    /// By item position, the files that the guard opened before the person was asked: each is packed as it was
    /// opened, whatever its path names by now.
    std::map<size_t, gate::HeldFile> held;
};

/// (phase, done, total), on the creating thread.
using PackProgress = std::function<void(std::string_view phase, uint64_t done, uint64_t total)>;

inline constexpr size_t min_passphrase_chars = 4;

struct PackCreation {
    store::Database& db;
    encrypted_files::FileLockKeys& keys;
    const Clock& clock;
    std::string app_version;
    /// The Argon2 costs of new packs.
    KdfCosts costs{};
    /// Where the private folders that folders are zipped in, and the one that the pack is written in, are noted.
    StagingRecords staging{};

    /// With an audit caller, the creation is written to the audit log under it. A stop ends it between two blocks,
    /// and its zipping at once, as cancelled; what it wrote goes with it.
    Result<SharePack> create(const SharePackRequest& request, const PackProgress& progress,
                             const std::optional<std::string>& audit_caller = std::nullopt,
                             std::stop_token stop = {}) const;
};

/// The names that entries take in one pack: a repeated name gets " (2)" and so on before its extension.
class EntryNaming {
public:
    std::string take(const std::string& name);

private:
    std::vector<std::string> taken_;
};

}  // namespace tavik::share
