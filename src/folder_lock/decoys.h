#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crypto/secret.h"
#include "folder_lock/ledger.h"

// Decoys: while a folder is locked, random files under the real names fill its place. The sealed manifest
// `.tvk-decoy` in the volume lists each decoy and the folders made for them, with what identifies each decoy file, so
// that clearing deletes only decoys that nobody has replaced or written to.
namespace tavik::folder_lock {

struct DecoyIdentity {
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;

    bool operator==(const DecoyIdentity&) const = default;
};
TAVIK_RECORD(DecoyIdentity, inode, size, modified_ns)

struct DecoyManifest {
    uint32_t v = 1;
    std::vector<std::string> f;  ///< Decoy files, relative with "/", parents first.
    std::vector<std::string> d;  ///< Folders made for them.
    /// One for each of `f`. Absent from manifests that carry names only, whose decoys are then never deleted.
    std::vector<DecoyIdentity> x;
};
TAVIK_RECORD(DecoyManifest, v, f, d, (x, defaulted))

/// The number of decoy files written. Existing names are left alone.
Result<size_t> plant_decoys(const Secret& key, const fs::path& cipher_root, const fs::path& folder);
Result<std::optional<DecoyManifest>> read_decoy_manifest(const Secret& key, const fs::path& cipher_root);
/// Removes the decoys; fails, keeping them, when the folder holds files that are not untouched decoys.
Status clear_decoys(const Secret& key, const LockedFolder& folder);

}  // namespace tavik::folder_lock
