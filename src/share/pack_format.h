#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "crypto/secret.h"
#include "encrypted_files/chunk_stream.h"
#include "share/share_error.h"

// A share pack (.tvks): a 51-byte header, key slots that each seal the pack's random content key (one for the
// passphrase, one per recipient's X25519 key), then the chunk stream of the body under the content key: the length
// of the metadata JSON, the JSON, and the entries' bytes one after another. Integers are little-endian.
namespace tavik::share {

using encrypted_files::ByteSink;
using encrypted_files::ByteSource;

inline constexpr size_t pack_header_size = 51;
inline constexpr uint16_t pack_version = 1;
inline constexpr size_t max_recipients = 254;

struct KdfCosts {
    uint32_t memory_kib = 19456;
    uint32_t passes = 2;
    uint8_t lanes = 1;
};

struct SharePackHeader {
    uint16_t version = pack_version;
    uint16_t flags = 0;  ///< Kept as read, with no meaning; the slots' associated data covers it.
    uint8_t kdf_id = 1;  ///< Argon2id.
    KdfCosts costs;
    std::string salt;        ///< 16 bytes.
    std::string nonce_base;  ///< 12 bytes.
    uint8_t slot_count = 1;
};

enum class SlotKind : uint8_t { Passphrase = 1, Recipient = 2 };

/// A slot of an unknown kind is kept but never opened.
struct KeySlot {
    uint8_t kind = 0;
    std::string data;
};

struct PackEntry {
    std::string name;
    uint64_t size = 0;
};
TAVIK_CAMEL_RECORD(PackEntry, name, size)

struct PackMeta {
    std::vector<PackEntry> entries;
    std::optional<std::string> note;
    std::optional<std::string> expires_at;  ///< Shown to the receiver, never enforced.
    std::optional<std::string> created_at;
    std::optional<std::string> app_version;
};
TAVIK_CAMEL_RECORD(PackMeta, entries, (note, omit_empty), (expires_at, omit_empty), (created_at, omit_empty),
                   (app_version, omit_empty))

uint64_t total_entry_size(const std::vector<PackEntry>& entries);

std::string write_pack_header(const SharePackHeader& header);

struct PackHead {
    SharePackHeader header;
    std::vector<KeySlot> slots;
};
/// Reads and checks the header and the whole slot table; derives no key.
ShareResult<PackHead> read_pack_header(ByteSource& source);

/// The bounds a reader puts on a pack's Argon2 costs, since they come from the file.
ShareResult<void> check_kdf_params(uint32_t memory_kib, uint32_t passes, uint32_t lanes);

ShareResult<Secret> derive_passphrase_key(const Secret& passphrase, const SharePackHeader& header);
ShareResult<Secret> derive_recipient_key(const Secret& shared_secret, std::string_view ephemeral_public_key,
                                         std::string_view recipient_public_key);

/// The body as the writer sees it: what is written is sealed in chunks.
class PackBodyWriter {
public:
    PackBodyWriter(const Secret& content_key, std::string_view nonce_base, ByteSink& sink)
        : chunks_(content_key, nonce_base, sink) {}

    ShareResult<void> write(std::string_view bytes);
    /// Seals the last chunk, if anything is left.
    ShareResult<void> finish();

private:
    encrypted_files::ChunkWriter chunks_;
};

struct NewPack {
    const Secret& passphrase;
    std::vector<std::string> recipient_public_keys;  ///< 32 bytes each, one slot each, in this order.
    const PackMeta& meta;
    KdfCosts costs{};
};

/// Writes the header, the slots, and the start of the body up to the first entry. The caller writes each entry's bytes
/// in order, exactly its size, then finishes the writer.
ShareResult<std::unique_ptr<PackBodyWriter>> start_share_pack(ByteSink& sink, const NewPack& pack);

/// The body as the receiver sees it.
class PackBodyReader {
public:
    PackBodyReader(const Secret& content_key, std::string_view nonce_base, ByteSource& source)
        : chunks_(content_key, nonce_base, source) {}

    /// What is left of the current chunk, or the next chunk; empty at the end of the body.
    ShareResult<std::string_view> fill();
    /// Exactly `count` bytes, or CorruptContent.
    ShareResult<Secret> read_exact(size_t count);
    /// Marks the first `count` bytes that fill() gave as used.
    void consume(size_t count) { used_ += count; }

private:
    encrypted_files::ChunkReader chunks_;
    Secret current_;
    size_t used_ = 0;
};

struct OpenedPack {
    PackHead head;
    PackMeta meta;
    std::unique_ptr<PackBodyReader> body;  ///< At the first byte of the first entry.
};

/// Tries the identity's recipient slots first, then the passphrase slot; either may be absent.
ShareResult<OpenedPack> open_share_pack(ByteSource& source, const Secret* passphrase, const Secret* identity_secret);

}  // namespace tavik::share
