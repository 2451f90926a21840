#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/files.h"
#include "crypto/secret.h"
#include "encrypted_files/container.h"

// The content of one open file of a mounted volume, chunk by chunk as its container holds it: chunk i lies at a known
// place of the blob and opens alone. Chunks are opened as reads reach them, and a changed chunk is held in memory until
// it is written back. The full chunks that an append completes are sealed at once into the blob that the next
// write-back will put in place, so that a file written in sequence leaves only its tail to seal when it is flushed; a
// write out of order, or a flush while appends go on, falls back to sealing at the write-back whatever that blob
// lacks. A write-back makes a fresh blob under a fresh file key, unless the file only grew past a blob that ends at a
// chunk's end and whose record a sync covered: its new chunks are then appended to that blob itself, where chunk i
// has its fixed place, under its own header, and nothing of the version before is touched. A file that grows by
// appends so never needs the room of a second copy.
//
// Not safe for threads by itself: its owner's reader-writer lock is taken shared around `read` and `seal_rest`, and
// exclusive around everything else.
namespace tavik::folder_lock::mount {

/// Whether a failure is the disk's or the quota's running out.
bool out_of_space(const AppError& error);

class FileContent {
public:
    FileContent() = default;
    ~FileContent();
    FileContent(const FileContent&) = delete;
    FileContent& operator=(const FileContent&) = delete;

    /// Over the blob that holds the file's `size` bytes: its length must be that of such a container, or go on past
    /// it at a chunk's end, with chunks appended that no record names. `record` numbers the record that named this
    /// version, 0 for one that a sync covered; a blob opened for writing may be appended to once one has.
    Status open_blob(const Secret& key, UniqueFd blob, uint64_t size, uint64_t record = 0);

    uint64_t size() const { return size_; }
    /// Counts changes.
    uint64_t version() const { return version_; }

    /// The bytes at [offset, offset + into.size()), which lie within the size.
    Status read(uint64_t offset, std::span<char> into) const;
    /// Whether a read that ended at `end` follows the one before it, and the chunks that should then be opened ahead
    /// of the reader; nothing once they are asked for. Safe beside other reads.
    std::optional<std::pair<uint64_t, uint64_t>> follows(uint64_t offset, uint64_t end) const;
    /// Opens chunks of the blob ahead of a reader in sequence, who then takes them instead of opening them itself.
    /// Under the shared lock, beside reads.
    void read_ahead(uint64_t first, uint64_t count) const;
    /// An append that fills chunks seals them into a blob in `staging_folder`, whose header `key` seals; a failure
    /// there only leaves them in memory, for the write-back. Fails when a chunk that it covers in part can't be read,
    /// and, once sealing found the disk full, until the next write-back: that would need the room as well, and memory
    /// is no place to go on filling.
    /// `durable_through`: the number of the last record that a sync covered.
    Status write(const Secret& key, const fs::path& staging_folder, uint64_t offset, std::string_view bytes,
                 uint64_t durable_through = 0);
    Status resize(uint64_t size);
    /// Room was made on the disk since sealing found it full: appends may seal again.
    void room_made();

    /// A write-back in three steps. `begin_write_back` (exclusive) names the blob being built, opening one at `place`
    /// when none is, or nothing when it appends to the file's own blob; `seal_rest` (shared, so that reads go on)
    /// seals into it whatever it lacks of the file as it is now, and returns the version it holds;
    /// `finish_write_back` (exclusive) makes it the file's blob once the caller has committed it (`record` numbers
    /// that record), or else drops it, keeping its chunks in memory, and cuts an appended blob back.
    Result<std::optional<fs::path>> begin_write_back(const Secret& key, const fs::path& place,
                                                     uint64_t durable_through);
    /// A write that came after the start, inside what the blob that is appended to holds: the write-back must be
    /// dropped and begun again, as a fresh blob. Under the same shared lock as `seal_rest`.
    bool must_begin_anew() const;
    Result<uint64_t> seal_rest(bool durable);
    void finish_write_back(bool committed, uint64_t record);

    /// Forgets everything, wiping what is held.
    void clear();

private:
    /// A container on disk.
    struct Blob {
        UniqueFd file;
        encrypted_files::HeaderContext header;
        uint64_t size = 0;  ///< Its plaintext's length.
    };

    uint64_t chunk_count() const;
    /// Whether the blob being built holds the chunk as the file has it now.
    bool staged(uint64_t chunk) const;
    /// Whether the chunk is read from the blob being built, rather than from the base.
    bool from_staging(uint64_t chunk) const;
    /// Whether the base may be appended to: it ends at a chunk's end, a sync covered its record, it is open for
    /// writing, and nothing of it changed since.
    bool appendable_in_place(uint64_t durable_through) const;
    Status start_in_place();
    /// Ends an append to the base outside a write-back: the chunks appended come back into memory.
    Status abandon_in_place();
    uint64_t& changed(uint64_t chunk);
    uint64_t changed_at(uint64_t chunk) const;
    /// Chunk after chunk from `first`, each `chunk_plaintext_size` bytes, zero past the file's end.
    Status load(uint64_t first, std::span<char> into) const;
    Status load_from(const Blob& blob, uint64_t first, uint64_t valid, std::span<char> into) const;
    Status hold(uint64_t chunk);
    Status start_staging(const Secret& key, const fs::path& path);
    /// Seals `count` chunks from `first`, whose plaintext `plaintext` holds, into the staging blob.
    Status seal_into_staging(uint64_t first, std::string_view plaintext, std::string& sealed) const;
    void drop_staging();
    /// Takes a chunk that was opened ahead, when there is one.
    bool take_ahead(uint64_t chunk, char* into) const;
    void forget_ahead();

    uint64_t size_ = 0;
    uint64_t version_ = 0;
    std::optional<Blob> base_;
    uint64_t base_valid_ = 0;    ///< Bytes of the base that still stand; a cut since leaves zeros past it.
    uint64_t base_version_ = 0;  ///< The version that the base holds.
    uint64_t base_record_ = 0;   ///< The record that named it.
    std::map<uint64_t, std::string> held_;
    std::vector<uint64_t> changed_;  ///< Each chunk's last change, by version.

    std::optional<Blob> staging_;
    fs::path staging_path_;
    std::vector<uint64_t> staged_;  ///< Each chunk's version that the staging blob holds; 0 for none.
    /// The staging blob is the base, appended to from chunk `in_place_from_` on; cut back to there when dropped.
    bool in_place_ = false;
    uint64_t in_place_from_ = 0;
    mutable uint64_t staging_end_ = 0;  ///< How far it was written: what lies past the file's end is cut at the seal.
    mutable std::mutex staging_end_mutex_;  ///< The threads of one seal write it.
    bool streaming_failed_ = false;
    bool out_of_space_ = false;  ///< Since the last write-back, sealing ran out of room.
    bool writing_back_ = false;
    uint64_t sealed_version_ = 0;
    uint64_t sealed_size_ = 0;
    uint64_t smallest_since_ = 0;  ///< The least size since the seal: past it the sealed blob's bytes were cut.

    /// Chunks of the base opened ahead of a reader; any change empties it, under the exclusive lock.
    mutable std::mutex ahead_mutex_;
    mutable std::map<uint64_t, std::string> ahead_;
    mutable std::set<uint64_t> opening_ahead_;
    mutable std::condition_variable ahead_ready_;
    mutable uint64_t last_read_end_ = 0;
    mutable uint64_t ahead_until_ = 0;  ///< The chunk up to which opening ahead was asked for.
};

/// A fresh name for a blob being built in the folder, which the volume's walks leave alone.
fs::path next_staging_path(const fs::path& folder);
/// Whether a name of the volume's root is one of those blobs, which a mount that starts removes.
bool is_staging_name(std::string_view name);

}  // namespace tavik::folder_lock::mount
